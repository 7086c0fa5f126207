#include "archive/archive_search.h"

#include <cstring>
#include <new>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "archive/os_file.h"

namespace {

// One path's components in order, each a (start, length) into the text; separators are never
// looked for in the byte after a double-byte lead, and a lead right before the end stands alone.
template <typename Visit>
void ForEachComponent(const char* text, CodePageKind kind, Visit visit) {
    size_t i = 0, start = 0;
    while (true) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if (byte == 0 || IsSeparator(byte)) {
            visit(text + start, i - start);
            if (byte == 0) return;
            start = ++i;
        } else if (IsDoubleByteLead(kind, byte) && text[i + 1] != 0) {
            i += 2;
        } else {
            ++i;
        }
    }
}

std::string UpperComponent(const char* text, size_t length, CodePageKind kind) {
    std::string upper(text, length);
    MakeKeyName(kind, upper.data(), length);
    return upper;
}

// Appends the components of `text` to `out`, '\\' between them in the key and `separator` in the
// spelled form; ".." removes the last component added, never what `out` started with.
bool AddComponents(const char* text, CodePageKind kind, NormalizedPath& out, char separator = '/') {
    bool fits = true;
    ForEachComponent(text, kind, [&](const char* part, size_t length) {
        if (!fits || length == 0 || (length == 1 && part[0] == '.')) return;
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            // The root, a drive or a network path's lead has no parent: ".." there stays.
            if (out.separators.empty()) return;
            out.key.resize(out.separators.back());
            out.real.resize(out.separators.back());
            out.separators.pop_back();
            return;
        }
        if (out.key.size() + 1 + length > ResourcePathLimit) {
            fits = false;
            return;
        }
        out.separators.push_back(out.key.size());
        out.key += '\\';
        out.key += UpperComponent(part, length, kind);
        out.real += separator;
        out.real.append(part, length);
    });
    return fits;
}

#ifndef _WIN32
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

DIR* OpenFolder(const std::string& real) { return opendir(real.empty() ? "/" : real.c_str()); }

// The entry of the listed folder that is `name` without regard to ASCII case; the exact spelling
// wins when both exist.
bool FindEntryLike(DIR* dir, const std::string& name, CodePageKind kind, std::string& found) {
    const std::string wanted = UpperComponent(name.c_str(), name.size(), kind);
    bool matched = false;
    while (dirent* entry = readdir(dir)) {
        const size_t entryLength = strlen(entry->d_name);
        if (entryLength != name.size()) continue;
        if (name == entry->d_name) {
            found = name;
            return true;
        }
        if (!matched && UpperComponent(entry->d_name, entryLength, kind) == wanted) {
            found = entry->d_name;
            matched = true;
        }
    }
    return matched;
}

bool FindInFolder(const std::string& real, const std::string& name, CodePageKind kind, std::string& found) {
    DIR* dir = OpenFolder(real);
    if (dir == nullptr) return false;
    const bool matched = FindEntryLike(dir, name, kind, found);
    closedir(dir);
    return matched;
}

bool StartsWithFolder(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Lists the folder `spelled` names ('/' between components, "" for the root), as spelled or with
// components matched without regard to ASCII case: null when there is none. `real` becomes its
// path as it exists. Starts from the folder `cache` holds when that is this one or an ancestor,
// and leaves this one there.
DIR* OpenRealFolder(const std::string& spelled, CodePageKind kind, RealFolderCache& cache, std::string& real) {
    size_t done = 0;
    real.clear();
    if (cache.valid && StartsWithFolder(spelled, cache.spelled)) {
        if (!cache.exists) return nullptr;
        done = cache.spelled.size();
        real = cache.real;
    } else if (DIR* dir = OpenFolder(spelled)) {
        // The common case: the folder exists as spelled, found with no walk at all.
        real = spelled;
        cache = RealFolderCache{spelled, real, true, true};
        return dir;
    }
    // The spelled form has '/' only between components; a '\\' left in it is the second byte
    // of a double-byte character.
    while (done < spelled.size()) {
        size_t end = spelled.find('/', done + 1);
        if (end == std::string::npos) end = spelled.size();
        const std::string name = spelled.substr(done + 1, end - done - 1);
        const std::string asSpelled = real + "/" + name;
        std::string match;
        if (end == spelled.size()) {
            if (DIR* dir = OpenFolder(asSpelled)) {
                real = asSpelled;
                cache = RealFolderCache{spelled, real, true, true};
                return dir;
            }
        } else if (name.empty() || IsFolder(asSpelled)) {
            real = name.empty() ? real : asSpelled;
            done = end;
            continue;
        }
        if (name.empty() || !FindInFolder(real, name, kind, match)) {
            cache = RealFolderCache{spelled.substr(0, end), "", false, true};
            return nullptr;
        }
        real += "/" + match;
        done = end;
    }
    DIR* dir = OpenFolder(real);
    cache = RealFolderCache{spelled, real, dir != nullptr, true};
    return dir;
}

#endif

}  // namespace

