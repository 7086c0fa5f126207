// What the kit says when a picture or sound will not load: the first failure, once, on standard
// error, naming the file and telling "not found" from "damaged". The loads still give -1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "platform/device.h"
#include "platform/image.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"
#include "platform/wav_check.h"
#include "tests/archive_test_support.h"

namespace {

// An 8 x 8 grey picture's PNG bytes.
std::vector<uint8_t> SmallPng() {
    const std::vector<uint32_t> pixels(64, 0xFF646464u);
    EXPECT_TRUE(WritePng("small.png", pixels.data(), 8, 8));
    std::ifstream in("small.png", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KitLoadMessage : public ScratchFolder {
protected:
    // Runs `load` on a fresh headless kit in the scratch folder; what it wrote to standard error.
    template <typename Load>
    static std::string ErrorsOf(Load load) {
        Kit kit{KitOptions{.headless = true, .player = {}, .device = nullptr, .folder = {}}};
        kit.SetArchiveExtension("dat");
        kit.SetLogOutput(0);
        EXPECT_EQ(kit.InitKit(), 0);
        ::testing::internal::CaptureStderr();
        load(kit);
        return ::testing::internal::GetCapturedStderr();
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }
};

TEST_F(KitLoadMessage, EachKindOfFailureNamesTheFileAndWhy) {
    const std::vector<uint8_t> png = SmallPng();
    WriteFile("loose/picture.png", png);
    WriteFile("loose/junk.png", Bytes("\x89PNG\r\n\x1a\n not really"));
    WriteFile("loose/empty.wav", {});
    {
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddFile("there.png", png, false));
        ASSERT_TRUE(writer.AddFile("long.png", png, false));
        PlainArchive plain(writer.Write({}), DeriveScrambleKey(nullptr));
        // long.png, the second file record, claims more bytes than the archive holds.
        plain.Put32(plain.FileTable() + 44 + 36, 0x100000);
        WriteFile("packed.dat", plain.Scrambled());
    }
    WriteFile("broken.dat", Bytes("no archive at all"));

    struct Case {
        const char* name;
        int (*load)(Kit& kit);
        const char* said;  // after "tumblerun: cannot load "
    };
    const Case cases[] = {
        {"a missing picture", [](Kit& kit) { return kit.LoadImage("loose/missing.png", 0); },
         "loose/missing.png: not found in "},
        {"a picture that is no PNG", [](Kit& kit) { return kit.LoadImage("loose/junk.png", 0); },
         "loose/junk.png: damaged: it is no PNG picture this program can read"},
        {"cells past the picture",
         [](Kit& kit) {
             int cells[2];
             return kit.LoadImageCells("loose/picture.png", 2, 2, 1, 16, 16, cells, 0);
         },
         "loose/picture.png: damaged: the picture is 8 x 8, too small for its cells"},
        {"an empty sound", [](Kit& kit) { return kit.LoadSound("loose/empty.wav", 3, -1); },
         "loose/empty.wav: damaged: the file is empty"},
        {"a sound that is no WAV", [](Kit& kit) { return kit.LoadSound("loose/picture.png", 3, -1); },
         "loose/picture.png: damaged: it is no WAV sound this program can play"},
        {"a member the archive lacks", [](Kit& kit) { return kit.LoadImage("packed/missing.png", 0); },
         "packed/missing.png: not found in the archive packed.dat (it has no MISSING.PNG)"},
        {"a member past the archive's end", [](Kit& kit) { return kit.LoadImage("packed/long.png", 0); },
         "packed/long.png: packed.dat is damaged: its copy of LONG.PNG cannot be read or decoded"},
        {"an archive that is none", [](Kit& kit) { return kit.LoadSound("broken/sound.wav", 3, -1); },
         "broken/sound.wav: broken.dat is damaged: its first bytes are no archive header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = ErrorsOf([&](Kit& kit) { EXPECT_EQ(c.load(kit), -1); });
        EXPECT_EQ(Count(errors, "tumblerun: cannot load " + std::string(c.said)), 1u) << errors;
        EXPECT_EQ(Count(errors, "\n"), 1u) << errors;
    }
    // The same folder loads where nothing is wrong, and says nothing.
    const std::string quiet = ErrorsOf([](Kit& kit) {
        EXPECT_GE(kit.LoadImage("loose/picture.png", 0), 0);
        EXPECT_GE(kit.LoadImage("packed/there.png", 0), 0);
    });
    EXPECT_EQ(quiet, "");
}

TEST_F(KitLoadMessage, OnlyTheFirstFailureIsNamed) {
    WriteFile("loose/junk.png", Bytes("not a picture"));
    const std::string errors = ErrorsOf([](Kit& kit) {
        EXPECT_EQ(kit.LoadImage("loose/missing.png", 0), -1);
        EXPECT_EQ(kit.LoadImage("loose/junk.png", 0), -1);
        EXPECT_EQ(kit.LoadSound("loose/missing.wav", 3, -1), -1);
        int cells[5];
        EXPECT_EQ(kit.LoadImageCells("loose/missing.png", 5, 5, 1, 60, 60, cells, 0), -1);
    });
    EXPECT_EQ(Count(errors, "cannot load "), 1u) << errors;
    EXPECT_EQ(Count(errors, "loose/missing.png: not found"), 1u) << errors;
}

// A short WAV file: 22,050 Hz mono 16-bit, eight samples.
std::vector<uint8_t> SmallWav() {
    std::vector<uint8_t> wav;
    auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<uint8_t>(four[i]));
    };
    auto le = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    text("RIFF");
    le(36 + 16, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);  // PCM
    le(1, 2);  // mono
    le(22050, 4);
    le(22050 * 2, 4);
    le(2, 2);
    le(16, 2);
    text("data");
    le(16, 4);
    for (int i = 0; i < 8; ++i) le(static_cast<uint32_t>(i * 1000), 2);
    return wav;
}

// A device that fetches its sounds' files itself, after the start, as the page does: the kit
// hands it the paths, and reads each file once the device says it has come.
struct FetchingDevice : Device {
    std::vector<std::string> calls;
    std::vector<int> arriving;  // what ArrivedSound hands out next, in order
    int fetches = 0;
    bool Open(const DeviceSettings&) override { return true; }
    int Present(const uint32_t*) override { return 0; }
    int Pump(uint8_t keys[256]) override {
        std::memset(keys, 0, 256);
        return 0;
    }
    int LoadSound(const uint8_t*, size_t, int) override {
        calls.push_back("read now");
        return 99;
    }
    int LoadSoundLater(const char* path, int copies) override {
        calls.push_back("fetch " + std::string(path) + " x" + std::to_string(copies));
        return 10 + fetches++;
    }
    int ArrivedSound() override {
        if (arriving.empty()) return -1;
        const int id = arriving.front();
        arriving.erase(arriving.begin());
        return id;
    }
    bool FillSound(int id, const uint8_t* wav, size_t size) override {
        calls.push_back("fill " + std::to_string(id) + " " + std::to_string(size));
        return IsPlayableWav(wav, size);
    }
    void PlaySound(int id, bool) override { calls.push_back("play " + std::to_string(id)); }
    void StopSound(int) override {}
    void Close() override {}
};

TEST_F(KitLoadMessage, SoundsTheDeviceFetchesAreReadWhenTheyComeAndAFileThatDidNotIsTold) {
    const std::vector<uint8_t> wav = SmallWav();
    WriteFile("sound/come.wav", wav);
    FetchingDevice device;
    Kit kit{KitOptions{.headless = false, .player = {}, .device = &device, .folder = {}}};
    kit.SetLogOutput(0);
    ASSERT_EQ(kit.InitKit(), 0);
    // A handle at once for each, whatever its file holds (the kit has read none of them yet).
    const int come = kit.LoadSound("sound/come.wav", 3, -1);
    const int lost = kit.LoadSound("sound/lost.wav", 2, -1);
    EXPECT_GE(come, 0);
    EXPECT_GE(lost, 0);
    EXPECT_NE(come, lost);
    // Started before it came: the device's to play when it can.
    kit.PlaySound(come, 0, -1);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"fetch sound/come.wav x3", "fetch sound/lost.wav x2", "play 10"}));
    device.calls.clear();

    ::testing::internal::CaptureStderr();
    device.arriving = {10};
    ASSERT_EQ(kit.PumpMessages(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The device's fetch of lost.wav ended without the file; told once, as a file not found.
    ::testing::internal::CaptureStderr();
    device.arriving = {11, 11};
    ASSERT_EQ(kit.PumpMessages(), 0);
    ASSERT_EQ(kit.PumpMessages(), 0);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(told, "tumblerun: cannot load sound/lost.wav: not found"), 1u) << told;
    EXPECT_EQ(device.calls, (std::vector<std::string>{"fill 10 " + std::to_string(wav.size())}));
    device.calls.clear();
    kit.PlaySound(lost, 0, -1);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"play 11"}));
    EXPECT_EQ(kit.EndKit(), 0);
}

}  // namespace
