// The constants of the resource archive format, shared by the reader (archive/) and by every tool
// that writes archives for the game. Changing any value here makes every existing archive
// unreadable, so they are fixed for good.
#pragma once

#include <cstdint>

namespace archive_format {

constexpr uint16_t Magic = 0x5844;
constexpr uint16_t NewestVersion = 4;
constexpr uint16_t FirstCompressingVersion = 2;  // compressed-size field and LZ members from here on
constexpr uint16_t FirstCodePageVersion = 4;     // header carries the names' code page from here on

constexpr uint32_t HeaderSize = 24;          // versions 0 to 3
constexpr uint32_t HeaderSizeWithCodePage = 28;  // version 4
constexpr uint32_t FileRecordSizeOld = 40;   // versions 0 and 1
constexpr uint32_t FileRecordSize = 44;      // versions 2 to 4
constexpr uint32_t DirectoryRecordSize = 16;
constexpr uint32_t NameRecordHeaderSize = 4;  // unit count and byte sum before the key name

constexpr uint32_t DirectoryAttribute = 0x10;  // the Windows directory attribute bit
constexpr uint32_t NotCompressed = 0xFFFFFFFFu;  // compressed-size field of a stored member
constexpr uint32_t NoParent = 0xFFFFFFFFu;       // parent field of the root's directory record

// The longest key name a search key holds, zero padding included; a component needs at least one
// padding byte, so its own bytes number at most SearchKeyBytes - 1.
constexpr uint32_t SearchKeyBytes = 1024;

// Compressed blocks: decompressed size (4), whole block size (4), escape byte (1), coded stream.
constexpr uint32_t BlockHeaderSize = 9;
constexpr uint32_t ShortestMatch = 4;
constexpr uint32_t LongestMatch = 8195;  // 31 | 255 << 5, plus 4
// The most output one coded byte can stand for: escape, code, length byte and one distance byte
// give LongestMatch bytes. A block whose header claims more is malformed before anything is
// allocated for it.
constexpr uint32_t BestCodedRatioBytes = 4;

// Scrambling. Without a key string the twelve base bytes are all ScrambleFiller; each then goes
// through the transform of its position: complement (if set), then rotate left by `rotate` bits,
// then XOR with `mask`. Every transform is invertible.
constexpr uint8_t ScrambleFiller = 0x5A;
// Older archives that do not open under the primary key are tried with twelve of this byte,
// used without any transform.
constexpr uint8_t ScrambleFallback = 0xA7;

struct KeyTransform {
    bool complement;
    uint8_t rotate;  // 0 to 7
    uint8_t mask;
};
constexpr KeyTransform ScrambleTransforms[12] = {
    {true, 0, 0x00},  {false, 3, 0x00}, {false, 0, 0x6C}, {true, 5, 0x00},
    {false, 1, 0x93}, {true, 0, 0x2E},  {false, 6, 0x00}, {true, 2, 0xB1},
    {false, 4, 0x47}, {true, 7, 0x00},  {false, 0, 0xD8}, {true, 3, 0x15},
};

// Integrity marks of archives the archive tool writes, where the reader never looks. A file's third
// file time holds the CRC-32 (checksum.h) of the member's stored bytes, de-scrambled (its data,
// or its CompressedBlock), in the low 32 bits and ChecksumMark in the high 32 bits: a Windows
// file time is a signed 64-bit count, so no real time has the top bit set and the mark cannot be
// taken for one. After the table block, the file's last 8 bytes (scrambled like all others) are
// ChecksumMark and the CRC-32 of every byte before them, de-scrambled: header, data and tables
// alike, so a damaged byte is found wherever it is, even one that hides the member marks.
constexpr uint32_t ChecksumMark = 0xC3C5A5E1u;
constexpr uint32_t ClosingChecksumSize = 8;

// Code pages named in version 4 headers.
constexpr uint32_t CodePageShiftJis = 932;
constexpr uint32_t CodePageGbk = 936;
constexpr uint32_t CodePageKorean = 949;
constexpr uint32_t CodePageBig5 = 950;

}  // namespace archive_format
