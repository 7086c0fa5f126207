#include "archive/archive_decode.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

void ScrambleBytesScalar(uint8_t* bytes, size_t count, uint64_t offset, const ScrambleKey& key) {
    size_t i = 0;
    size_t phase = static_cast<size_t>(offset % 12);
    for (; i < count && phase != 0; ++i, phase = (phase + 1) % 12) bytes[i] ^= key.bytes[phase];
    // From a key boundary on, whole 12-byte blocks go three words at a time. memcpy keeps the
    // word access legal at any alignment and compiles to plain loads and stores; byte order changes
    // nothing, as key and bytes are both loaded the same way and XOR works byte by byte.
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

namespace {

// The header's checks, shared by both decoders. False when the block is malformed.
bool ReadBlockHeader(const uint8_t* block, size_t blockSize, uint64_t& outSize, uint64_t& codedSize) {
    using namespace archive_format;
    if (block == nullptr || blockSize < BlockHeaderSize) return false;
    outSize = LoadLe32(block);
    const uint64_t blockLength = LoadLe32(block + 4);
    if (blockLength < BlockHeaderSize || blockLength > blockSize) return false;
    codedSize = blockLength - BlockHeaderSize;
    // The header alone would size an allocation of up to 4 GiB: refuse what no stream of this
    // length can produce before the caller allocates anything.
    return outSize * BestCodedRatioBytes <= codedSize * LongestMatch;
}

// Copies a match of `length` bytes from `distance` bytes back. Overlapping matches repeat the
// last `distance` bytes; copying in chunks that double each time keeps every copy free of
// overlap, so each is a plain block copy.
inline void CopyMatch(uint8_t* to, uint64_t distance, uint64_t length) {
    uint64_t span = distance;
    while (length > 0) {
        const uint64_t n = length < span ? length : span;
        memcpy(to, to - span, static_cast<size_t>(n));
        to += n;
        length -= n;
        span *= 2;
    }
}

// Copies the literals from `in` up to the next escape byte (or the stream's end) in one go.
// False when they would not fit the output.
inline bool CopyLiteralRun(const uint8_t*& in, const uint8_t* inEnd, uint8_t escape, uint8_t* destination,
                           uint64_t& out, uint64_t outSize) {
    const void* found = memchr(in, escape, static_cast<size_t>(inEnd - in));
    const size_t run = static_cast<size_t>((found ? static_cast<const uint8_t*>(found) : inEnd) - in);
    if (run > outSize - out) return false;
    memcpy(destination + out, in, run);
    in += run;
    out += run;
    return true;
}

// Decodes the coded stream byte by byte: literal runs are found with memchr and copied whole.
int64_t DecodeStream(const uint8_t* in, const uint8_t* const inEnd, const uint8_t escape, uint8_t* const destination,
                     const uint64_t outSize) {
    using namespace archive_format;
    uint64_t out = 0;
    while (in < inEnd) {
        if (*in != escape) {
            if (!CopyLiteralRun(in, inEnd, escape, destination, out, outSize)) return -1;
            continue;
        }
        // `in` is at an escape byte.
        if (inEnd - in < 2) return -1;
        const uint8_t c = in[1];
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
        uint64_t distance = in[0];
        if (width >= 2) distance |= static_cast<uint64_t>(in[1]) << 8;
        if (width == 3) distance |= static_cast<uint64_t>(in[2]) << 16;
        in += width;
        distance += 1;
        if (distance > out || length > outSize - out) return -1;
        uint8_t* to = destination + out;
        out += length;
        CopyMatch(to, distance, length);
    }
    return out == outSize ? static_cast<int64_t>(outSize) : -1;
}

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline uint32_t EscapeMask(__m128i bytes, __m128i escapes) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escapes)));
}

