/*
 * Opens scrambled archives from a file or a memory image, walks their directory tree and resolves
 * member paths to records. Both open functions follow one course: find the key from the first 8
 * bytes, de-scramble and parse the header, bounds-check the table block, walk the whole tree once,
 * and set `open` last. The lookups then share the header, the `tables` pointer and the code page
 * kept in ArchiveState. Listing repeats that walk, while a path lookup descends one directory per
 * component.
 */
#include "archive/archive_format.h"

#include "archive/os_file.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace archive_format;

uint32_t HeaderSizeOf(uint16_t version) {
    return version >= FirstCodePageVersion ? HeaderSizeWithCodePage : HeaderSize;
}

uint32_t RecordSizeOf(const ArchiveState& state) {
    return state.header.version >= FirstCompressingVersion ? FileRecordSize : FileRecordSizeOld;
}

// `bytes` holds the header's first 8 bytes, de-scrambled.
bool HasMagic(const uint8_t* bytes) { return LoadLe16(bytes) == Magic; }

// `bytes` holds the whole header for its version, de-scrambled.
void ParseHeader(const uint8_t* bytes, ArchiveHeader& header) {
    header.magic = LoadLe16(bytes);
    header.version = LoadLe16(bytes + 2);
    header.tableSize = LoadLe32(bytes + 4);
    header.dataOffset = LoadLe32(bytes + 8);
    header.tableOffset = LoadLe32(bytes + 12);
    header.fileTableOffset = LoadLe32(bytes + 16);
    header.directoryTableOffset = LoadLe32(bytes + 20);
    // An older header ends at byte 24. Bytes 24 to 27 were then not read from the file, and in an
    // image they belong to whatever follows.
    header.codePage = header.version >= FirstCodePageVersion ? LoadLe32(bytes + 24) : 0;
}

// Every table read below checks its bytes against the block first: offsets and counts come from
// the file and are trusted for nothing.
bool ReadFileRecord(const ArchiveState& state, uint64_t offsetInFileTable, FileRecord& record) {
    // The sum is 64-bit, so two offsets near 4 GiB cannot wrap round to a small value that passes
    // the check. In a 144-byte table block a 44-byte record at 100 just fits, and one at 101 is
    // refused.
    const uint64_t at = state.header.fileTableOffset + offsetInFileTable;
    if (at + RecordSizeOf(state) > state.header.tableSize) return false;
    const uint8_t* p = state.tables + at;
    record.nameOffset = LoadLe32(p);
    record.attributes = LoadLe32(p + 4);
    record.dataPosition = LoadLe32(p + 32);
    record.size = LoadLe32(p + 36);
    // Old records end at byte 40, where the next record may begin; loading there would take a
    // neighbour's bytes for a size.
    record.compressedSize = RecordSizeOf(state) == FileRecordSize ? LoadLe32(p + 40) : NotCompressed;
    return true;
}

struct Directory {
    uint32_t entryCount = 0;
    uint32_t firstEntry = 0;
};

bool ReadDirectory(const ArchiveState& state, uint64_t offsetInDirectoryTable, Directory& directory) {
    const uint64_t at = state.header.directoryTableOffset + offsetInDirectoryTable;
    if (at + DirectoryRecordSize > state.header.tableSize) return false;
    directory.entryCount = LoadLe32(state.tables + at + 8);
    directory.firstEntry = LoadLe32(state.tables + at + 12);
    // Checks the whole run of entries, so callers can step through `entryCount` records inside the
    // block. The cast keeps the product in 64 bits: 100,000,000 entries of 44 bytes would
    // otherwise shrink from 4.4 billion to about 105 million and could pass.
    const uint64_t entriesEnd = state.header.fileTableOffset + static_cast<uint64_t>(directory.firstEntry) +
                                static_cast<uint64_t>(directory.entryCount) * RecordSizeOf(state);
    return entriesEnd <= state.header.tableSize;
}