bool NormalizeFullPath(const char* path, const char* currentDir, CodePageKind kind, NormalizedPath& out) {
    out = NormalizedPath{};
    if (path == nullptr || currentDir == nullptr || currentDir[0] != '/') return false;
    // A relative path is read as one text with the current directory, so a double-byte lead at
    // the directory's end pairs with the byte after it exactly as it would inside the path, and
    // the result reads back the same when normalised again.
    const bool relative = !IsSeparator(static_cast<uint8_t>(path[0]));
    const std::string joined = relative ? std::string(currentDir) + "/" + path : std::string();
    if (!AddComponents(relative ? joined.c_str() : path, kind, out)) return false;
    if (out.key.empty()) {
        out.key = "\\";
        out.real = "/";
    }
    return true;
}

namespace {

bool StartsWithTwoSeparators(const char* text) {
    return IsSeparator(static_cast<uint8_t>(text[0])) && IsSeparator(static_cast<uint8_t>(text[1]));
}

// A drive ("C:") or a network path's lead: where a Windows path starts without the working folder.
bool StartWindowsPath(const char*& text, NormalizedPath& out) {
    if (StartsWithTwoSeparators(text)) {
        out.key = out.real = "\\";
        out.walkFrom = 1;  // the prefix "\\" is the lead, not a folder
        text += 2;
        return true;
    }
    // A double-byte lead is never followed by ':', so text[0] is a character of its own here.
    if (text[0] != 0 && text[1] == ':') {
        out.key = {static_cast<char>(UpperAscii(static_cast<uint8_t>(text[0]))), ':'};
        out.real = {text[0], ':'};
        out.walkFrom = 0;  // the drive alone is the first candidate
        text += 2;
        return true;
    }
    return false;
}

}  // namespace

bool NormalizeWindowsPath(const char* path, const char* currentDir, CodePageKind kind, NormalizedPath& out) {
    out = NormalizedPath{};
    if (path == nullptr) return false;
    const char* rest = path;
    if (StartWindowsPath(rest, out)) return AddComponents(rest, kind, out, '\\');
    if (currentDir == nullptr) return false;
    if (IsSeparator(static_cast<uint8_t>(path[0]))) {
        // The working folder's drive: its first two characters.
        if (currentDir[0] == 0 || currentDir[1] == 0) return false;
        const char drive[3] = {currentDir[0], currentDir[1], 0};
        const char* driveText = drive;
        if (!StartWindowsPath(driveText, out)) return false;
        return AddComponents(path + 1, kind, out, '\\');
    }
    const char* folder = currentDir;
    if (!StartWindowsPath(folder, out) || !AddComponents(folder, kind, out, '\\')) return false;
    // The working folder's own components are the start: ".." in the path may step back over them.
    return AddComponents(path, kind, out, '\\');
}

bool NormalizeFullPath(const char* path, CodePageKind kind, NormalizedPath& out, PathRules rules) {
    // Only a path that is not absolute needs the working directory, so an absolute one still
    // works when that is too long or gone. A working directory too long for the buffer would make
    // any relative path too long as well.
    const bool needsCurrentDir =
        path != nullptr && (rules == PathRules::Posix ? !IsSeparator(static_cast<uint8_t>(path[0]))
                                                      : !StartsWithTwoSeparators(path) && (path[0] == 0 || path[1] != ':'));
    char currentDir[ResourcePathLimit + 1] = "/";
    if (needsCurrentDir && !OsGetCurrentDir(currentDir, sizeof currentDir)) {
        out = NormalizedPath{};
        return false;
    }
    return rules == PathRules::Posix ? NormalizeFullPath(path, currentDir, kind, out)
                                     : NormalizeWindowsPath(path, currentDir, kind, out);
}

std::vector<ArchiveCandidate> ArchiveCandidates(const NormalizedPath& path, const std::string& extension) {
    std::vector<ArchiveCandidate> candidates;
    // Shortest prefix first; the file's own name is never a prefix since no separator follows it.
    for (size_t k = path.walkFrom; k < path.separators.size(); ++k) {
        const size_t prefix = path.separators[k];
        std::string name = path.key.substr(0, prefix) + extension;
        if (name.size() > ResourcePathLimit) break;  // every later candidate is longer still
        candidates.push_back({std::move(name), path.real.substr(0, prefix) + extension, prefix});
    }
    return candidates;
}

