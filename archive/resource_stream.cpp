/*
 * Gives open files numeric handles and serves reads and seeks through them, whether the bytes come
 * from a member of an archive or from a loose file on disk. StreamOpen asks the archive search
 * first, fills a slot of the shared table and returns its index joined with a tag; the other
 * stream calls turn the handle back into the slot and branch on its kind. A member stream holds a
 * reference to its archive from open to close. ReadWholeResource takes the same route to the bytes
 * without using a slot, and records why it failed in lastFailure.
 */
#include "archive/resource_stream.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Every byte written as an escape: a letter after "\x8a" would be read as one more hex digit.
constexpr const char* TooManyStreamsMessage =
    "\x93\xaf\x8e\x9e\x82\xc9\x8a\x4a\x82\xaf\x82\xe9\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x90"
    "\x94\x82\xaa\x8c\xc0\x8a\x45\x82\xf0\x92\xb4\x82\xa6\x82\xdc\x82\xb5\x82\xbd\n";  // 同時に開けるファイルの数が限界を超えました
constexpr const char* NoSlotMemoryMessage =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x8f\xee\x95\xf1\x82\xf0\x8a\x69\x94\x5b\x82\xb7\x82"
    "\xe9\x83\x81\x83\x82\x83\x8a\x82\xcc\x8a\x6d\x95\xdb\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc"
    "\x82\xb5\x82\xbd\n";  // ファイルの情報を格納するメモリの確保に失敗しました

void Log(ResourceFiles& files, const char* text) { files.archives.log.Write(text); }

// Null for a handle without the full tag, with an index past the table, or whose slot is empty, so
// the calls below answer -1 for a closed handle. A handle holds no more than tag and index: once
// its slot is filled again, the same number names the new stream.
StreamSlot* SlotOf(ResourceFiles& files, StreamHandle handle) {
    uint32_t index = handle & StreamSlotMask;
    if ((handle & StreamHandleTag) != StreamHandleTag || index >= OpenStreamLimit) return nullptr;
    return files.slots[index].get();
}

bool OpenRawFile(RawFile& file, const char* path) {
    if (!OsOpenRegularFile(path, file.os, file.size)) return false;
    file.position = 0;
    file.atEnd = false;
    return true;
}

// The sum is made in 64 bits, so position plus offset cannot wrap. In a file of 100 bytes, -10
// from the end gives 90, and +10 gives 110, which is kept as it is. A refused seek changes neither
// the position nor the end flag.
int SeekRawFile(RawFile& file, int32_t offset, int origin) {
    int64_t base;
    switch (origin) {
        case SeekFromStart: base = 0; break;
        case SeekFromCurrent: base = file.position; break;
        case SeekFromEnd: base = file.size; break;
        default: return -1;
    }
    int64_t target = base + offset;
    // Reads take their offset from `position`; a target past the end reads nothing.
    if (target < 0) return -1;
    file.position = target;
    file.atEnd = false;
    return 0;
}

// Reads whole elements only. With 10 bytes left, elements of 4 and a count of 5, the count is cut
// to 2, 8 bytes are read and 2 is returned; the last 2 bytes stay unread, and the next such read
// finds no whole element and sets the end flag.
int64_t ReadRawFile(RawFile& file, void* destination, size_t elementSize, size_t count) {
    if (elementSize == 0) return 0;
    int64_t left = file.position < file.size ? file.size - file.position : 0;
    uint64_t wholeLeft = static_cast<uint64_t>(left) / elementSize;
    if (wholeLeft == 0) {
        file.atEnd = true;
        return 0;
    }
    if (count > wholeLeft) count = static_cast<size_t>(wholeLeft);
    size_t want = elementSize * count;  // cannot overflow: at most the bytes left in the file
    const int64_t read = OsReadAt(file.os, static_cast<uint64_t>(file.position), destination, want);
    const size_t got = read < 0 ? 0 : static_cast<size_t>(read);
    file.position += static_cast<int64_t>(want);
    return static_cast<int64_t>(got / elementSize);
}

}  // namespace

ResourceFiles::ResourceFiles() = default;

