// The kit's pictures (alpha, the "_a" companion, black transparency, cells, scaling), its text
// conversion and its refusals, on the headless device.
#include <gtest/gtest.h>

#include "tests/temp_folder.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"
#include "platform/text.h"
#include "platform/kit_archive.h"

// The largest single request made of operator new since the last reset: a picture refused for
// the size it claims must be refused before its pixels are reserved. AddressSanitizer keeps its
// own operator new, so sanitizer builds leave the measure out.
static std::atomic<size_t> largestRequest{0};
#if !defined(__SANITIZE_ADDRESS__)
#define TUMBLE_COUNT_ALLOCATIONS 1

// GCC takes these replacements' own free() for a mismatch with the operator new it pairs with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    size_t seen = largestRequest.load();
    while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
    }
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
#endif

namespace {

void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    auto be32 = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(value >> shift));
    };
    be32(static_cast<uint32_t>(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be32(static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// An RGB PNG claiming width × height whose pixel data holds only its first `rows` rows (all black).
std::vector<uint8_t> ClaimingPng(uint32_t width, uint32_t height, uint32_t rows) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(value >> shift));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
    AppendChunk(png, "IHDR", header);
    std::vector<uint8_t> raw(static_cast<size_t>(rows) * (1 + 3 * width), 0);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    AppendChunk(png, "IDAT", packed);
    if (rows == height) AppendChunk(png, "IEND", {});
    return png;
}

// Writes a PNG with libpng's simplified API; `pixels` are RGBA, reduced to the format asked for.
void WriteTestPng(const std::string& path, int width, int height, uint32_t format, const std::vector<uint32_t>& rgba) {
    std::vector<uint8_t> bytes;
    int channels = PNG_IMAGE_PIXEL_CHANNELS(format);
    for (uint32_t p : rgba) {
        uint8_t r = p >> 24, g = p >> 16 & 0xFF, b = p >> 8 & 0xFF, a = p & 0xFF;
        if (channels <= 2) {
            bytes.push_back(r);
        } else {
            bytes.insert(bytes.end(), {r, g, b});
        }
        if (channels == 2 || channels == 4) bytes.push_back(a);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr)) << path;
}

class KitPictures : public ::testing::Test {
protected:
    std::string folder = TempFolder() + "tumblerun-kit-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Kit kit{KitOptions{.headless = true, .player = {}, .device = nullptr, .folder = {}}};
    std::vector<std::string> files;

    void SetUp() override {
        std::filesystem::create_directories(folder);
        kit.SetLogOutput(0);
        ASSERT_EQ(kit.InitKit(), 0);
    }
    void TearDown() override {
        for (const std::string& file : files) std::remove(file.c_str());
        ::rmdir(folder.c_str());
    }
    std::string Png(const std::string& name, int width, int height, uint32_t format, const std::vector<uint32_t>& rgba) {
        std::string path = folder + "/" + name;
        WriteTestPng(path, width, height, format, rgba);
        files.push_back(path);
        return path;
    }
    uint32_t Pixel(int x, int y) const { return BackBuffer(kit)[y * 640 + x]; }
    void PaintGrey() { kit.DrawRectangle(0, 0, 640, 480, kit.MakeColor(100, 100, 100), 1); }
};

constexpr uint32_t Grey = 0xFF646464u;