#ifdef _WIN32
std::string FindRealFile(const std::string& spelled, CodePageKind, RealFolderCache*) {
    // Windows' file systems match names without regard to case themselves.
    return OsIsRegularFile(spelled.c_str()) ? spelled : "";
}
#else
std::string FindRealFile(const std::string& spelled, CodePageKind kind, RealFolderCache* folders) {
    if (spelled.empty() || spelled[0] != '/') return "";
    if (Exists(spelled)) return spelled;
    const size_t slash = spelled.rfind('/');
    const std::string name = spelled.substr(slash + 1);
    if (name.empty()) return "";
    RealFolderCache ownCache;
    std::string folder;
    DIR* dir = OpenRealFolder(spelled.substr(0, slash), kind, folders ? *folders : ownCache, folder);
    if (dir == nullptr) return "";
    std::string match;
    const bool matched = FindEntryLike(dir, name, kind, match);
    closedir(dir);
    return matched ? folder + "/" + match : "";
}
#endif

ArchiveSearchResult FindArchiveForPath(ArchiveSearch& search, const char* path, int& slot, std::string& innerPath) {
    slot = -1;
    innerPath.clear();
    search.refused = RefusedArchive{};
    NormalizedPath normal;
    // A path the search cannot spell within 255 characters is covered by no archive: the caller
    // opens it as a loose file, as spelled.
    if (!NormalizeFullPath(path, search.systemCodePage, normal, search.rules)) return ArchiveSearchResult::NoArchive;
    const std::string& key = normal.key;

    const ArchiveSearchCache& cache = search.cache;
    const size_t cached = cache.prefixLength;
    if (cached > 0 && key.size() > cached && key.compare(0, cached, cache.name, 0, cached) == 0 &&
        key[cached] == '\\') {
        slot = OpenArchiveByName(search, cache.name, cache.fileName, cache.slot);
        if (slot < 0) return ArchiveSearchResult::NoArchive;
        innerPath = key.substr(cached + 1);
        return ArchiveSearchResult::Found;
    }

    const std::string extension = "." + (search.extension.empty() ? std::string(DefaultArchiveExtension) : search.extension);
    RealFolderCache folders;
    for (ArchiveCandidate& candidate : ArchiveCandidates(normal, extension)) {
        slot = OpenArchiveByName(search, candidate.name, candidate.fileName, -1, &folders);
        if (slot < 0) continue;
        innerPath = key.substr(candidate.prefixLength + 1);
        search.cache = ArchiveSearchCache{std::move(candidate.name), std::move(candidate.fileName), slot,
                                          candidate.prefixLength};
        return ArchiveSearchResult::Found;
    }
    return ArchiveSearchResult::NoArchive;
}

int OpenArchiveByName(ArchiveSearch& search, const std::string& name, const std::string& fileName, int hintSlot,
                      RealFolderCache* folders) {
    if (hintSlot >= 0 && hintSlot < OpenArchiveLimit && search.slots[hintSlot] && search.slots[hintSlot]->name == name) {
        ++search.slots[hintSlot]->references;
        return hintSlot;
    }
    for (int i = 0; i < OpenArchiveLimit; ++i) {
        if (search.slots[i] && search.slots[i]->name == name) {
            ++search.slots[i]->references;
            return i;
        }
    }
    if (search.openCount >= OpenArchiveLimit) CloseUnreferencedArchives(search);
    if (search.openCount >= OpenArchiveLimit) return -1;

    // Windows' file systems ignore letter case themselves.
    const std::string realFile =
        search.rules == PathRules::Windows ? fileName : FindRealFile(fileName, search.systemCodePage, folders);
    if (realFile.empty()) return -1;
    std::unique_ptr<ArchiveSlot> archive(new (std::nothrow) ArchiveSlot);
    if (!archive) return -1;
    ArchiveRefusal why = ArchiveRefusal::None;
    if (OpenArchiveFile(archive->archive, realFile.c_str(), nullptr, search.log, &why) != 0) {
        if (why != ArchiveRefusal::NoFile && search.refused.fileName.empty()) search.refused = {realFile, why};
        return -1;
    }
    int free = 0;
    while (search.slots[free]) ++free;  // openCount < 512 leaves one
    archive->references = 1;
    archive->name = name;
    search.slots[free] = std::move(archive);
    ++search.openCount;
    return free;
}

void ReleaseArchive(ArchiveSearch& search, int slot) {
    if (slot < 0 || slot >= OpenArchiveLimit || !search.slots[slot]) return;
    if (search.slots[slot]->references > 0) --search.slots[slot]->references;
}

void CloseUnreferencedArchives(ArchiveSearch& search) {
    for (std::unique_ptr<ArchiveSlot>& slot : search.slots) {
        if (slot && slot->references <= 0) {
            slot.reset();
            --search.openCount;
        }
    }
}