// Closing goes through StreamClose so that archive references are given back while `archives`
// still exists: members are destroyed after this body.
ResourceFiles::~ResourceFiles() {
    for (int i = 0; i < OpenStreamLimit; ++i)
        if (slots[i]) StreamClose(*this, StreamHandleTag | static_cast<uint32_t>(i));
}

StreamHandle StreamOpen(ResourceFiles& files, const char* path) {
    if (path == nullptr) return 0;
    if (files.openCount >= OpenStreamLimit) {
        Log(files, TooManyStreamsMessage);
        return 0;
    }
    int index = 0;
    while (index < OpenStreamLimit && files.slots[index]) ++index;
    if (index == OpenStreamLimit) {
        Log(files, TooManyStreamsMessage);
        return 0;
    }
    // Allocated before the archive search, so running out of memory here leaves no archive
    // reference to give back. Until the slot is moved into the table, an early return frees it.
    std::unique_ptr<StreamSlot> slot(new (std::nothrow) StreamSlot);
    if (!slot) {
        Log(files, NoSlotMemoryMessage);
        return 0;
    }
    int archive = -1;
    std::string innerPath;
    switch (FindArchiveForPath(files.archives, path, archive, innerPath)) {
        case ArchiveSearchResult::Found:
            slot->kind = StreamKind::Member;
            slot->archiveIndex = archive;
            // A found archive comes with a reference. It is released here when the member cannot
            // be opened; otherwise the stream keeps it until StreamClose.
            if (OpenMember(slot->member, files.archives.slots[archive]->archive, innerPath.c_str()) != 0) {
                ReleaseArchive(files.archives, archive);
                return 0;
            }
            break;
        case ArchiveSearchResult::NoArchive:
            slot->kind = StreamKind::LooseFile;
            if (!OpenRawFile(slot->file, path)) return 0;
            break;
    }
    files.slots[index] = std::move(slot);
    ++files.openCount;
    return StreamHandleTag | static_cast<uint32_t>(index);
}

int StreamClose(ResourceFiles& files, StreamHandle handle) {
    StreamSlot* slot = SlotOf(files, handle);
    if (!slot) return -1;
    if (slot->kind == StreamKind::Member) {
        ReleaseArchive(files.archives, slot->archiveIndex);
        CloseMember(slot->member);
    } else {
        OsCloseFile(slot->file.os);
    }
    files.slots[handle & StreamSlotMask].reset();
    --files.openCount;
    return 0;
}

int64_t StreamTell(ResourceFiles& files, StreamHandle handle) {
    StreamSlot* slot = SlotOf(files, handle);
    if (!slot) return -1;
    return slot->kind == StreamKind::Member ? TellMember(slot->member) : slot->file.position;
}

// The two kinds differ past the end: in 100 bytes, a seek to 150 leaves a member at 100 but a
// loose file at 150.
int StreamSeek(ResourceFiles& files, StreamHandle handle, int32_t offset, int origin) {
    StreamSlot* slot = SlotOf(files, handle);
    if (!slot) return -1;
    if (slot->kind == StreamKind::Member) return SeekMember(slot->member, offset, origin);
    return SeekRawFile(slot->file, offset, origin);
}

int64_t StreamRead(ResourceFiles& files, void* destination, size_t elementSize, size_t count,
                   StreamHandle handle) {
    StreamSlot* slot = SlotOf(files, handle);
    if (!slot) return -1;
    if (slot->kind != StreamKind::Member) return ReadRawFile(slot->file, destination, elementSize, count);
    if (elementSize == 0) return 0;
    // A product past 64 bits asks for more than any member holds; ReadMember cuts it down.
    uint64_t want;
    if (__builtin_mul_overflow(static_cast<uint64_t>(elementSize), static_cast<uint64_t>(count), &want))
        want = UINT64_MAX;
    // Whole elements are counted after the read, so unlike a loose file a member also consumes a
    // partial last element: 10 bytes left in elements of 4 returns 2 and leaves the position at
    // the end.
    return static_cast<int64_t>(ReadMember(slot->member, destination, want) / elementSize);
}

