// The compressor for archive members: writes the LZ coding that LzDecode reads (archive_decode.h),
// one CompressedBlock per member.
//
// Levels run from LzFastestLevel to LzBestLevel. Every level finds matches through hash chains of
// 4-byte prefixes; higher levels follow the chains further, the middle ones defer a match by one
// or two bytes when the next position saves more (lazy matching), and the best level chooses the
// cheapest coding of the whole block over every match it found (an optimal parse by shortest
// path). The coding has no entropy stage, so what a match costs is exact: escape and code bytes,
// one more length byte from 36 bytes on, and a 1-, 2- or 3-byte distance; a literal costs one
// byte, two when it is the escape byte. The escape byte is chosen per block as the byte value the
// chosen literals use least, so escaped literals are as rare as the data allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int LzFastestLevel = 1;
constexpr int LzBestLevel = 9;
constexpr int LzDefaultLevel = 6;

struct LzCompressOptions {
    int level = LzDefaultLevel;  // clamped to LzFastestLevel..LzBestLevel
    int escape = -1;             // 0 to 255 forces that escape byte; anything else chooses one
};

// The CompressedBlock for `size` bytes at `data`. Sizes above 4 GiB - 1 cannot be described by
// the block's header: the result is then empty.
std::vector<uint8_t> LzCompressBlock(const uint8_t* data, size_t size, const LzCompressOptions& options = {});

// The most bytes a block for `size` input bytes can take: every byte an escaped literal.
inline uint64_t LzCompressBound(uint64_t size) { return 9 + 2 * size; }
