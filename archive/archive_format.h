// Resource archives: one file packing a folder tree. Every byte of the file is scrambled by its
// offset (archive_decode.h); the layout below is what de-scrambling gives.
//
// Header at offset 0 (little-endian), 24 bytes, 28 in version 4:
//   0  2  magic 0x5844          2  2  version, 0 to 4
//   4  4  table block size      8  4  data area's file offset (member positions count from it)
//  12  4  table block's file offset
//  16  4  file table's offset in the table block
//  20  4  directory table's offset in the table block
//  24  4  version 4: code page of the names (932, 936, 949, 950; anything else: unspecified)
// Table block, read whole. The name table starts at its start; name offsets count from there.
//   NameRecord:  u16 n (key length in 4-byte units), u16 byte sum of the key, 4n bytes key name
//                (ASCII upper-cased, zero padded, at least one zero), then a copy of the name.
//   FileRecord (40 bytes, 44 from version 2): u32 name offset, u32 attributes (0x10 directory),
//                three 8-byte file times, u32 data position (a directory: its directory record's
//                offset in the directory table), u32 size, [u32 compressed size, or 0xFFFFFFFF]
//   DirectoryRecord (16 bytes; the root's first): u32 unused, u32 parent (root 0xFFFFFFFF),
//                u32 entry count, u32 file-table offset of the first of its consecutive entries.
//
// A table the reader cannot walk safely (any record, name or directory outside the block, or a
// directory reached twice, as a cycle would be) refuses the whole archive when it is opened: an
// archive is handed to the game whole, and one whose tables are broken cannot be trusted to
// name its members. Member data is only checked when that member is opened, and a bad member
// fails its own open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_constants.h"
#include "archive/archive_decode.h"
#include "archive/archive_file.h"
#include "archive/code_page.h"
#include "archive/resource_log.h"

struct ArchiveHeader {
    uint16_t magic = 0;
    uint16_t version = 0;
    uint32_t tableSize = 0;
    uint32_t dataOffset = 0;
    uint32_t tableOffset = 0;
    uint32_t fileTableOffset = 0;
    uint32_t directoryTableOffset = 0;
    uint32_t codePage = 0;  // 0 before version 4
};

// One file or directory entry, read out of the table block.
struct FileRecord {
    uint32_t nameOffset = 0;
    uint32_t attributes = 0;
    uint32_t dataPosition = 0;  // a directory: its DirectoryRecord's offset
    uint32_t size = 0;
    uint32_t compressedSize = archive_format::NotCompressed;  // always so before version 2
    bool IsDirectory() const { return (attributes & archive_format::DirectoryAttribute) != 0; }
    bool IsCompressed() const { return compressedSize != archive_format::NotCompressed; }
};

struct ArchiveState {
    ArchiveHeader header;
    CodePageKind codePage = CodePageKind::Unspecified;
    std::unique_ptr<ArchiveFile> file;  // stream mode
    uint8_t* image = nullptr;           // memory-image mode: the caller's bytes, de-scrambled
    std::unique_ptr<uint8_t[]> tableCopy;  // stream mode: the table block
    const uint8_t* tables = nullptr;    // the table block, in tableCopy or in the image
    uint32_t rootDirectory = 0;         // offset of the root's record in the directory table
    ScrambleKey key{};
    bool memoryImage = false;
    bool imageBelongsToCaller = false;
    uint32_t imageSize = 0;
    bool open = false;

    ArchiveState() = default;
    ~ArchiveState();
    ArchiveState(const ArchiveState&) = delete;
    ArchiveState& operator=(const ArchiveState&) = delete;
};

// Why OpenArchiveFile refused a file. Everything but NoFile means a file is there that should
// have been an archive, which a player wants to hear about: the game then runs without it.
enum class ArchiveRefusal : uint8_t {
    None,          // it opened (or the state was already in use)
    NoFile,        // nothing of that name
    NotAFile,      // a folder, a device or a pipe
    CannotRead,    // the system would not open or read it
    Empty,
    TooShort,      // shorter than an archive header
    NotAnArchive,  // its first bytes are no archive header
    NewerVersion,  // a format version this reader does not know
    CutShort,      // its tables would lie past its end
    BrokenTables,  // its tables cannot be walked
    NoMemory,
};
// A few words for the player, such as "it is empty"; never null.
const char* DescribeArchiveRefusal(ArchiveRefusal why);