// The name record's key (its unit count and words), or null when it does not lie in the block.
const uint8_t* NameRecordAt(const ArchiveState& state, uint32_t nameOffset, uint16_t& units) {
    const uint64_t at = nameOffset;
    // The unit count has to lie in the block before it can be loaded to bound the key. `units`
    // stays unset when this check fails, so callers test the pointer first.
    if (at + NameRecordHeaderSize > state.header.tableSize) return nullptr;
    units = LoadLe16(state.tables + at);
    if (at + NameRecordHeaderSize + 4ull * units > state.header.tableSize) return nullptr;
    return state.tables + at;
}

// One entry met on a walk of the directory tree.
struct WalkEntry {
    FileRecord record;
    uint64_t offset = 0;            // of its FileRecord in the file table
    const uint8_t* name = nullptr;  // its name record
    uint16_t units = 0;             // the name record's key length in 4-byte units
    size_t depth = 0;               // 0: an entry of the root directory
};

// Walks the whole directory tree, each directory's entries in record order, a subdirectory's
// contents right after its own entry. False as soon as the tree cannot be walked safely: a
// directory record, entry or name record outside the block, or a directory reached twice (which
// a cycle would need). The entries looked at may not outnumber the records the block can hold,
// so overlapping entry ranges cannot make the walk quadratic.
template <typename Visit>
bool WalkTables(const ArchiveState& state, Visit visit) {
    struct OpenDirectory {
        Directory directory;
        uint32_t next = 0;
    };
    // A 4400-byte block of 44-byte records gives a budget of 100. A directory's entries are
    // charged when it is entered, before the first of them is looked at.
    const uint64_t entryBudget = state.header.tableSize / RecordSizeOf(state);
    uint64_t entriesSeen = 0;
    std::unordered_set<uint32_t> reached;
    // An explicit stack instead of recursion, so nesting taken from the file cannot exhaust the
    // thread's call stack.
    std::vector<OpenDirectory> stack;
    auto enter = [&](uint32_t offset) {
        OpenDirectory open;
        if (!reached.insert(offset).second || !ReadDirectory(state, offset, open.directory)) return false;
        entriesSeen += open.directory.entryCount;
        if (entriesSeen > entryBudget) return false;
        stack.push_back(open);
        return true;
    };
    if (!enter(state.rootDirectory)) return false;
    while (!stack.empty()) {
        // This reference points into the vector, and `enter` may reallocate it. It must not be
        // used after that call; the next turn fetches it anew.
        OpenDirectory& top = stack.back();
        if (top.next >= top.directory.entryCount) {
            stack.pop_back();
            continue;
        }
        WalkEntry entry;
        // `next` advances before a subdirectory is entered, so the walk resumes with the following
        // entry when it comes back to this level.
        entry.offset = top.directory.firstEntry + static_cast<uint64_t>(top.next++) * RecordSizeOf(state);
        entry.depth = stack.size() - 1;
        if (!ReadFileRecord(state, entry.offset, entry.record) ||
            (entry.name = NameRecordAt(state, entry.record.nameOffset, entry.units)) == nullptr)
            return false;
        // The visitor sees a directory before its contents are checked, so a walk that ends in
        // false may already have reported entries.
        visit(entry);
        if (entry.record.IsDirectory() && !enter(entry.record.dataPosition)) return false;
    }
    return true;
}

bool TablesAreSound(const ArchiveState& state) {
    return WalkTables(state, [](const WalkEntry&) {});
}

// The path of the folder an entry at `depth` lies in, `separator` ended ("" for the root), from
// the paths of the folders being walked.
std::string FolderPrefix(std::vector<std::string>& folders, size_t depth, char separator) {
    // Drops the folders the walk has left: after a file in a\b, `folders` is {a, a\b}, and an
    // entry at depth 1 cuts it to {a} and gets "a\". Callers must push each directory's path after
    // this call, or `folders` falls out of step with `depth`.
    folders.resize(depth);
    return depth == 0 ? std::string() : folders.back() + separator;
}

bool EntryMatches(const ArchiveState& state, const FileRecord& record, const SearchKey& key) {
    uint16_t units;
    const uint8_t* name = NameRecordAt(state, record.nameOffset, units);
    // The order matters: the pointer test guards `units`, and equal unit counts keep memcmp within
    // the bytes filled in the key. The sum turns away many names of equal length without comparing
    // their bytes.
    return name != nullptr && units == key.units && LoadLe16(name + 2) == key.sum &&
           memcmp(name + NameRecordHeaderSize, key.name, 4u * units) == 0;
}

