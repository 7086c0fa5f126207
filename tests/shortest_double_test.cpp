// The browser's trace writes doubles with ShortestDouble; the desktop's with std::to_chars. Both
// must give the same bytes, or traces would differ between the two.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "base/shortest_double.h"

namespace {

std::string ToChars(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

TEST(ShortestDouble, WritesWhatToCharsWrites) {
    // Values of the kind traces hold (positions, speeds, floats widened), and the edges of the
    // notations: ties between fixed and scientific, whole numbers past 2^53, subnormals.
    const double table[] = {0, 0.1, 0.2, 0.25, 1, 100, 207.30000000000004, -2.349999999999999,
                            0.30000000000000004, 1e-4, 1e-5, 1e-7, 1.5e-7, 123e-20, 1e15, 1e16, 1e17,
                            1e20, 1e21, 1e22, 123456789012345678.0, 5e-324, 1.7976931348623157e308,
                            static_cast<double>(-0.2199999988079071f), 12345.678};
    for (double value : table) {
        EXPECT_EQ(ShortestDouble(value), ToChars(value));
        EXPECT_EQ(ShortestDouble(-value), ToChars(-value));
    }
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 100000; ++i) {
        uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) {
            ASSERT_EQ(ShortestDouble(any), ToChars(any)) << bits;
        }
        const double ratio = static_cast<double>(random() % 100000) / static_cast<double>(1 + random() % 1000);
        ASSERT_EQ(ShortestDouble(ratio), ToChars(ratio));
        ASSERT_EQ(ShortestDouble(static_cast<float>(ratio)), ToChars(static_cast<float>(ratio)));
    }
}

}  // namespace