// Opens an archive file in stream mode: header and tables are read once and kept, member data is
// read when asked for. 0, or -1 (state left cleared) when the state is in use, the file is
// missing, neither key gives the magic, the version is above 4, or header or tables are broken;
// `why`, when given, then says which.
int OpenArchiveFile(ArchiveState& state, const char* path, const char* keyString,
                    const ResourceLog& log = {}, ArchiveRefusal* why = nullptr);
// Releases the file and the tables, or gives a memory image back to its owner scrambled again,
// byte for byte as it was handed in. Then clears the state; a cleared state closes as a no-op.
int CloseArchive(ArchiveState& state);

// Opens an archive held whole in memory: de-scrambles `image` in place and uses its tables
// where they lie. The caller keeps the image in place until CloseArchive. -1 when the state is in
// use or the image is no archive; the image is then exactly as it was handed in.
int OpenMemoryArchive(ArchiveState& state, uint8_t* image, size_t imageSize, const char* keyString);

struct MemberData {
    uint32_t position = 0;    // from the image's start
    uint32_t size = 0;        // decompressed size
    uint32_t storedSize = 0;  // bytes at `position`: a CompressedBlock when compressed
    bool compressed = false;
};
// Where a member of a memory-image archive lies. 0, or -1 when the path finds no file or the
// member's bytes do not lie inside the image.
int FindMemberData(const ArchiveState& state, const char* path, MemberData& data);
// The image's start in memory-image mode; null otherwise.
uint8_t* ArchiveImage(const ArchiveState& state);

enum class ImageMemberRead { Ok, Outside, HeaderDisagrees, Malformed };
// A member of a memory-image archive, whole, in `out` (sized to it): its stored bytes, or its
// compressed block decoded once the block's header is known to agree with the record, so nothing
// is sized from a number the record and the block do not both give. On failure `out` is empty:
// Outside when its bytes do not lie in the image (or the archive is no memory image),
// HeaderDisagrees, or Malformed when the block does not decode to its size.
ImageMemberRead ReadImageMember(const ArchiveState& state, const FileRecord& record, std::vector<uint8_t>& out);

struct SearchKey {
    uint8_t name[archive_format::SearchKeyBytes];
    uint16_t sum = 0;
    uint16_t units = 0;
};
// The key of the text's first component (up to a zero byte, '\\' or '/'; a separator is never
// looked for in the byte after a double-byte lead, and a lead byte right before the end stays a
// byte of its own). `consumed` is the bytes the component took. False when the component does
// not fit a key (more than 1023 bytes).
bool MakeSearchKey(CodePageKind kind, const char* text, SearchKey& key, size_t& consumed);

// Looks a member path up (components separated by '\\' or '/'). False when the path names no
// file: a missing entry, a directory, or a file used as a directory.
bool FindFileRecord(const ArchiveState& state, const char* path, FileRecord& record);

// Calls `visit` for every file in the archive with its path ('\\' between components, key
// names). Used by tools and fuzzing to reach every member. False when the tables are broken.
bool ForEachFile(const ArchiveState& state, void (*visit)(void* user, const char* path), void* user);

// One entry of an archive as tools show it.
struct ArchiveEntry {
    std::string path;  // components joined by '/', each the name's stored copy (or its key name
                       // when the copy does not end inside the table block)
    FileRecord record;
    uint64_t creationTime = 0, thirdTime = 0, lastWriteTime = 0;
    uint64_t recordOffset = 0;  // of the FileRecord, from the table block's start
};
// Every file and directory, each directory before its contents, entries in record order. False
// when the tables are broken.
bool ListArchive(const ArchiveState& state, std::vector<ArchiveEntry>& entries);

// The absolute file (or image) offset of a member's first data byte; 64-bit, the sum of two
// 32-bit fields.
inline uint64_t MemberDataOffset(const ArchiveState& state, const FileRecord& record) {
    return static_cast<uint64_t>(state.header.dataOffset) + record.dataPosition;
}
