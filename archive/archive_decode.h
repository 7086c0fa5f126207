// The two transforms of archive bytes: scrambling by file offset with a 12-byte key, and the LZ
// coding of compressed members. Plain functions; nothing here keeps state.
//
// CompressedBlock layout (little-endian):
//   0  4  decompressed size
//   4  4  compressed size: the whole block, these 9 header bytes included
//   8  1  escape byte
//   9  .. coded stream (compressed size - 9 bytes)
// In the stream a byte other than the escape is a literal; escape + escape is a literal escape;
// escape + c starts a match with code c (less one when c is above the escape): length bits 3-7,
// bit 2 "one more length byte follows" (its value shifted left by 5 is ORed in), plus 4;
// bits 0-1 the width of the distance field that follows (1, 2 or 3 bytes), distance = field + 1.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScrambleKey {
    uint8_t bytes[12];
};

// The primary key: from a key string of 1 to 12 bytes (repeated to fill twelve; a longer one
// gives its first twelve), or from the format's filler when `keyString` is null or empty.
ScrambleKey DeriveScrambleKey(const char* keyString);
// The key older archives are tried with when the primary one does not give the magic.
ScrambleKey FallbackScrambleKey();

// XORs `count` bytes in place, byte i with key byte ((offset + i) mod 12), where `offset` is the
// position of the first byte in the archive file. Applying it twice restores the bytes.
void ScrambleBytes(uint8_t* bytes, size_t count, uint64_t offset, const ScrambleKey& key);

// Decodes the CompressedBlock at `block`, of which `blockSize` bytes may be read.
// Without a destination only the header is checked and the decompressed size returned.
// With one, it must hold the decompressed size; the whole block is decoded into it.
// Returns the decompressed size, or -1 when the block is malformed: shorter than its header or
// than its own compressed size, compressed size below 9, a decompressed size no coded stream of
// that length can reach, a truncated or undefined code, a distance before the output's start, a
// stream that runs past the decompressed size or ends before reaching it. After -1 the
// destination holds no meaningful bytes.
int64_t LzDecode(const uint8_t* block, size_t blockSize, uint8_t* destination);
// The same decoder without vector instructions, byte by byte: LzDecode uses it where no vector
// unit is available, and tests and fuzzing hold every decoder to its results.
int64_t LzDecodeScalar(const uint8_t* block, size_t blockSize, uint8_t* destination);

// How the vector decoders find the escape byte that ends a run of literals. All give the same
// results as the portable decoder; they differ only in speed, which depends on the machine.
enum class LiteralScan {
    Portable,  // byte by byte (LzDecodeScalar)
    Sse2,      // 16 bytes, then 64 per test
    Memchr,    // 16 bytes with SSE2, then the C library's memchr and memcpy
    Avx2,      // 16 bytes, then 128 per test with AVX2; only where the processor has it
};
// Whether this build and this processor can run `scan`.
bool IsLiteralScanAvailable(LiteralScan scan);
// The scan LzDecode uses on this machine.
LiteralScan ChosenLiteralScan();
// LzDecode with the given scan; one that is not available falls back to the portable decoder.
int64_t LzDecodeWith(LiteralScan scan, const uint8_t* block, size_t blockSize, uint8_t* destination);
// The same for scrambling: a portable loop of 32-bit words.
void ScrambleBytesScalar(uint8_t* bytes, size_t count, uint64_t offset, const ScrambleKey& key);

inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadLe64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadLe32(p)) | static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}
inline uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
