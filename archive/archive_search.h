// Which archive, if any, covers a resource path: for a folder F on the path, the file F.<ext>
// beside it stands in for the folder. Open archives are kept in a table with reference counts,
// and the last archive found is remembered so the next path under the same folder needs no walk.
//
// Two sets of path rules, chosen per search (each system's own by default, both tested everywhere):
// - Windows: drive letters (C:\GAME), network paths (\\server\share), the working folder's drive
//   for a path that starts with one separator; the first candidate is the drive part alone
//   (C:.dat). The file system ignores letter case, so candidates are opened as named.
// - POSIX: an absolute path starts at "/" (there are no drive letters), and the root alone is
//   never a candidate, so the first candidate is the first folder under it. The file system,
//   which is case-sensitive here, is asked for the candidate as the caller spelled it, and when
//   that does not exist, for each component matched without regard to ASCII case.
// Comparisons, the table's names and the cache use the normalised form: upper-cased, components
// joined by '\\'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/code_page.h"
#include "archive/resource_log.h"

constexpr int OpenArchiveLimit = 512;
constexpr size_t ResourcePathLimit = 255;   // normalised paths and candidate names
constexpr size_t ArchiveExtensionLimit = 63;
constexpr const char* DefaultArchiveExtension = "ARC";

struct ArchiveSlot {
    int32_t references = 0;
    ArchiveState archive;
    std::string name;  // normalised folder path, '.', extension as configured
};

struct ArchiveSearchCache {
    std::string name;      // the archive's name as in its slot
    std::string fileName;  // the candidate as the caller spelled it, for opening it again
    int slot = -1;
    size_t prefixLength = 0;  // 0: empty
};

enum class PathRules : uint8_t { Posix, Windows };
#ifdef _WIN32
constexpr PathRules NativePathRules = PathRules::Windows;
#else
constexpr PathRules NativePathRules = PathRules::Posix;
#endif

// A candidate of the last search that is there but would not open as an archive: the search
// passes over it as if it were missing, and the player should hear why.
struct RefusedArchive {
    std::string fileName;  // as it was opened; empty: none was refused
    ArchiveRefusal why = ArchiveRefusal::None;
};

struct ArchiveSearch {
    std::unique_ptr<ArchiveSlot> slots[OpenArchiveLimit];
    int openCount = 0;
    ArchiveSearchCache cache;
    RefusedArchive refused;  // the first of the last FindArchiveForPath
    std::string extension;  // empty: DefaultArchiveExtension
    CodePageKind systemCodePage = CodePageKind::ShiftJis;
    PathRules rules = NativePathRules;
    ResourceLog log;
};

// A path in two spellings of the same length, with the separators at the same places:
// `key` upper-cased with '\\' between components (what is compared), `real` as the caller
// spelled it with the system's separator (what the file system is asked for). `separators` are
// the positions of the separators before each component; the POSIX root alone is "\\" and "/".
// The archive candidates are the prefixes ending at separators[walkFrom] and after.
struct NormalizedPath {
    std::string key;
    std::string real;
    std::vector<size_t> separators;
    size_t walkFrom = 1;
};

// Makes `path` absolute against `currentDir` (which must start with '/'), drops empty and "."
// components, lets ".." remove the last component (never past the root), and joins the rest.
// "/" and "\\" both separate, except in the byte after a double-byte lead of `kind`. Leading
// double separators name no network share here: they are the root like a single one.
// False when `currentDir` is not absolute, or when the path passes 255 characters at any point
// while its components are added: the limit is checked component by component, so a long path
// that a later ".." would bring back under it is refused all the same.
bool NormalizeFullPath(const char* path, const char* currentDir, CodePageKind kind, NormalizedPath& out);
// Windows' rules, against `currentDir` (a drive or network path such as C:\GAME):
// - two separators first: a network path, \\SERVER\SHARE\...; its two leading separators are
//   never a candidate, the first candidate is \\SERVER;
// - one separator first: the working folder's first two characters (its drive), then the path;
// - a colon second: that drive, upper-cased, then the rest of the path;
// - else the working folder followed by the path.
// ".." never steps back past a drive's colon or a network path's leading separators. False when
// the working folder is needed and is not a drive or network path, or past 255 characters.
bool NormalizeWindowsPath(const char* path, const char* currentDir, CodePageKind kind, NormalizedPath& out);
// The path normalised by `rules` against the process's current directory, which is read only when
// the path needs it.
bool NormalizeFullPath(const char* path, CodePageKind kind, NormalizedPath& out, PathRules rules = NativePathRules);

// The archive file names tried for a normalised path, shortest prefix first, each as compared
// (upper-cased) and as asked of the file system; none longer than 255 characters.
struct ArchiveCandidate {
    std::string name;
    std::string fileName;
    size_t prefixLength;
};
std::vector<ArchiveCandidate> ArchiveCandidates(const NormalizedPath& path, const std::string& extension);

// The last folder FindRealFile found (or found missing), so that the candidates of one search,
// each in a subfolder of the one before, need no walk from the root. Kept for one search only:
// the file system may change between searches.
struct RealFolderCache {
    std::string spelled;  // as asked for, "" for the root
    std::string real;     // as it exists
    bool exists = false;  // false: neither it nor anything under it exists
    bool valid = false;
};

// The existing file named by `spelled` (an absolute path with '/'): as spelled when that exists,
// else with each component matched without regard to ASCII case. Empty when there is none.
// One stat when the file exists as spelled; else its folder is listed once.
std::string FindRealFile(const std::string& spelled, CodePageKind kind, RealFolderCache* folders = nullptr);

enum class ArchiveSearchResult { NoArchive, Found };
// Found: `slot` holds one more reference and `innerPath` is the member's path in it (normalised).
// NoArchive: open the loose file; so too when the path cannot be normalised (it passes 255
// characters while its components are added, or it is relative and the working directory cannot
// be read). Either way `search.refused` names the first candidate that was there but would not
// open, if one was.
ArchiveSearchResult FindArchiveForPath(ArchiveSearch& search, const char* path, int& slot, std::string& innerPath);

// A slot holding the archive `name` with one more reference, opening `fileName` (spelled as the
// caller did; matched without regard to case when needed) if no slot holds it yet. -1 when it
// cannot be opened or all 512 slots are referenced. Nothing is logged for a missing archive.
// `folders`, when given, carries the folder last looked in from one candidate to the next. A file
// that is there but does not open is noted in `search.refused` when nothing is noted yet.
int OpenArchiveByName(ArchiveSearch& search, const std::string& name, const std::string& fileName, int hintSlot,
                      RealFolderCache* folders = nullptr);
// Gives one reference back (never below 0). The archive stays open.
void ReleaseArchive(ArchiveSearch& search, int slot);
// Closes every archive that no stream references.
void CloseUnreferencedArchives(ArchiveSearch& search);