// For a match distance d below 16: the smallest multiple of d that is at least 16. Once the
// first sixteen bytes of such a match are written, the bytes that far back repeat the same
// pattern and lie wholly in what is written, so the rest copies sixteen bytes at a time.
constexpr uint8_t PatternStride[16] = {16, 16, 16, 18, 16, 20, 18, 21, 16, 18, 20, 22, 24, 26, 28, 30};
// The same for 4 and 8 bytes, for the distances below 4 and 8.
constexpr uint8_t PatternStride4[4] = {4, 4, 4, 6};
constexpr uint8_t PatternStride8[8] = {8, 8, 8, 9, 8, 10, 12, 14};
inline void Copy4(uint8_t* to, const uint8_t* from) { memcpy(to, from, 4); }
inline void Copy8(uint8_t* to, const uint8_t* from) { memcpy(to, from, 8); }

// How a literal run is found and copied while `room` (the smaller of the input and output left)
// is at least Probe bytes: the first Probe bytes are loaded, stored to the output straight away
// and compared with the escape. Each scan then leaves `in` at the next escape and returns
// Escape, or copies on and returns Again (the decoder looks at `in` afresh), or Refused when
// the run does not fit the output. Stores past the run's end touch only output bytes that
// later tokens write again, within the room checked.
enum class ScanEnd { Escape, Again, Refused };

// The first sixteen bytes of a run, which every scan starts with: loaded, stored to the output
// straight away and compared with the escape. True with `in` and `out` moved up to the escape
// when it is among them; otherwise both move past all sixteen.
inline bool ProbeLiterals(const uint8_t*& in, uint8_t escape, uint8_t* destination, uint64_t& out) {
    const __m128i bytes = Load16(in);
    Store16(destination + out, bytes);
    const uint32_t mask = EscapeMask(bytes, _mm_set1_epi8(static_cast<char>(escape)));
    const unsigned literals = mask != 0 ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
    in += literals;
    out += literals;
    return mask != 0;
}

// Past its first sixteen bytes a run goes on 64 bytes per mask test (four SSE2 compares ORed;
// the 64-bit mask is built only when it is non-zero).
struct Sse2Scan {
    static constexpr uint64_t Probe = 16;
    static ScanEnd Literals(const uint8_t*& in, const uint8_t*, uint8_t escape, uint8_t* destination, uint64_t& out,
                            uint64_t, uint64_t room) {
        if (ProbeLiterals(in, escape, destination, out)) return ScanEnd::Escape;
        room -= 16;
        const __m128i escapes = _mm_set1_epi8(static_cast<char>(escape));
        while (room >= 64) {
            const __m128i b0 = Load16(in), b1 = Load16(in + 16), b2 = Load16(in + 32), b3 = Load16(in + 48);
            uint8_t* to = destination + out;
            Store16(to, b0);
            Store16(to + 16, b1);
            Store16(to + 32, b2);
            Store16(to + 48, b3);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b0, escapes), _mm_cmpeq_epi8(b1, escapes)),
                                             _mm_or_si128(_mm_cmpeq_epi8(b2, escapes), _mm_cmpeq_epi8(b3, escapes)));
            if (_mm_movemask_epi8(any) != 0) {
                const uint64_t wide = EscapeMask(b0, escapes) | uint64_t{EscapeMask(b1, escapes)} << 16 |
                                      uint64_t{EscapeMask(b2, escapes)} << 32 | uint64_t{EscapeMask(b3, escapes)} << 48;
                const unsigned literals = static_cast<unsigned>(__builtin_ctzll(wide));
                in += literals;
                out += literals;
                return ScanEnd::Escape;
            }
            in += 64;
            out += 64;
            room -= 64;
        }
        return ScanEnd::Again;  // fewer than 64 bytes left: sixteen at a time again
    }
};

// Short runs end within the SSE2 probe; a longer one is finished by memchr and memcpy, which
// the C library runs with the widest vectors the machine has.
struct MemchrScan {
    static constexpr uint64_t Probe = 16;
    static ScanEnd Literals(const uint8_t*& in, const uint8_t* inEnd, uint8_t escape, uint8_t* destination,
                            uint64_t& out, uint64_t outSize, uint64_t) {
        if (ProbeLiterals(in, escape, destination, out)) return ScanEnd::Escape;
        return CopyLiteralRun(in, inEnd, escape, destination, out, outSize) ? ScanEnd::Again : ScanEnd::Refused;
    }
};

