// The resource layer: every picture and sound the kit loads is opened by path here, and read
// either from a loose file or from a member of the archive that covers the path.
//
// All of the layer's state lives in one ResourceFiles value owned by the kit, so two kits (or two
// tests) never share open streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_search.h"
#include "archive/member_stream.h"
#include "archive/os_file.h"
#include "archive/resource_log.h"

// An open stream: slot index | 0xF0000000. 0 means the open failed.
using StreamHandle = uint32_t;

constexpr int OpenStreamLimit = 512;
constexpr StreamHandle StreamHandleTag = 0xF0000000u;
constexpr StreamHandle StreamSlotMask = 0x0FFFFFFFu;

// An OS file opened for reading. The layer keeps its own position; the size is taken at open.
struct RawFile {
    OsFile os;
    uint32_t size = 0;
    int64_t position = 0;
    bool atEnd = false;
};

enum class StreamKind : uint8_t { LooseFile, Member };

struct StreamSlot {
    StreamKind kind = StreamKind::LooseFile;
    RawFile file;  // loose kind only
    int archiveIndex = -1;  // member kind only: the archive's slot in the OpenArchiveTable
    MemberStream member;    // member kind only
};

// Why the last whole read of a resource failed, in words a player can act on.
enum class ResourceFault : uint8_t {
    None,
    NotFound,        // no loose file, and no archive covers the path
    ArchiveDamaged,  // no loose file, and an archive that should cover the path would not open
    NotInArchive,    // the covering archive has no such member
    MemberDamaged,   // the covering archive's copy cannot be read or decoded
    Empty,           // a loose file of no bytes
    Unreadable,      // a loose file the system would not read whole
};
struct ResourceFailure {
    ResourceFault fault = ResourceFault::None;
    std::string archive;  // the archive's file name as it was opened, for the archive faults
    ArchiveRefusal why = ArchiveRefusal::None;  // ArchiveDamaged: what is wrong with it
    std::string member;   // NotInArchive, MemberDamaged: the path inside the archive
};

struct ResourceFiles {
    std::unique_ptr<StreamSlot> slots[OpenStreamLimit];
    int openCount = 0;
    // The open archives, the search cache, the archive extension and the code-page kind paths
    // are read with. Member streams point into it; the destructor closes every stream first.
    ArchiveSearch archives;
    std::string startDir;
    // The compressed block of the last whole read of a member, kept for the next one (see
    // ReadWholeResource); freed when the kit ends.
    std::vector<uint8_t> wholeReadBlock;
    // Set by every ReadWholeResource: None after a success.
    ResourceFailure lastFailure;
    // The layer's one log is archives.log; these name its two fields so the kit sets it in one
    // place. `log` receives the layer's messages; null writes nothing.
    ResourceLogFn& log = archives.log.write;
    void*& logUser = archives.log.user;

    ResourceFiles();
    ~ResourceFiles();
    ResourceFiles(const ResourceFiles&) = delete;
    ResourceFiles& operator=(const ResourceFiles&) = delete;
};

// Opens `path` for reading: the member of the archive that covers it (see archive_search.h), or
// else the loose file as spelled. A path whose normalised form passes 255 characters is covered
// by no archive. Returns the handle, or 0 when the path cannot be opened, when the covering
// archive lacks the member or the member is malformed (no loose file is tried then), or when 512
// streams are already open.
StreamHandle StreamOpen(ResourceFiles& files, const char* path);
// 0, or −1 when the handle names no open stream.
int StreamClose(ResourceFiles& files, StreamHandle handle);
// Current position in bytes, or −1 when the handle names no open stream.
int64_t StreamTell(ResourceFiles& files, StreamHandle handle);
// Moves the position; clears the end flag. 0, or −1 (nothing changed). A loose file's position is
// not clamped (but never negative); a member's is clamped to its bytes and the seek never fails.
int StreamSeek(ResourceFiles& files, StreamHandle handle, int32_t offset, int origin);
// Reads whole elements; returns how many, 0 at the end (setting the end flag), −1 when the
// handle names no open stream. An element size of 0 reads nothing and returns 0.
// A loose file reads only whole elements; a member reads every byte it has left and returns the
// whole elements among them, so a short last element still moves the position to the end.
int64_t StreamRead(ResourceFiles& files, void* destination, size_t elementSize, size_t count,
                   StreamHandle handle);
// −1 when the end flag is set (or the handle names no open stream), else 0.
int StreamEof(ResourceFiles& files, StreamHandle handle);
// 1: every stream of this layer is synchronous. −1 when the handle names no open stream.
int StreamIdleCheck(ResourceFiles& files, StreamHandle handle);

// 0; changes the process's current directory (−1 when the system refuses).
int SetCurrentDir(const char* path);
// 0; copies the current directory into a 256-byte buffer (−1 when it does not fit).
int GetCurrentDir(char buffer[256]);
// 0; sets the archive extension ("dat", 1 to 63 characters, letter case kept), or clears it with
// null, an empty text or one of 64 characters or more, so that "ARC" is used.
int SetArchiveExtension(ResourceFiles& files, const char* extension);

// Called by the kit when it starts and ends. Start: closes unreferenced archives, reads the
// code-page kind of paths from the locale, remembers the start directory. End: restores the start
// directory, then closes the archives no stream references.
void StartResourceFiles(ResourceFiles& files);
void EndResourceFiles(ResourceFiles& files);

// The whole resource `path` in `out`, sized to it: what StreamOpen, a seek to the end for the
// size and one StreamRead of that size would give, without a stream. A member is read with one
// request to its archive's worker and, when compressed, decoded straight into `out`
// (ReadWholeMember). False (and `out` empty) when the path cannot be opened, is empty or cannot
// be read whole; `files.lastFailure` then says which. The search rules stay as they are: an archive
// that would not open is passed over, and the failure names it only when no loose file is there.
bool ReadWholeResource(ResourceFiles& files, const char* path, std::vector<uint8_t>& out);
