/*
 * Locates a member's bytes in the archive, checks that they lie inside it, and serves them either
 * piecemeal through a MemberStream or whole into a vector. Both routes start in FindStoredMember,
 * and a compressed block must pass BlockAgrees before output is allocated for it. An opened stream
 * keeps either a decoded copy or just its record, and ReadMember picks its source by whether that
 * copy exists. File reads share the archive's one file position, so ReadArchiveBytes compares it
 * with the wanted offset on each call.
 */
#include "archive/member_stream.h"

#include <cstring>
#include <new>

namespace {

using namespace archive_format;

uint64_t ArchiveLength(const ArchiveState& archive) {
    // With neither an image nor a file the length is 0, so FindStoredMember refuses any member
    // that has stored bytes.
    return archive.memoryImage ? archive.imageSize : archive.file ? archive.file->Size() : 0;
}

// Reads `count` bytes at absolute offset `at`, de-scrambled. The file is only moved when it is
// not already there, so sequential reads of one member need no seeks.
bool ReadArchiveBytes(ArchiveState& archive, uint64_t at, uint8_t* destination, size_t count) {
    if (archive.memoryImage) {
        memcpy(destination, archive.image + at, count);
        return true;
    }
    ArchiveFile& file = *archive.file;
    if (file.Position() != at && !file.Seek(at)) return false;
    if (!file.Read(destination, count)) return false;
    // The absolute offset goes in with the key, so a read may start in the middle of a member.
    // Image bytes are copied above without this step.
    ScrambleBytes(destination, count, at, archive.key);
    return true;
}

// The block must agree with its record; its header is then checked against the block's own
// length (and for a decompression bomb) before anything is sized by it.
bool BlockAgrees(const uint8_t* block, const FileRecord& record) {
    // Callers come through FindStoredMember, which has already required at least BlockHeaderSize
    // bytes. The null destination makes LzDecode check without writing output.
    return LoadLe32(block) == record.size && LoadLe32(block + 4) == record.compressedSize &&
           LzDecode(block, record.compressedSize, nullptr) >= 0;
}

// The record of `innerPath` whose stored bytes lie inside the archive; false when there is none.
bool FindStoredMember(ArchiveState& archive, const char* innerPath, FileRecord& record, uint64_t& at) {
    if (!FindFileRecord(archive, innerPath, record)) return false;
    at = MemberDataOffset(archive, record);
    const uint64_t stored = record.IsCompressed() ? record.compressedSize : record.size;
    // In an archive of 1000 bytes, a member at 900 with 100 stored bytes passes and one with 101
    // fails.
    if (at + stored > ArchiveLength(archive)) return false;
    return !record.IsCompressed() || record.compressedSize >= BlockHeaderSize;
}

bool Decompress(MemberStream& member, ArchiveState& archive, uint64_t at) {
    const FileRecord& record = member.record;
    std::unique_ptr<uint8_t[]> buffer;
    const uint8_t* block;
    // An image block is decoded in place; a file block needs a temporary buffer, freed on return.
    if (archive.memoryImage) {
        block = archive.image + at;
    } else {
        buffer.reset(new (std::nothrow) uint8_t[record.compressedSize]);
        if (!buffer || !ReadArchiveBytes(archive, at, buffer.get(), record.compressedSize)) return false;
        block = buffer.get();
    }
    if (!BlockAgrees(block, record)) return false;
    member.copy.reset(new (std::nothrow) uint8_t[record.size ? record.size : 1]);
    return member.copy && LzDecode(block, record.compressedSize, member.copy.get()) == record.size;
}

}  // namespace

int OpenMember(MemberStream& member, ArchiveState& archive, const char* innerPath) {
    CloseMember(member);
    FileRecord record;
    uint64_t at = 0;
    if (!FindStoredMember(archive, innerPath, record, at)) return -1;
    member.archive = &archive;
    // Decompress takes the sizes from member.record, so the record must be set before the call.
    member.record = record;
    if (record.IsCompressed() && !Decompress(member, archive, at)) {
        CloseMember(member);
        return -1;
    }
    return 0;
}

uint64_t ReadMember(MemberStream& member, void* destination, uint64_t count) {
    if (member.atEnd || member.archive == nullptr) return 0;
    // Tested before the count is cut: with 10 bytes and position 8, a read of 4 gives 2 and leaves
    // the flag clear, and the next read gives 0 and sets it.
    if (member.position == member.record.size) {
        member.atEnd = true;
        return 0;
    }
    const uint64_t left = member.record.size - member.position;
    if (count > left) count = left;
    if (count == 0) return 0;
    uint8_t* to = static_cast<uint8_t*>(destination);
    if (member.copy) {
        memcpy(to, member.copy.get() + member.position, static_cast<size_t>(count));
    } else if (!ReadArchiveBytes(*member.archive, MemberDataOffset(*member.archive, member.record) + member.position,
                                 to, static_cast<size_t>(count))) {
        // The position stays put, so a seek, which clears the flag, allows another try.
        member.atEnd = true;
        return 0;
    }
    member.position += static_cast<uint32_t>(count);
    member.atEnd = false;
    return count;
}

int SeekMember(MemberStream& member, int32_t offset, int origin) {
    int64_t base = origin == SeekFromCurrent ? member.position : origin == SeekFromEnd ? member.record.size : 0;
    // Signed 64-bit arithmetic lets a target fall below 0 or past the end before clamping: for
    // size 100, SeekFromEnd with -30 gives 70, and with 5 gives 105, cut to 100.
    int64_t target = base + offset;
    if (target < 0) target = 0;
    if (target > member.record.size) target = member.record.size;
    member.position = static_cast<uint32_t>(target);
    member.atEnd = false;
    return 0;
}

int CloseMember(MemberStream& member) {
    member.copy.reset();
    // A null archive is what makes ReadMember return 0 on a closed member.
    member.archive = nullptr;
    member.record = FileRecord{};
    member.atEnd = false;
    member.position = 0;
    return 0;
}

int ReadWholeMember(ArchiveState& archive, const char* innerPath, std::vector<uint8_t>& out,
                    std::vector<uint8_t>& block) {
    out.clear();
    FileRecord record;
    uint64_t at = 0;
    if (!FindStoredMember(archive, innerPath, record, at)) return -1;
    bool ok;
    try {
        if (archive.memoryImage) return ReadImageMember(archive, record, out) == ImageMemberRead::Ok ? 0 : -1;
        if (!record.IsCompressed()) {
            out.resize(record.size);
            ok = record.size == 0 || ReadArchiveBytes(archive, at, out.data(), record.size);
        } else {
            // The buffer only grows, so it can be longer than this block; the length passed on is
            // compressedSize, not block.size().
            if (block.size() < record.compressedSize) block.resize(record.compressedSize);
            const uint8_t* bytes = block.data();
            ok = ReadArchiveBytes(archive, at, block.data(), record.compressedSize) && BlockAgrees(bytes, record);
            if (ok) {
                // One more byte keeps data() valid for an empty member.
                out.resize(record.size ? record.size : 1);
                ok = LzDecode(bytes, record.compressedSize, out.data()) == record.size;
                out.resize(record.size);
            }
        }
    } catch (const std::bad_alloc&) {
        // An exception can arrive before ok was ever assigned, so it is set here.
        ok = false;
    }
    if (!ok) out.clear();
    return ok ? 0 : -1;
}