#define TUMBLERUN_AVX2 __attribute__((target("avx2")))
TUMBLERUN_AVX2 inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
TUMBLERUN_AVX2 inline void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
TUMBLERUN_AVX2 inline uint32_t EscapeMask32(__m256i bytes, __m256i escapes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, escapes)));
}

// Most literal runs are short (2.8 bytes on average in the best level's text and binary
// streams) and end within the SSE2 probe; a run that outlasts it goes on 128 bytes per mask test
// with AVX2.
struct Avx2Scan {
    static constexpr uint64_t Probe = 16;
    TUMBLERUN_AVX2 static ScanEnd Literals(const uint8_t*& in, const uint8_t*, uint8_t escape, uint8_t* destination,
                                           uint64_t& out, uint64_t, uint64_t room) {
        if (ProbeLiterals(in, escape, destination, out)) return ScanEnd::Escape;
        room -= 16;
        const __m256i escapes = _mm256_set1_epi8(static_cast<char>(escape));
        while (room >= 128) {
            const __m256i b0 = Load32(in), b1 = Load32(in + 32), b2 = Load32(in + 64), b3 = Load32(in + 96);
            uint8_t* to = destination + out;
            Store32(to, b0);
            Store32(to + 32, b1);
            Store32(to + 64, b2);
            Store32(to + 96, b3);
            const __m256i any =
                _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b0, escapes), _mm256_cmpeq_epi8(b1, escapes)),
                                _mm256_or_si256(_mm256_cmpeq_epi8(b2, escapes), _mm256_cmpeq_epi8(b3, escapes)));
            if (_mm256_movemask_epi8(any) != 0) {
                const uint64_t low = EscapeMask32(b0, escapes) | uint64_t{EscapeMask32(b1, escapes)} << 32;
                const unsigned literals =
                    low != 0 ? static_cast<unsigned>(__builtin_ctzll(low))
                             : 64 + static_cast<unsigned>(__builtin_ctzll(EscapeMask32(b2, escapes) |
                                                                          uint64_t{EscapeMask32(b3, escapes)} << 32));
                in += literals;
                out += literals;
                return ScanEnd::Escape;
            }
            in += 128;
            out += 128;
            room -= 128;
        }
        return ScanEnd::Again;  // fewer than 128 bytes left: sixteen at a time again
    }
};