// -1 means either the end or a handle that names no stream.
int StreamEof(ResourceFiles& files, StreamHandle handle) {
    StreamSlot* slot = SlotOf(files, handle);
    if (!slot) return -1;
    if (slot->kind == StreamKind::Member) return MemberEof(slot->member);
    return slot->file.atEnd ? -1 : 0;
}

// Reads are complete when StreamRead returns, so an open stream has nothing pending.
int StreamIdleCheck(ResourceFiles& files, StreamHandle handle) {
    return SlotOf(files, handle) ? 1 : -1;
}

int SetCurrentDir(const char* path) {
    return OsSetCurrentDir(path) ? 0 : -1;
}

int GetCurrentDir(char buffer[256]) {
    return OsGetCurrentDir(buffer, 256) ? 0 : -1;
}

// A null, empty or overlong extension is stored as an empty one, and the result is still 0.
int SetArchiveExtension(ResourceFiles& files, const char* extension) {
    const size_t length = extension ? strlen(extension) : 0;
    files.archives.extension = length >= 1 && length <= ArchiveExtensionLimit ? extension : "";
    return 0;
}

void StartResourceFiles(ResourceFiles& files) {
    CloseUnreferencedArchives(files.archives);
    files.archives.systemCodePage = SystemCodePageKind();
    char dir[256];
    // Left empty when the folder does not fit in 256 bytes with its NUL; EndResourceFiles then
    // leaves the working folder alone.
    files.startDir = GetCurrentDir(dir) == 0 ? dir : "";
}

void EndResourceFiles(ResourceFiles& files) {
    if (!files.startDir.empty()) SetCurrentDir(files.startDir.c_str());
    // Swapping with a temporary gives the buffer's memory back; clear() would keep its capacity.
    std::vector<uint8_t>().swap(files.wholeReadBlock);
    CloseUnreferencedArchives(files.archives);
}

bool ReadWholeResource(ResourceFiles& files, const char* path, std::vector<uint8_t>& out) {
    out.clear();
    files.lastFailure = ResourceFailure{};
    if (path == nullptr) {
        files.lastFailure.fault = ResourceFault::NotFound;
        return false;
    }
    int archive = -1;
    std::string innerPath;
    if (FindArchiveForPath(files.archives, path, archive, innerPath) == ArchiveSearchResult::Found) {
        ArchiveSlot& slot = *files.archives.slots[archive];
        const bool ok = ReadWholeMember(slot.archive, innerPath.c_str(), out, files.wholeReadBlock) == 0;
        // An empty member counts as a failure too. The record is looked up again only to tell a
        // damaged member from an unlisted one, and the names are copied before the archive is
        // released.
        if (!ok || out.empty()) {
            out.clear();
            FileRecord record;
            const bool listed = FindFileRecord(slot.archive, innerPath.c_str(), record);
            const std::string fileName = files.archives.cache.slot == archive ? files.archives.cache.fileName : slot.name;
            const ResourceFault fault = ok ? ResourceFault::Empty
                                        : listed ? ResourceFault::MemberDamaged
                                                 : ResourceFault::NotInArchive;
            files.lastFailure = {fault, fileName, ArchiveRefusal::None, innerPath};
        }
        ReleaseArchive(files.archives, archive);
        return !out.empty();
    }
    RawFile file;
    if (!OpenRawFile(file, path)) {
        // A refused archive is blamed only once the loose file has failed to open as well, so a
        // loose file at that path still wins.
        const RefusedArchive& refused = files.archives.refused;
        if (refused.fileName.empty())
            files.lastFailure.fault = ResourceFault::NotFound;
        else
            files.lastFailure = {ResourceFault::ArchiveDamaged, refused.fileName, refused.why, ""};
        return false;
    }
    bool ok = file.size > 0;
    if (!ok) files.lastFailure.fault = ResourceFault::Empty;
    if (ok) {
        // Caught here so that the file is still closed below.
        try {
            out.resize(file.size);
            // The whole file is read as one element: a short read, say 99 of 100 bytes, divides to
            // 0 and fails.
            ok = ReadRawFile(file, out.data(), out.size(), 1) == 1;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (!ok) files.lastFailure.fault = ResourceFault::Unreadable;
    }
    OsCloseFile(file.os);
    if (!ok) out.clear();
    return ok;
}
