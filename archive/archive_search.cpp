#include "archive/archive_search.h"

#include <cstring>
#include <new>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(upper[i]);
        if (IsDoubleByteLead(kind, byte) && i + 1 < length)
            ++i;
        else
            upper[i] = static_cast<char>(UpperAscii(byte));
    }
    return upper;
}

bool AddComponents(const char* text, CodePageKind kind, NormalizedPath& out) {
    bool fits = true;
    ForEachComponent(text, kind, [&](const char* part, size_t length) {
        if (!fits || length == 0 || (length == 1 && part[0] == '.')) return;
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            // The root has no parent: ".." there stays at the root.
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
        out.real += '/';
        out.real.append(part, length);
    });
    return fits;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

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

bool NormalizeFullPath(const char* path, CodePageKind kind, NormalizedPath& out) {
    char currentDir[ResourcePathLimit + 1];
    if (getcwd(currentDir, sizeof currentDir) == nullptr) {
        out = NormalizedPath{};
        return false;
    }
    return NormalizeFullPath(path, currentDir, kind, out);
}

std::string FindRealFile(const std::string& spelled, CodePageKind kind) {
    if (spelled.empty() || spelled[0] != '/') return "";
    if (Exists(spelled)) return spelled;
    // The spelled form has '/' only between components; a '\\' left in it is the second byte
    // of a double-byte character.
    std::string found;
    size_t start = 1;
    while (start <= spelled.size()) {
        size_t end = spelled.find('/', start);
        if (end == std::string::npos) end = spelled.size();
        const std::string name = spelled.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        const std::string exact = found + "/" + name;
        if (Exists(exact)) {
            found = exact;
            continue;
        }
        DIR* dir = opendir(found.empty() ? "/" : found.c_str());
        if (dir == nullptr) return "";
        const std::string wanted = UpperComponent(name.c_str(), name.size(), kind);
        bool matched = false;
        while (dirent* entry = readdir(dir)) {
            const size_t entryLength = strlen(entry->d_name);
            if (entryLength == name.size() && UpperComponent(entry->d_name, entryLength, kind) == wanted) {
                found += "/";
                found += entry->d_name;
                matched = true;
                break;
            }
        }
        closedir(dir);
        if (!matched) return "";
    }
    return found;
}

ArchiveSearchResult FindArchiveForPath(ArchiveSearch& search, const char* path, int& slot, std::string& innerPath) {
    slot = -1;
    innerPath.clear();
    NormalizedPath normal;
    if (!NormalizeFullPath(path, search.systemCodePage, normal)) return ArchiveSearchResult::Refused;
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
    // Shortest prefix first. The separator before the first component stands for the root, which
    // is never a candidate; the file's own name is never a prefix since no separator follows it.
    for (size_t k = 1; k < normal.separators.size(); ++k) {
        const size_t prefix = normal.separators[k];
        std::string candidate = key.substr(0, prefix) + extension;
        if (candidate.size() > ResourcePathLimit) break;  // every later candidate is longer still
        std::string fileName = normal.real.substr(0, prefix) + extension;
        slot = OpenArchiveByName(search, candidate, fileName, -1);
        if (slot < 0) continue;
        search.cache = ArchiveSearchCache{candidate, fileName, slot, prefix};
        innerPath = key.substr(prefix + 1);
        return ArchiveSearchResult::Found;
    }
    return ArchiveSearchResult::NoArchive;
}

int OpenArchiveByName(ArchiveSearch& search, const std::string& name, const std::string& fileName, int hintSlot) {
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

    const std::string realFile = FindRealFile(fileName, search.systemCodePage);
    if (realFile.empty()) return -1;
    std::unique_ptr<ArchiveSlot> archive(new (std::nothrow) ArchiveSlot);
    if (!archive || OpenArchiveFile(archive->archive, realFile.c_str(), nullptr, search.log) != 0) return -1;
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