// The vector decoder, over one of the literal scans above. A token is read with one unaligned
// 32-bit load for its distance while seven bytes of input remain, and matches are copied sixteen
// bytes at a time, also when they overlap. Stores that run past the current token only touch
// bytes of the destination that later tokens write again, and only while their room is checked;
// near the ends the byte-wise path takes over, with the same checks and the same answers as the
// portable decoder. Always inlined, so that each entry point below compiles it for its own
// instruction set.
template <class Scan>
__attribute__((always_inline)) inline int64_t DecodeStreamVector(const uint8_t* in, const uint8_t* const inEnd,
                                                                 const uint8_t escape, uint8_t* const destination,
                                                                 const uint64_t outSize) {
    using namespace archive_format;
    uint64_t out = 0;
    while (in < inEnd) {
        const uint64_t room = std::min<uint64_t>(static_cast<uint64_t>(inEnd - in), outSize - out);
        if (room >= Scan::Probe) {
            const ScanEnd end = Scan::Literals(in, inEnd, escape, destination, out, outSize, room);
            if (end == ScanEnd::Refused) return -1;
            if (end == ScanEnd::Again) continue;
        } else if (*in != escape) {
            if (!CopyLiteralRun(in, inEnd, escape, destination, out, outSize)) return -1;
            continue;
        }
        // `in` is at an escape byte.
        if (inEnd - in < 2) return -1;
        const uint8_t c = in[1];
        if (c == escape) {
            in += 2;
            if (out == outSize) return -1;
            destination[out++] = escape;
            continue;
        }
        const uint32_t code = c > escape ? c - 1u : c;
        uint64_t length, distance;
        if ((code & 3) == 3) return -1;
        if (inEnd - in >= 7) {
            // The distance field starts at most three bytes after the escape, so the 32-bit load
            // of it stays within the seven bytes of input that remain.
            const uint32_t extended = (code >> 2) & 1;
            length = (code >> 3) | (static_cast<uint64_t>(in[2] & -static_cast<uint8_t>(extended)) << 5);
            const uint8_t* field = in + 2 + extended;
            static constexpr uint32_t WidthMask[3] = {0xFF, 0xFFFF, 0xFFFFFF};
            distance = static_cast<uint64_t>(LoadLe32(field) & WidthMask[code & 3]) + 1;
            in = field + (code & 3) + 1;
        } else {
            in += 2;
            length = code >> 3;
            if (code & 4) {
                if (in == inEnd) return -1;
                length |= static_cast<uint64_t>(*in++) << 5;
            }
            const uint32_t width = (code & 3) + 1;
            if (inEnd - in < static_cast<ptrdiff_t>(width)) return -1;
            distance = in[0];
            if (width >= 2) distance |= static_cast<uint64_t>(in[1]) << 8;
            if (width == 3) distance |= static_cast<uint64_t>(in[2]) << 16;
            in += width;
            distance += 1;
        }
        length += ShortestMatch;
        if (distance > out || length > outSize - out) return -1;
        uint8_t* to = destination + out;
        const uint64_t start = out;
        out += length;
        // The last 16-byte store may run up to fifteen bytes past the match: room for that is
        // required.
        if (((length + 15) & ~uint64_t{15}) <= outSize - start) {
            if (distance >= 16) {
                // Each load reads only bytes already written.
                const uint8_t* from = to - distance;
                for (uint64_t k = 0; k < length; k += 16) Store16(to + k, Load16(from + k));
                continue;
            }
            if (outSize - start >= 16) {
                // The first sixteen bytes in copies of 4 and 8 bytes, each from a multiple of the
                // distance far enough back that it reads only bytes already written, then the rest
                // sixteen at a time the same way.
                const uint8_t* from = to - distance;
                if (distance >= 8) {
                    Copy8(to, from);
                } else if (distance >= 4) {
                    Copy4(to, from);
                    Copy4(to + 4, from + 4);
                } else {
                    for (unsigned k = 0; k < 4; ++k) to[k] = from[k];
                    Copy4(to + 4, to + 4 - PatternStride4[distance]);
                }
                Copy8(to + 8, to + 8 - (distance >= 8 ? distance : PatternStride8[distance]));
                const uint64_t stride = PatternStride[distance];
                for (uint64_t k = 16; k < length; k += 16) Store16(to + k, Load16(to + k - stride));
                continue;
            }
        }
        CopyMatch(to, distance, length);
    }
    return out == outSize ? static_cast<int64_t>(outSize) : -1;
}

int64_t DecodeStreamSse2(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* destination,
                         uint64_t outSize) {
    return DecodeStreamVector<Sse2Scan>(in, inEnd, escape, destination, outSize);
}
int64_t DecodeStreamMemchr(const uint8_t* in, const uint8_t* inEnd, uint8_t escape, uint8_t* destination,
                           uint64_t outSize) {
    return DecodeStreamVector<MemchrScan>(in, inEnd, escape, destination, outSize);
}
TUMBLERUN_AVX2 int64_t DecodeStreamAvx2(const uint8_t* in, const uint8_t* inEnd, uint8_t escape,
                                        uint8_t* destination, uint64_t outSize) {
    return DecodeStreamVector<Avx2Scan>(in, inEnd, escape, destination, outSize);
}
#undef TUMBLERUN_AVX2
#endif

