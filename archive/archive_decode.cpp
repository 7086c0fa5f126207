#include "archive/archive_decode.h"

#include <cstring>

#include "archive/archive_constants.h"

namespace {

uint8_t Transform(uint8_t byte, const archive_format::KeyTransform& t) {
    if (t.complement) byte = static_cast<uint8_t>(~byte);
    if (t.rotate != 0) byte = static_cast<uint8_t>(byte << t.rotate | byte >> (8 - t.rotate));
    return static_cast<uint8_t>(byte ^ t.mask);
}

}  // namespace

ScrambleKey DeriveScrambleKey(const char* keyString) {
    ScrambleKey key;
    size_t length = keyString ? strlen(keyString) : 0;
    for (int i = 0; i < 12; ++i) {
        uint8_t base = length == 0 ? archive_format::ScrambleFiller
                                   : static_cast<uint8_t>(keyString[static_cast<size_t>(i) % length]);
        key.bytes[i] = Transform(base, archive_format::ScrambleTransforms[i]);
    }
    return key;
}

ScrambleKey FallbackScrambleKey() {
    ScrambleKey key;
    memset(key.bytes, archive_format::ScrambleFallback, sizeof key.bytes);
    return key;
}

void ScrambleBytes(uint8_t* bytes, size_t count, uint64_t offset, const ScrambleKey& key) {
    size_t i = 0;
    size_t phase = static_cast<size_t>(offset % 12);
    for (; i < count && phase != 0; ++i, phase = (phase + 1) % 12) bytes[i] ^= key.bytes[phase];
    // From a key boundary on, whole 12-byte blocks go three words at a time. memcpy keeps the
    // word access legal at any alignment and compiles to plain loads and stores.
    uint32_t words[3];
    memcpy(words, key.bytes, sizeof words);
    for (; count - i >= 12; i += 12) {
        uint32_t block[3];
        memcpy(block, bytes + i, sizeof block);
        block[0] ^= words[0];
        block[1] ^= words[1];
        block[2] ^= words[2];
        memcpy(bytes + i, block, sizeof block);
    }
    for (size_t k = 0; i < count; ++i, ++k) bytes[i] ^= key.bytes[k];
}

int64_t LzDecode(const uint8_t* block, size_t blockSize, uint8_t* destination) {
    using namespace archive_format;
    if (block == nullptr || blockSize < BlockHeaderSize) return -1;
    const uint64_t outSize = LoadLe32(block);
    const uint64_t blockLength = LoadLe32(block + 4);
    if (blockLength < BlockHeaderSize || blockLength > blockSize) return -1;
    const uint64_t codedSize = blockLength - BlockHeaderSize;
    // The header alone would size an allocation of up to 4 GiB: refuse what no stream of this
    // length can produce before the caller allocates anything.
    if (outSize * BestCodedRatioBytes > codedSize * LongestMatch) return -1;
    if (destination == nullptr) return static_cast<int64_t>(outSize);

    const uint8_t escape = block[8];
    const uint8_t* in = block + BlockHeaderSize;
    const uint8_t* const inEnd = in + codedSize;
    uint64_t out = 0;
    while (in < inEnd) {
        if (*in != escape) {
            if (out == outSize) return -1;
            destination[out++] = *in++;
            continue;
        }
        if (inEnd - in < 2) return -1;
        uint8_t c = in[1];
        in += 2;
        if (c == escape) {
            if (out == outSize) return -1;
            destination[out++] = escape;
            continue;
        }
        const uint32_t code = c > escape ? c - 1u : c;
        uint64_t length = code >> 3;
        if (code & 4) {
            if (in == inEnd) return -1;
            length |= static_cast<uint64_t>(*in++) << 5;
        }
        length += ShortestMatch;
        const uint32_t width = (code & 3) + 1;
        if (width == 4 || inEnd - in < static_cast<ptrdiff_t>(width)) return -1;
        uint64_t distance = 0;
        for (uint32_t k = 0; k < width; ++k) distance |= static_cast<uint64_t>(in[k]) << (8 * k);
        in += width;
        distance += 1;
        if (distance > out || length > outSize - out) return -1;
        // Overlapping matches repeat the last `distance` bytes; copying in chunks that double
        // each time keeps every copy free of overlap, so each is a plain block copy.
        uint8_t* to = destination + out;
        uint64_t span = distance;
        uint64_t left = length;
        while (left > 0) {
            uint64_t n = left < span ? left : span;
            memcpy(to, to - span, static_cast<size_t>(n));
            to += n;
            left -= n;
            span *= 2;
        }
        out += length;
    }
    return out == outSize ? static_cast<int64_t>(outSize) : -1;
}