// Takes the first entry in record order whose kind and name both match, so a file and a folder of
// the same name are told apart. `found` is written only on success, and a record outside the block
// ends the search.
bool FindEntry(const ArchiveState& state, uint32_t directoryOffset, const SearchKey& key, bool wantDirectory,
               FileRecord& found) {
    Directory directory;
    if (!ReadDirectory(state, directoryOffset, directory)) return false;
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        FileRecord record;
        if (!ReadFileRecord(state, directory.firstEntry + static_cast<uint64_t>(i) * RecordSizeOf(state), record))
            return false;
        if (record.IsDirectory() == wantDirectory && EntryMatches(state, record, key)) {
            found = record;
            return true;
        }
    }
    return false;
}

// Which key the first 8 bytes of an archive are scrambled with: the one made from `keyString`,
// else the fallback. False when neither shows the magic.
bool ProbeMagic(const uint8_t* first8, const char* keyString, ScrambleKey& key) {
    for (const ScrambleKey& candidate : {DeriveScrambleKey(keyString), FallbackScrambleKey()}) {
        // Each candidate gets a fresh copy because ScrambleBytes works in place; the second key
        // would otherwise be tried on bytes the first had altered. The caller's bytes stay
        // scrambled.
        uint8_t probe[8];
        memcpy(probe, first8, 8);
        ScrambleBytes(probe, 8, 0, candidate);
        if (HasMagic(probe)) {
            key = candidate;
            return true;
        }
    }
    return false;
}

// Forgets the image without freeing it or scrambling it back. Whoever has to restore it must do so
// first, while the key and size are still known.
void ClearState(ArchiveState& state) {
    state.file.reset();
    state.tableCopy.reset();
    state.header = ArchiveHeader{};
    state.codePage = CodePageKind::Unspecified;
    state.image = nullptr;
    state.tables = nullptr;
    state.rootDirectory = 0;
    state.key = ScrambleKey{};
    state.memoryImage = false;
    state.imageBelongsToCaller = false;
    state.imageSize = 0;
    state.open = false;
}

}  // namespace

// Destroying an open state writes to a memory image to scramble it back, so the image has to
// outlive the state unless it is closed earlier.
ArchiveState::~ArchiveState() { CloseArchive(*this); }

const char* DescribeArchiveRefusal(ArchiveRefusal why) {
    switch (why) {
        case ArchiveRefusal::None: return "it opens";
        case ArchiveRefusal::NoFile: return "there is no such file";
        case ArchiveRefusal::NotAFile: return "it is a folder or a device, not a file";
        case ArchiveRefusal::CannotRead: return "the system would not let it be read";
        case ArchiveRefusal::Empty: return "it is empty";
        case ArchiveRefusal::TooShort: return "it is cut short, before the end of its header";
        case ArchiveRefusal::NotAnArchive: return "its first bytes are no archive header";
        case ArchiveRefusal::NewerVersion: return "it is of a newer format than this program reads";
        case ArchiveRefusal::CutShort: return "it is cut short, before the end of its tables";
        case ArchiveRefusal::BrokenTables: return "its tables of names and files are broken";
        case ArchiveRefusal::NoMemory: return "there was no memory for its tables";
    }
    return "it cannot be read";
}