int64_t Decode(LiteralScan scan, const uint8_t* block, size_t blockSize, uint8_t* destination) {
    uint64_t outSize = 0, codedSize = 0;
    if (!ReadBlockHeader(block, blockSize, outSize, codedSize)) return -1;
    if (destination == nullptr) return static_cast<int64_t>(outSize);
    const uint8_t* in = block + archive_format::BlockHeaderSize;
    const uint8_t* inEnd = in + codedSize;
    const uint8_t escape = block[8];
    if (!IsLiteralScanAvailable(scan)) scan = LiteralScan::Portable;
    switch (scan) {
#if defined(__SSE2__)
        case LiteralScan::Sse2: return DecodeStreamSse2(in, inEnd, escape, destination, outSize);
        case LiteralScan::Memchr: return DecodeStreamMemchr(in, inEnd, escape, destination, outSize);
        case LiteralScan::Avx2: return DecodeStreamAvx2(in, inEnd, escape, destination, outSize);
#endif
        default: return DecodeStream(in, inEnd, escape, destination, outSize);
    }
}

}  // namespace

bool IsLiteralScanAvailable(LiteralScan scan) {
    switch (scan) {
        case LiteralScan::Portable: return true;
#if defined(__SSE2__)
        case LiteralScan::Sse2:
        case LiteralScan::Memchr: return true;
        case LiteralScan::Avx2: return __builtin_cpu_supports("avx2");
#endif
        default: return false;
    }
}

LiteralScan ChosenLiteralScan() {
    // Measured side by side on the benchmark corpora (docs/performance.md): the AVX2 scan where
    // the processor has it, else SSE2. Handing long runs to memchr lost on the game's sounds.
    if (IsLiteralScanAvailable(LiteralScan::Avx2)) return LiteralScan::Avx2;
    if (IsLiteralScanAvailable(LiteralScan::Sse2)) return LiteralScan::Sse2;
    return LiteralScan::Portable;
}

int64_t LzDecodeScalar(const uint8_t* block, size_t blockSize, uint8_t* destination) {
    return Decode(LiteralScan::Portable, block, blockSize, destination);
}

int64_t LzDecodeWith(LiteralScan scan, const uint8_t* block, size_t blockSize, uint8_t* destination) {
    return Decode(scan, block, blockSize, destination);
}

int64_t LzDecode(const uint8_t* block, size_t blockSize, uint8_t* destination) {
    return Decode(ChosenLiteralScan(), block, blockSize, destination);
}

void ScrambleBytes(uint8_t* bytes, size_t count, uint64_t offset, const ScrambleKey& key) {
#if defined(__SSE2__)
    // Three 16-byte vectors hold the key four times over from the run's phase (48 bytes, a
    // multiple of both 12 and 16), so every block of 48 bytes is three loads, XORs and stores.
    if (count >= 48) {
        uint8_t pattern[48];
        const size_t phase = static_cast<size_t>(offset % 12);
        for (size_t k = 0; k < 48; ++k) pattern[k] = key.bytes[(phase + k) % 12];
        const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
        const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 16));
        const __m128i k2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 32));
        auto xorAt = [bytes](size_t at, __m128i k) {
            __m128i* p = reinterpret_cast<__m128i*>(bytes + at);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), k));
        };
        size_t i = 0;
        for (; count - i >= 96; i += 96) {
            xorAt(i, k0);
            xorAt(i + 16, k1);
            xorAt(i + 32, k2);
            xorAt(i + 48, k0);
            xorAt(i + 64, k1);
            xorAt(i + 80, k2);
        }
        for (; count - i >= 48; i += 48) {
            xorAt(i, k0);
            xorAt(i + 16, k1);
            xorAt(i + 32, k2);
        }
        ScrambleBytesScalar(bytes + i, count - i, offset + i, key);
        return;
    }
#endif
    ScrambleBytesScalar(bytes, count, offset, key);
}
