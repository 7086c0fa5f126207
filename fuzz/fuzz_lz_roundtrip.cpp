// Compress, then decode: any bytes at any level and with any escape byte come back exactly,
// through the vector decoder and the portable one; a block cut by one byte is refused; and
// scrambling in vectors equals scrambling in words.
//   byte 0: level (mod 9, plus 1); byte 1: escape choice (odd: force byte 2), and with bit 1 set
//   the data is stretched (past 64 KiB for the hash-chain levels); the rest: data.
// Stretched data is the fuzzer's bytes again and again, one byte changed in each copy: longer than
// the small windows of the hash-chain levels, so their rings wrap and their far lookups find the
// copies, and full of long repeats with near and far sources, where the tree levels stop comparing
// at their nice length and skip positions in their parse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/archive_decode.h"
#include "archive/lz_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    LzCompressOptions options;
    options.level = LzFastestLevel + data[0] % LzBestLevel;
    if (data[1] & 1) options.escape = data[2];
    const uint8_t* input = data + 3;
    size_t length = size - 3;
    std::vector<uint8_t> stretched;
    if ((data[1] & 2) && length > 0) {
        // Past the chain levels' 64 KiB ring; the tree levels' paths need only long repeats, and
        // are kept shorter so that each run stays quick under the sanitizers.
        const size_t stretch = options.level < LzBestLevel - 1 ? 70000 : 16384;
        for (size_t copy = 0; stretched.size() < stretch; ++copy) {
            stretched.insert(stretched.end(), input, input + length);
            stretched[stretched.size() - 1 - copy * 7 % length] ^= static_cast<uint8_t>(copy | 1);
        }
        input = stretched.data();
        length = stretched.size();
    }

    std::vector<uint8_t> block = LzCompressBlock(input, length, options);
    if (block.size() < 9 || block.size() > LzCompressBound(length)) abort();
    if (options.escape >= 0 && block[8] != options.escape) abort();
    // Exact-size heap buffers, so any write past the decompressed size is caught.
    std::unique_ptr<uint8_t[]> out(new uint8_t[length ? length : 1]);
    std::unique_ptr<uint8_t[]> scalar(new uint8_t[length ? length : 1]);
    if (LzDecode(block.data(), block.size(), out.get()) != static_cast<int64_t>(length)) abort();
    if (LzDecodeScalar(block.data(), block.size(), scalar.get()) != static_cast<int64_t>(length)) abort();
    if (length && (memcmp(out.get(), input, length) != 0 || memcmp(scalar.get(), input, length) != 0)) abort();
    if (length) {
        std::vector<uint8_t> cut(block.begin(), block.end() - 1);
        const uint32_t shorter = static_cast<uint32_t>(cut.size());
        for (int i = 0; i < 4; ++i) cut[4 + i] = static_cast<uint8_t>(shorter >> (8 * i));
        if (LzDecode(cut.data(), cut.size(), out.get()) != -1) abort();
        if (LzDecodeScalar(cut.data(), cut.size(), scalar.get()) != -1) abort();
    }

    std::vector<uint8_t> vector(input, input + length), words = vector;
    const ScrambleKey key = DeriveScrambleKey(nullptr);
    ScrambleBytes(vector.data(), vector.size(), data[0] | data[1] << 8, key);
    ScrambleBytesScalar(words.data(), words.size(), data[0] | data[1] << 8, key);
    if (vector != words) abort();
    return 0;
}