int OpenArchiveFile(ArchiveState& state, const char* path, const char* keyString, const ResourceLog& log,
                    ArchiveRefusal* why) {
    ArchiveRefusal ignored;
    ArchiveRefusal& reason = why ? *why : ignored;
    reason = ArchiveRefusal::None;
    // A state in use is left untouched and the reason stays None, which tells this case from a
    // refused file.
    if (state.open) return -1;
    state.header = ArchiveHeader{};
    std::unique_ptr<ArchiveFile> file = ArchiveFile::Open(path, log);
    if (!file) {
        // Asked only now: the search tries many names that are not there, and each costs a stat.
        switch (OsKindOf(path)) {
            case OsPathKind::Missing: reason = ArchiveRefusal::NoFile; break;
            case OsPathKind::RegularFile: reason = ArchiveRefusal::CannotRead; break;
            case OsPathKind::Folder:
            case OsPathKind::Other: reason = ArchiveRefusal::NotAFile; break;
        }
        return -1;
    }
    // Resetting the header is enough here because nothing else in the state has been written yet.
    // Once `tables` is set, a failure needs ClearState.
    auto refuse = [&](ArchiveRefusal what) {
        state.header = ArchiveHeader{};
        reason = what;
        return -1;
    };

    uint8_t header[HeaderSizeWithCodePage];
    if (!file->Read(header, 8)) return refuse(file->Size() == 0 ? ArchiveRefusal::Empty : ArchiveRefusal::TooShort);
    ScrambleKey key;
    if (!ProbeMagic(header, keyString, key)) return refuse(ArchiveRefusal::NotAnArchive);
    ScrambleBytes(header, 8, 0, key);
    const uint16_t version = LoadLe16(header + 2);
    if (version > NewestVersion) return refuse(ArchiveRefusal::NewerVersion);
    const uint32_t headerSize = HeaderSizeOf(version);
    if (!file->Read(header + 8, headerSize - 8)) return refuse(ArchiveRefusal::TooShort);
    // The scrambling depends on a byte's file offset, so this part is passed 8 and the table block
    // its own `tableOffset`. Passing 0 would give garbage.
    ScrambleBytes(header + 8, headerSize - 8, 8, key);
    ParseHeader(header, state.header);

    // The table block is allocated at the size the header claims: only once it is known to lie
    // inside the file.
    if (static_cast<uint64_t>(state.header.tableOffset) + state.header.tableSize > file->Size())
        return refuse(ArchiveRefusal::CutShort);
    // A failed allocation becomes a refusal instead of an exception. An empty block still gets one
    // byte, but cannot pass the walk because the root's record does not fit in it.
    std::unique_ptr<uint8_t[]> tables(new (std::nothrow) uint8_t[state.header.tableSize ? state.header.tableSize : 1]);
    if (!tables) return refuse(ArchiveRefusal::NoMemory);
    if (!file->Seek(state.header.tableOffset) || !file->Read(tables.get(), state.header.tableSize))
        return refuse(ArchiveRefusal::CannotRead);
    ScrambleBytes(tables.get(), state.header.tableSize, state.header.tableOffset, key);

    state.codePage = CodePageKindFromCodePage(state.header.codePage);
    // Borrowed for the walk while the local `tables` still owns the block. On failure ClearState
    // drops this pointer before the block is freed; on success the move below keeps the address,
    // so it stays valid.
    state.tables = tables.get();
    state.rootDirectory = 0;
    if (!TablesAreSound(state)) {
        ClearState(state);
        reason = ArchiveRefusal::BrokenTables;
        return -1;
    }
    state.tableCopy = std::move(tables);
    state.file = std::move(file);
    state.key = key;
    state.open = true;
    return 0;
}

int OpenMemoryArchive(ArchiveState& state, uint8_t* image, size_t imageSize, const char* keyString) {
    if (state.open || image == nullptr || imageSize < 8 || imageSize > UINT32_MAX) return -1;
    ScrambleKey key;
    if (!ProbeMagic(image, keyString, key)) return -1;
    // De-scrambles member data along with the tables, which is why the member readers below can
    // use the image's bytes directly.
    ScrambleBytes(image, imageSize, 0, key);
    const uint16_t version = LoadLe16(image + 2);
    // Scrambling again with the same key and offset undoes the pass above, so every refusal after
    // that pass has to go through here. The earlier returns leave an image that was not yet
    // changed.
    auto refuse = [&] {
        ScrambleBytes(image, imageSize, 0, key);
        ClearState(state);
        return -1;
    };
    if (version > NewestVersion || imageSize < HeaderSizeOf(version)) return refuse();
    ParseHeader(image, state.header);
    if (static_cast<uint64_t>(state.header.tableOffset) + state.header.tableSize > imageSize) return refuse();
    state.codePage = CodePageKindFromCodePage(state.header.codePage);
    state.tables = image + state.header.tableOffset;
    state.rootDirectory = 0;
    if (!TablesAreSound(state)) return refuse();
    state.image = image;
    state.imageSize = static_cast<uint32_t>(imageSize);
    state.memoryImage = true;
    state.imageBelongsToCaller = true;
    state.key = key;
    state.open = true;
    return 0;
}