TEST_F(KitPictures, BlackIsTransparentOnlyWithoutAlpha) {
    // A 2 × 1 picture: a black pixel and a red one.
    int rgb = kit.LoadImage(Png("rgb.png", 2, 1, PNG_FORMAT_RGB, {0x000000FF, 0xFF0000FF}).c_str(), 0);
    int rgba = kit.LoadImage(Png("rgba.png", 2, 1, PNG_FORMAT_RGBA, {0x000000FF, 0xFF000080}).c_str(), 0);
    ASSERT_GE(rgb, 0);
    ASSERT_GE(rgba, 0);
    PaintGrey();
    kit.DrawImage(10, 10, rgb, 1);
    kit.DrawImage(10, 20, rgba, 1);
    EXPECT_EQ(Pixel(10, 10), Grey);
    EXPECT_EQ(Pixel(11, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(10, 20), 0xFF000000u);            // opaque black is drawn where alpha says so
    EXPECT_EQ(Pixel(11, 20), 0xFFB23232u);            // half red over grey
}

TEST_F(KitPictures, CompanionMaskBecomesTheAlpha) {
    // field.png is black and white; field_a.png says: hide the white, show the black.
    std::string picture = Png("field.png", 2, 1, PNG_FORMAT_RGB, {0x000000FF, 0xFFFFFFFF});
    Png("field_a.png", 2, 1, PNG_FORMAT_GRAY, {0xFFFFFFFF, 0x000000FF});
    std::string lonely = Png("plain.png", 2, 1, PNG_FORMAT_RGB, {0x000000FF, 0xFFFFFFFF});
    Png("plain_a.png", 3, 1, PNG_FORMAT_GRAY, {0, 0, 0});  // the wrong size: ignored
    int masked = kit.LoadImage(picture.c_str(), 0);
    int unmasked = kit.LoadImage(lonely.c_str(), 0);
    PaintGrey();
    kit.DrawImage(0, 0, masked, 1);
    kit.DrawImage(0, 1, unmasked, 1);
    EXPECT_EQ(Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(1, 0), Grey);
    EXPECT_EQ(Pixel(0, 1), Grey);
    EXPECT_EQ(Pixel(1, 1), 0xFFFFFFFFu);
}

TEST_F(KitPictures, CellsAreCutRowByRowAndClippedAtTheEdges) {
    // 5 × 3 picture, each pixel's red channel its x, green its y.
    std::vector<uint32_t> rgba;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) rgba.push_back(static_cast<uint32_t>(x + 1) << 24 | static_cast<uint32_t>(y + 1) << 16 | 0xFF);
    std::string path = Png("cells.png", 5, 3, PNG_FORMAT_RGBA, rgba);
    int handles[4];
    // 2 × 2 cells, 3 across: cell 2 starts at x 4 and is cut to 1 × 2; cell 3 is in the second row.
    ASSERT_EQ(kit.LoadImageCells(path.c_str(), 4, 3, 2, 2, 2, handles, 0), 0);
    EXPECT_STREQ(ImageName(kit, handles[3]), "cells.png#3");
    PaintGrey();
    kit.DrawImage(100, 100, handles[2], 1);
    kit.DrawImage(200, 100, handles[3], 1);
    EXPECT_EQ(Pixel(100, 100), 0xFF050100u);
    EXPECT_EQ(Pixel(101, 100), Grey);  // cut to the picture
    EXPECT_EQ(Pixel(200, 100), 0xFF010300u);
    EXPECT_EQ(Pixel(201, 100), 0xFF020300u);
    EXPECT_EQ(Pixel(200, 101), Grey);  // row 4 does not exist: cut to the picture

    // A cell starting past the picture fails the whole load and releases the cells made.
    int failed[7];
    EXPECT_EQ(kit.LoadImageCells(path.c_str(), 7, 3, 3, 2, 2, failed, 0), -1);
    for (int handle : failed) EXPECT_EQ(handle, -1);
    int next = kit.LoadImage(path.c_str(), 0);
    EXPECT_EQ(next, handles[3] + 1);
}

TEST_F(KitPictures, ScaledDrawsSampleNearestAboutTheCentre) {
    // A 4 × 4 picture in four colour quadrants, drawn at 0.5 and 1.5.
    std::vector<uint32_t> rgba;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) rgba.push_back(x < 2 ? (y < 2 ? 0xFF0000FF : 0x00FF00FF) : (y < 2 ? 0x0000FFFF : 0xFFFF00FF));
    int handle = kit.LoadImage(Png("quad.png", 4, 4, PNG_FORMAT_RGBA, rgba).c_str(), 0);
    PaintGrey();
    kit.DrawImageRotatedF(100.0f, 100.0f, 0.5, 0, handle, 1, 0);  // covers 99..100
    EXPECT_EQ(Pixel(98, 99), Grey);
    EXPECT_EQ(Pixel(99, 99), 0xFFFF0000u);
    EXPECT_EQ(Pixel(100, 100), 0xFFFFFF00u);
    EXPECT_EQ(Pixel(101, 100), Grey);
    kit.DrawImageRotated(200, 200, 1.5, 0, handle, 1, 0);  // 6 × 6 from 197
    EXPECT_EQ(Pixel(196, 197), Grey);
    EXPECT_EQ(Pixel(197, 197), 0xFFFF0000u);
    EXPECT_EQ(Pixel(199, 199), 0xFFFF0000u);
    EXPECT_EQ(Pixel(200, 199), 0xFF0000FFu);
    EXPECT_EQ(Pixel(202, 202), 0xFFFFFF00u);
    EXPECT_EQ(Pixel(203, 202), Grey);
}

