// Scrambling and the LZ coding of archive members.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_constants.h"
#include "archive/archive_decode.h"
#include "archive/archive_writer.h"

namespace {

std::vector<uint8_t> Block(uint32_t outSize, uint8_t escape, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> block(9);
    uint32_t length = static_cast<uint32_t>(9 + stream.size());
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<uint8_t>(outSize >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    block[8] = escape;
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
}

std::string Decode(const std::vector<uint8_t>& block) {
    int64_t size = LzDecode(block.data(), block.size(), nullptr);
    if (size < 0) return "<malformed header>";
    std::string out(static_cast<size_t>(size), '\0');
    if (LzDecode(block.data(), block.size(), reinterpret_cast<uint8_t*>(out.data())) != size) return "<malformed>";
    return out;
}

TEST(LzDecode, WorkedExamples) {
    EXPECT_EQ(Decode(Block(11, 0x7E, {0x41, 0x42, 0x43, 0x7E, 0x10, 0x02, 0x7E, 0x7E, 0x58})), "ABCABCABC~X");
    // 0x11 is above the escape byte 0x05, so it stands for code 0x10.
    EXPECT_EQ(Decode(Block(10, 0x05, {0x41, 0x42, 0x43, 0x05, 0x11, 0x02, 0x58})), "ABCABCABCX");
}

TEST(LzDecode, OverlappingMatchesRepeatTheirDistance) {
    // Distance 1, length 10: code (10 - 4) << 3, one distance byte 0.
    EXPECT_EQ(Decode(Block(11, 0xFF, {'Z', 0xFF, 6 << 3, 0x00})), std::string(11, 'Z'));
    // Distance 3, the longest length: 31 | 255 << 5, plus 4 = 8195 bytes of a 3-byte pattern.
    std::vector<uint8_t> stream = {'a', 'b', 'c', 0xFF, 31 << 3 | 4, 255, 2};
    std::string expected;
    while (expected.size() < 3 + 8195) expected += "abc";
    expected.resize(3 + 8195);
    EXPECT_TRUE(Decode(Block(3 + 8195, 0xFF, stream)) == expected);
    // Two-byte distance field (selector 1): distance 0x0101 back over 257 literal bytes.
    std::vector<uint8_t> literals;
    for (int i = 0; i < 257; ++i) literals.push_back(static_cast<uint8_t>(i % 200));
    std::vector<uint8_t> wide = literals;
    // Length 300: 296 = 8 | 9 << 5, so code 8 << 3 | 4 | 1 and length byte 9.
    wide.insert(wide.end(), {0xFF, 8 << 3 | 4 | 1, 9, 0x00, 0x01});
    std::string got = Decode(Block(257 + 300, 0xFF, wide));
    ASSERT_EQ(got.size(), 557u);
    for (size_t i = 257; i < got.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(got[i]), literals[(i - 257) % 257]) << i;
}

TEST(LzDecode, EmptyBlockAndSizeOnly) {
    EXPECT_EQ(Decode(Block(0, 0x00, {})), "");
    // Without a destination only the header counts: the broken stream is never looked at.
    std::vector<uint8_t> block = Block(5, 0x7E, {0x7E});
    EXPECT_EQ(LzDecode(block.data(), block.size(), nullptr), 5);
}

TEST(LzDecode, MalformedBlocksAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    };
    std::vector<uint8_t> shortHeader = {11, 0, 0, 0, 18, 0, 0, 0};
    std::vector<uint8_t> belowNine = Block(0, 0x7E, {});
    belowNine[4] = 8;
    std::vector<uint8_t> pastBlock = Block(3, 0x7E, {'a', 'b', 'c'});
    pastBlock[4] = 13;  // claims one byte more than there is
    const Case cases[] = {
        {"shorter than a header", shortHeader},
        {"compressed size below 9", belowNine},
        {"compressed size past the block", pastBlock},
        {"stream ends before the size", Block(4, 0x7E, {'a', 'b', 'c'})},
        {"literal past the size", Block(2, 0x7E, {'a', 'b', 'c'})},
        {"escaped literal past the size", Block(1, 0x7E, {'a', 0x7E, 0x7E})},
        {"match past the size", Block(4, 0x7E, {'a', 0x7E, 0x00, 0x00})},
        {"distance before the start", Block(6, 0x7E, {'a', 'b', 0x7E, 0x00, 0x02})},
        {"match at the very start", Block(4, 0x7E, {0x7E, 0x00, 0x00})},
        {"escape at the end", Block(2, 0x7E, {'a', 0x7E})},
        {"length byte missing", Block(40, 0x7E, {'a', 0x7E, 0x04})},
        {"distance field cut short", Block(300, 0x7E, {'a', 'b', 0x7E, 0x01, 0x00})},
        {"undefined distance width", Block(5, 0x7E, {'a', 0x7E, 0x03, 0x00, 0x00, 0x00})},
        {"decompression bomb", Block(0xFFFFFFFFu, 0x7E, {'a', 0x7E, 0xFD, 0xFF, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t size = LzDecode(c.block.data(), c.block.size(), nullptr);
        if (size < 0) continue;  // refused at the header
        std::vector<uint8_t> out(static_cast<size_t>(size) + 16, 0xCD);
        EXPECT_EQ(LzDecode(c.block.data(), c.block.size(), out.data()), -1);
        for (size_t i = static_cast<size_t>(size); i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "wrote past the size";
    }
    // The best ratio the coding allows is still accepted: 8195 bytes from 4 coded bytes after a
    // literal (code 0xFC is written 0xFD, being above the escape).
    std::vector<uint8_t> best = Block(1 + 8195, 0x7E, {'a', 0x7E, 0xFD, 0xFF, 0x00});
    EXPECT_TRUE(Decode(best) == std::string(8196, 'a'));
}

// Literal runs of every length around the scans' widths (16, 32, 64, 128), each ended by the
// stream's end, an escaped literal, a match or a match reaching before the start, and declared one
// byte short, exact or one byte long: every scan gives the portable decoder's answer and bytes,
// and writes nothing past the declared size.
TEST(LzDecode, EveryLiteralScanAgreesWithThePortableDecoder) {
    const size_t runs[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 95, 127, 128, 129, 160, 255, 256, 300};
    const std::vector<std::vector<uint8_t>> tails = {
        {}, {0x7E, 0x7E}, {0x7E, 6 << 3, 0x00}, {0x7E, 6 << 3 | 1, 0xFF, 0x0F}, {0x7E, 20 << 3, 0x0F, 'x', 'y'}};
    const LiteralScan scans[] = {LiteralScan::Sse2, LiteralScan::Memchr, LiteralScan::Avx2};
    for (size_t run : runs) {
        for (size_t t = 0; t < tails.size(); ++t) {
            std::vector<uint8_t> stream;
            for (size_t i = 0; i < run; ++i) stream.push_back(static_cast<uint8_t>('a' + i % 26));
            stream.insert(stream.end(), tails[t].begin(), tails[t].end());
            // Every declared size from nothing to past what the stream can give: most are refused.
            for (size_t size = 0; size <= run + 60; ++size) {
                const std::vector<uint8_t> block = Block(static_cast<uint32_t>(size), 0x7E, stream);
                std::vector<uint8_t> want(size + 64, 0xCD);
                const int64_t expected = LzDecodeScalar(block.data(), block.size(), want.data());
                for (LiteralScan scan : scans) {
                    if (!IsLiteralScanAvailable(scan)) continue;
                    SCOPED_TRACE("run " + std::to_string(run) + " tail " + std::to_string(t) + " size " +
                                 std::to_string(size) + " scan " + std::to_string(static_cast<int>(scan)));
                    std::vector<uint8_t> got(want.size(), 0xCD);
                    ASSERT_EQ(LzDecodeWith(scan, block.data(), block.size(), got.data()), expected);
                    if (expected >= 0) {
                        ASSERT_EQ(got, want);
                    }
                    for (size_t i = size; i < got.size(); ++i) ASSERT_EQ(got[i], 0xCD) << "wrote past the size";
                }
            }
        }
    }
}

TEST(LzDecode, CompressorRoundTrips) {
    std::mt19937 random(1234);
    const size_t sizes[] = {0, 1, 4, 100, 5000, 70000};
    for (size_t size : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE("size " + std::to_string(size) + " kind " + std::to_string(kind));
            std::vector<uint8_t> data(size);
            for (size_t i = 0; i < size; ++i) {
                uint32_t r = random();
                data[i] = kind == 0 ? static_cast<uint8_t>(r) : kind == 1 ? static_cast<uint8_t>("abcab"[i % 5]) :
                                                                static_cast<uint8_t>(r % 3 ? data[i / 2] : r);
            }
            std::vector<uint8_t> block = LzCompressBlock(data.data(), data.size());
            ASSERT_EQ(LzDecode(block.data(), block.size(), nullptr), static_cast<int64_t>(size));
            std::vector<uint8_t> out(size + 1);
            ASSERT_EQ(LzDecode(block.data(), block.size(), out.data()), static_cast<int64_t>(size));
            out.pop_back();
            EXPECT_EQ(out, data);
        }
    }
}

TEST(Scramble, RunsEqualBytesOneAtATime) {
    const ScrambleKey keys[] = {DeriveScrambleKey(nullptr), FallbackScrambleKey(), DeriveScrambleKey("tumble")};
    for (const ScrambleKey& key : keys) {
        for (uint64_t offset : {0ull, 5ull, 11ull, 12ull, 4000000001ull}) {
            for (size_t length : {0u, 1u, 7u, 30u, 100u}) {
                SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length));
                std::vector<uint8_t> run(length), single(length), original(length);
                for (size_t i = 0; i < length; ++i) original[i] = run[i] = single[i] = static_cast<uint8_t>(i * 37 + 1);
                ScrambleBytes(run.data(), run.size(), offset, key);
                for (size_t i = 0; i < length; ++i) ScrambleBytes(&single[i], 1, offset + i, key);
                EXPECT_EQ(run, single);
                ScrambleBytes(run.data() , run.size(), offset, key);
                EXPECT_EQ(run, original);
            }
        }
    }
}

TEST(Scramble, KeysFollowTheFormatConstants) {
    const ScrambleKey primary = DeriveScrambleKey(nullptr);
    const ScrambleKey fallback = FallbackScrambleKey();
    EXPECT_NE(memcmp(primary.bytes, fallback.bytes, 12), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fallback.bytes[i], archive_format::ScrambleFallback);
    // A key string repeats from its start; an empty one is no key string.
    EXPECT_EQ(memcmp(DeriveScrambleKey("").bytes, primary.bytes, 12), 0);
    const ScrambleKey fromFive = DeriveScrambleKey("ABCDE");
    const ScrambleKey fromTwelve = DeriveScrambleKey("ABCDEABCDEAB");
    const ScrambleKey fromLonger = DeriveScrambleKey("ABCDEABCDEABXYZ");
    EXPECT_EQ(memcmp(fromFive.bytes, fromTwelve.bytes, 12), 0);
    EXPECT_EQ(memcmp(fromFive.bytes, fromLonger.bytes, 12), 0);
    // Every position's transform is invertible: the 255 distinct non-zero bases give 255 distinct
    // key bytes at each position.
    for (int position = 0; position < 12; ++position) {
        bool seen[256] = {};
        for (int base = 0; base < 256; ++base) {
            char text[2] = {static_cast<char>(base), 0};
            if (base == 0) continue;
            uint8_t byte = DeriveScrambleKey(text).bytes[position];
            EXPECT_FALSE(seen[byte]) << "position " << position;
            seen[byte] = true;
        }
    }
}

}  // namespace