int CloseArchive(ArchiveState& state) {
    // Comes before ClearState, which wipes the key, address and size needed here. A second close
    // finds `memoryImage` false and leaves the bytes alone; another pass would de-scramble them
    // again.
    if (state.memoryImage && state.imageBelongsToCaller && state.image != nullptr)
        ScrambleBytes(state.image, state.imageSize, 0, state.key);
    ClearState(state);
    return 0;
}

bool MakeSearchKey(CodePageKind kind, const char* text, SearchKey& key, size_t& consumed) {
    constexpr size_t MaxNameBytes = SearchKeyBytes - 1;
    size_t length = 0;
    while (true) {
        const uint8_t byte = static_cast<uint8_t>(text[length]);
        if (byte == 0 || IsSeparator(byte)) break;
        // A lead byte right before the end has no second byte: the terminator is not swallowed.
        length += IsDoubleByteLead(kind, byte) && text[length + 1] != 0 ? 2 : 1;
        // Tested before anything is copied, so at most 1023 bytes reach `key.name` and one is left
        // for the closing zero.
        if (length > MaxNameBytes) return false;
    }
    memcpy(key.name, text, length);
    // Has to precede the sum, because the stored sum is that of the key name and not of the text
    // as given.
    MakeKeyName(kind, reinterpret_cast<char*>(key.name), length);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += key.name[i];
    // Leaves room for at least one zero: 3 bytes give 1 unit, 4 give 2, and an empty component
    // gives 1. The longest, 1023 bytes, gives 256 units, which is 1024 bytes.
    const size_t units = (length + 4) / 4;
    memset(key.name + length, 0, units * 4 - length);
    key.units = static_cast<uint16_t>(units);
    key.sum = static_cast<uint16_t>(sum & 0xFFFF);
    consumed = length;
    return true;
}

// For "data\a.txt" the first turn looks for a directory "data" (4 bytes used, `p` moves on 5) and
// the second for a file "a.txt" inside it. Separators are not collapsed: a leading, doubled or
// trailing one makes an empty component that is looked up like any other name. `record` is
// untouched on failure.
bool FindFileRecord(const ArchiveState& state, const char* path, FileRecord& record) {
    if (!state.open || path == nullptr) return false;
    uint32_t directory = state.rootDirectory;
    const char* p = path;
    while (true) {
        SearchKey key;
        size_t used;
        if (!MakeSearchKey(state.codePage, p, key, used)) return false;
        const bool last = p[used] == 0;
        FileRecord found;
        if (!FindEntry(state, directory, key, !last, found)) return false;
        if (last) {
            record = found;
            return true;
        }
        directory = found.dataPosition;
        p += used + 1;
    }
}

int FindMemberData(const ArchiveState& state, const char* path, MemberData& data) {
    FileRecord record;
    if (!state.memoryImage || !FindFileRecord(state, path, record)) return -1;
    const uint64_t position = MemberDataOffset(state, record);
    const uint32_t stored = record.IsCompressed() ? record.compressedSize : record.size;
    if (position + stored > state.imageSize) return -1;
    // The narrowing loses nothing: the check above has shown the position to be at most
    // `imageSize`, a 32-bit value.
    data.position = static_cast<uint32_t>(position);
    data.size = record.size;
    data.storedSize = stored;
    data.compressed = record.IsCompressed();
    return 0;
}

