// The compressor for archive members: writes the LZ coding that LzDecode reads (archive_decode.h),
// one CompressedBlock per member.
//
// Levels run from LzFastestLevel to LzBestLevel. Levels 1 to 7 find matches through hash chains
// of 4-byte prefixes over a window of 64 KiB (256 KiB at level 7), plus, where the window is
// smaller than the block, the newest earlier position of each 8-byte prefix as far back as the
// format reaches (16 MiB): repeats far apart are found for one lookup more per search. Higher
// levels follow the chains further, and from level 5 a match is deferred by a byte when the next
// position saves more (lazy matching). Levels 8 and 9 find matches in binary trees of suffixes
// and choose the cheapest coding over every match found (an optimal parse by shortest path, in
// segments of 1 MiB). The coding has no entropy stage, so what a match costs is exact: escape and
// code bytes, one more length byte from 36 bytes on, and a 1-, 2- or 3-byte distance; a literal
// costs one byte, two when it is the escape byte. The escape byte is chosen per block as the byte
// value the chosen literals use least, so escaped literals are as rare as the data allows.
//
// The output depends only on the input, the level and the escape option: never on the machine,
// the thread or what was compressed before, so members can be compressed in any order, in parallel.
// Memory: levels 8 and 9 take 8 bytes per byte of window (the input's size rounded up to a power
// of two, at most 16 MiB) for the tree, 4 MiB for its head table and 10 MiB for the parse of a
// segment; the other levels under 3 MiB. Throws std::bad_alloc when that cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

constexpr int LzFastestLevel = 1;
constexpr int LzBestLevel = 9;
constexpr int LzDefaultLevel = 6;

struct LzCompressOptions {
    int level = LzDefaultLevel;  // clamped to LzFastestLevel..LzBestLevel
    int escape = -1;             // 0 to 255 forces that escape byte; anything else chooses one
    // Called on the compressing thread with the input bytes parsed so far, about every MiB of a
    // long block (not at its end); it never changes the output.
    std::function<void(size_t bytesDone)> progress = nullptr;
};

// The CompressedBlock for `size` bytes at `data`. Sizes above 4 GiB - 1 cannot be described by
// the block's header: the result is then empty.
std::vector<uint8_t> LzCompressBlock(const uint8_t* data, size_t size, const LzCompressOptions& options = {});

// The most bytes a block for `size` input bytes can take: every byte an escaped literal.
inline uint64_t LzCompressBound(uint64_t size) { return 9 + 2 * size; }