TEST_F(KitPictures, FailedLoadsAndForeignHandlesAreRefused) {
    std::string junk = folder + "/junk.png";
    files.push_back(junk);
    std::FILE* file = std::fopen(junk.c_str(), "wb");
    std::fputs("\x89PNG\r\n\x1a\n not really", file);
    std::fclose(file);
    EXPECT_EQ(kit.LoadImage(junk.c_str(), 0), -1);
    EXPECT_EQ(kit.LoadImage((folder + "/missing.png").c_str(), 0), -1);
    int cells[2] = {7, 7};
    EXPECT_EQ(kit.LoadImageCells((folder + "/missing.png").c_str(), 2, 2, 1, 8, 8, cells, 0), -1);
    EXPECT_EQ(cells[0], -1);
    PaintGrey();
    EXPECT_EQ(kit.DrawImage(0, 0, -1, 1), -1);
    EXPECT_EQ(kit.DrawImageRotated(0, 0, 1.0, 0, 12345, 1, 0), -1);
    EXPECT_EQ(kit.PlaySound(-1, 1, 1), -1);
    EXPECT_EQ(kit.StopSound(99), -1);
    EXPECT_EQ(kit.LoadSound(junk.c_str(), 3, -1), -1);
    EXPECT_EQ(Pixel(0, 0), Grey);
    EXPECT_STREQ(ImageName(kit, -1), nullptr);
}

TEST(PngLimits, PicturesClaimingTooMuchAreRefusedBeforeTheirPixelsAreReserved) {
    struct Case {
        const char* name;
        uint32_t width, height, rows;
        bool loads;
    };
    const Case cases[] = {
        {"8192 wide: the largest side", 8192, 2, 2, true},
        {"8193 wide", 8193, 1, 1, false},
        {"8193 high", 1, 8193, 1, false},
        {"4097 x 4097: more than 16 Mi pixels", 4097, 4097, 1, false},
        {"16384 x 16384 in a few bytes", 16384, 16384, 1, false},
        {"2^31 wide", 0x80000000u, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> png = ClaimingPng(c.width, c.height, c.rows);
        largestRequest = 0;
        Image image;
        EXPECT_EQ(DecodePng(png.data(), png.size(), image), c.loads);
        if (c.loads) {
            EXPECT_EQ(image.width, static_cast<int>(c.width));
        } else {
#ifdef TUMBLE_COUNT_ALLOCATIONS
            EXPECT_LT(largestRequest.load(), size_t{1} << 20);
#endif
            EXPECT_TRUE(image.pixels.empty());
        }
    }
}

TEST_F(KitPictures, TextsOf2048BytesAreRefused) {
    std::string text(2047, 'a');
    EXPECT_EQ(kit.DrawTextFormat(0, 0, 0, "%s", text.c_str()), 0);
    text += 'a';
    EXPECT_EQ(kit.DrawTextFormat(0, 0, 0, "%s", text.c_str()), -1);
}

TEST(ShiftJis, ConvertsWithTheWindowsTable) {
    struct Case {
        const char* name;
        std::string sjis;
        std::string utf8;
    };
    const Case cases[] = {
        {"ascii, backslash and tilde stay", "a\\~", "a\\~"},
        {"wave dash is the full-width tilde", "\x81\x60", "～"},
        {"minus is the full-width hyphen-minus", "\x81\x7c", "－"},
        {"NEC row 13", "\x87\x40", "①"},
        {"arrows and ideographic space", "\x81\xaa\x81\xab\x81\x40\x81\xa9\x81\xa8", "↑↓　←→"},
        {"half-width katakana", "\xb1", "ｱ"},
        {"a lead byte at the very end", "a\x83", "a\xEF\xBF\xBD"},
        {"an undefined pair", "\x85\x40", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShiftJisToUtf8(c.sjis.data(), c.sjis.size()), c.utf8);
    }
}

}  // namespace

namespace {

TEST(KitResources, WindowIconComesFromTheProgramsOwnArchive) {
    Kit kit{KitOptions{.headless = true, .player = {}, .device = nullptr, .folder = {}}};
    ASSERT_EQ(kit.InitKit(), 0);
    const Image& icon = WindowIcon(kit);
    EXPECT_EQ(icon.width, 64);
    EXPECT_EQ(icon.height, 64);
    EXPECT_TRUE(icon.hasAlpha);
    // Opening and closing again gives the same bytes: the image goes back as it came.
    KitArchive first, second;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(first.Read("icon.png", a));  // names are found without regard to case
    first.Close();
    ASSERT_TRUE(second.Open());
    ASSERT_TRUE(second.Read("ICON.PNG", b));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(second.Read("missing.png", b));
}

}  // namespace