ImageMemberRead ReadImageMember(const ArchiveState& state, const FileRecord& record, std::vector<uint8_t>& out) {
    out.clear();
    const uint64_t at = MemberDataOffset(state, record);
    const uint64_t stored = record.IsCompressed() ? record.compressedSize : record.size;
    if (!state.memoryImage || at + stored > state.imageSize) return ImageMemberRead::Outside;
    const uint8_t* bytes = state.image + at;
    if (!record.IsCompressed()) {
        out.assign(bytes, bytes + record.size);
        return ImageMemberRead::Ok;
    }
    // The length test comes first so that both loads stay within the member's stored bytes.
    if (stored < BlockHeaderSize || LoadLe32(bytes) != record.size || LoadLe32(bytes + 4) != stored)
        return ImageMemberRead::HeaderDisagrees;
    // A size no block of this length can decode to (a bomb) is refused before it is allocated.
    if (LzDecode(bytes, stored, nullptr) < 0) return ImageMemberRead::Malformed;
    // Allocated only after a pass without a destination has accepted the block. The second pass
    // must give exactly this many bytes; otherwise `out` is emptied, so no partly filled buffer
    // gets out.
    out.resize(record.size);
    if (LzDecode(bytes, stored, out.data()) != static_cast<int64_t>(record.size)) {
        out.clear();
        return ImageMemberRead::Malformed;
    }
    return ImageMemberRead::Ok;
}

uint8_t* ArchiveImage(const ArchiveState& state) { return state.memoryImage ? state.image : nullptr; }

// The path passed to `visit` lives only for that call, so a visitor that keeps it has to copy it.
bool ForEachFile(const ArchiveState& state, void (*visit)(void* user, const char* path), void* user) {
    if (!state.open) return false;
    std::vector<std::string> folders;  // by depth, the folders the walk is in
    return WalkTables(state, [&](const WalkEntry& entry) {
        const char* key = reinterpret_cast<const char*>(entry.name + NameRecordHeaderSize);
        std::string path = FolderPrefix(folders, entry.depth, '\\') + std::string(key, strnlen(key, 4u * entry.units));
        if (entry.record.IsDirectory())
            folders.push_back(std::move(path));
        else
            visit(user, path.c_str());
    });
}

bool ListArchive(const ArchiveState& state, std::vector<ArchiveEntry>& entries) {
    entries.clear();
    if (!state.open) return false;
    std::vector<std::string> folders;  // by depth, the folders the walk is in
    return WalkTables(state, [&](const WalkEntry& walked) {
        ArchiveEntry entry;
        entry.record = walked.record;
        // The walk has already checked that this record lies in the block. The raw bytes are
        // needed again because FileRecord does not keep the three times.
        const uint8_t* p = state.tables + state.header.fileTableOffset + walked.offset;
        entry.creationTime = static_cast<uint64_t>(LoadLe32(p + 12)) << 32 | LoadLe32(p + 8);
        entry.thirdTime = static_cast<uint64_t>(LoadLe32(p + 20)) << 32 | LoadLe32(p + 16);
        entry.lastWriteTime = static_cast<uint64_t>(LoadLe32(p + 28)) << 32 | LoadLe32(p + 24);
        entry.recordOffset = state.header.fileTableOffset + walked.offset;
        const char* key = reinterpret_cast<const char*>(walked.name + NameRecordHeaderSize);
        std::string component(key, strnlen(key, 4u * walked.units));
        // The copy follows the key directly: a name record at offset 0 with 2 units has it at 4 +
        // 8 = 12. NameRecordAt checked the block only up to this point, so the copy needs its own
        // bounds.
        const uint64_t copyAt = static_cast<uint64_t>(entry.record.nameOffset) + NameRecordHeaderSize + 4ull * walked.units;
        if (copyAt < state.header.tableSize) {
            const char* copy = reinterpret_cast<const char*>(state.tables + copyAt);
            const size_t room = static_cast<size_t>(state.header.tableSize - copyAt);
            const size_t length = strnlen(copy, room);
            // A length equal to `room` means that no zero was found before the block's end;
            // `component` then keeps the key name.
            if (length < room) component.assign(copy, length);
        }
        entry.path = FolderPrefix(folders, walked.depth, '/') + component;
        // Has to copy the path before the next line moves `entry` away.
        if (entry.record.IsDirectory()) folders.push_back(entry.path);
        entries.push_back(std::move(entry));
    });
}
