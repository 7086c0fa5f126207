// Where the 640 × 480 picture lands: whole multiples only, centred, black borders around it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/window_geometry.h"

namespace {

// Each expected rectangle is x, y, width and height in output pixels. At 1920 x 1080 the height
// allows only twice the picture (1080 / 480 = 2.25), so it is 1280 x 960 and the spare 640 x 120
// is halved into borders of 320 and 60.
TEST(WindowGeometry, TheLargestWholeMultipleCentred) {
    struct FitCase {
        const char* name;
        int outputWidth, outputHeight;
        PictureRect expected;
    };
    // An odd spare pixel goes to the far side: 1279 - 640 = 639 gives x = 319. Below 640 x 480 the
    // tighter side sets a fraction: 300 / 480 = 0.625 makes 400 x 300.
    const FitCase cases[] = {
        {"the plain window", 640, 480, {0, 0, 640, 480}},
        {"a scale 2 window", 1280, 960, {0, 0, 1280, 960}},
        {"a scale 3 window on a 2x high-density display", 3840, 2880, {0, 0, 3840, 2880}},
        {"1920 x 1080: height limits", 1920, 1080, {320, 60, 1280, 960}},
        {"3840 x 2160 (4K)", 3840, 2160, {640, 120, 2560, 1920}},
        {"2560 x 1440", 2560, 1440, {320, 0, 1920, 1440}},
        {"1366 x 768: still 1", 1366, 768, {363, 144, 640, 480}},
        {"1024 x 768", 1024, 768, {192, 144, 640, 480}},
        {"a tall portrait display", 1080, 1920, {220, 720, 640, 480}},
        {"one pixel short of 2", 1279, 960, {319, 240, 640, 480}},
        {"smaller than the picture: shrunk, shape kept", 320, 480, {0, 120, 320, 240}},
        {"smaller, wide", 800, 300, {200, 0, 400, 300}},
        {"nothing known", 0, 0, {0, 0, 640, 480}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureRect got = FitPicture(c.outputWidth, c.outputHeight);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        // Shrunk rows would fail the remainder check (320 % 640 is 320), and 0 x 0 the centring
        // one.
        if (c.outputWidth >= ScreenWidth && c.outputHeight >= ScreenHeight) {
            EXPECT_EQ(got.width % ScreenWidth, 0);
            EXPECT_EQ(got.width / ScreenWidth, got.height / ScreenHeight) << "square pixels";
            // Centred: the borders on either side differ by at most one pixel.
            EXPECT_LE(std::abs((c.outputWidth - got.x - got.width) - got.x), 1);
            EXPECT_LE(std::abs((c.outputHeight - got.y - got.height) - got.y), 1);
        }
    }
}

// A wanted scale drops until the scaled window fits: 3 needs 1920 x 1440, too tall for 1040, so 2
// is expected.
TEST(WindowGeometry, TheWindowScaleFitsTheDisplay) {
    struct ScaleCase {
        const char* name;
        int wanted, usableWidth, usableHeight, expected;
    };
    // A usable size of 0 x 0 sets no limit, so 3 stays 3; 9 and 0 are still brought into 1 to
    // MaxWindowScale.
    const ScaleCase cases[] = {
        {"1 always", 1, 800, 600, 1},
        {"2 fits 1920 x 1040", 2, 1920, 1040, 2},
        {"3 does not fit 1920 x 1040", 3, 1920, 1040, 2},
        {"4 on 4K", 4, 3840, 2100, 4},
        {"4 on a small laptop", 4, 1366, 740, 1},
        {"display unknown", 3, 0, 0, 3},
        {"even a tiny display keeps 1", 2, 320, 200, 1},
        {"out of range asks", 9, 0, 0, MaxWindowScale},
        {"zero", 0, 0, 0, 1},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FittingWindowScale(c.wanted, c.usableWidth, c.usableHeight), c.expected);
    }
}

}  // namespace
