// The SDL device's display-free parts: key translation, frame pacing on a simulated display,
// and the WAV check both devices share.
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/frame_pacer.h"
#include "platform/key_map.h"
#include "platform/wav_check.h"

namespace {

// ---- Keys ------------------------------------------------------------------------------------

TEST(KeyMap, TranslatesPhysicalKeysToDirectInputCodes) {
    // The scancode is a plain int so that the table can also pass values outside SDL's range, such
    // as -1. A code of 0 means the key has no translation.
    struct KeyCase {
        const char* name;
        int scancode;
        int code;
    };
    // The E0-prefixed keys have the top bit set on the code of their plain twin: Return is 0x1C
    // and keypad enter is 0x1C + 0x80 = 0x9C.
    const KeyCase cases[] = {
        // The keys the game reads.
        {"Escape", SDL_SCANCODE_ESCAPE, 0x01},
        {"Z", SDL_SCANCODE_Z, 0x2C},
        {"Up", SDL_SCANCODE_UP, 0xC8},
        {"Left", SDL_SCANCODE_LEFT, 0xCB},
        {"Right", SDL_SCANCODE_RIGHT, 0xCD},
        {"Down", SDL_SCANCODE_DOWN, 0xD0},
        // A sample of the rest: first and last of each run, and the E0-prefixed keys.
        {"1", SDL_SCANCODE_1, 0x02},
        {"0", SDL_SCANCODE_0, 0x0B},
        {"Q", SDL_SCANCODE_Q, 0x10},
        {"P", SDL_SCANCODE_P, 0x19},
        {"A", SDL_SCANCODE_A, 0x1E},
        {"L", SDL_SCANCODE_L, 0x26},
        {"M", SDL_SCANCODE_M, 0x32},
        {"X", SDL_SCANCODE_X, 0x2D},
        {"Return", SDL_SCANCODE_RETURN, 0x1C},
        {"Space", SDL_SCANCODE_SPACE, 0x39},
        {"Left shift", SDL_SCANCODE_LSHIFT, 0x2A},
        {"Right shift", SDL_SCANCODE_RSHIFT, 0x36},
        {"F1", SDL_SCANCODE_F1, 0x3B},
        {"F10", SDL_SCANCODE_F10, 0x44},
        {"F11", SDL_SCANCODE_F11, 0x57},
        {"F12", SDL_SCANCODE_F12, 0x58},
        {"F15", SDL_SCANCODE_F15, 0x66},
        {"Keypad 7", SDL_SCANCODE_KP_7, 0x47},
        {"Keypad 0", SDL_SCANCODE_KP_0, 0x52},
        {"Keypad enter", SDL_SCANCODE_KP_ENTER, 0x9C},
        {"Keypad divide", SDL_SCANCODE_KP_DIVIDE, 0xB5},
        {"Hankaku/zenkaku", SDL_SCANCODE_GRAVE, 0x29},
        {"Kana", SDL_SCANCODE_INTERNATIONAL2, 0x70},
        {"Yen", SDL_SCANCODE_INTERNATIONAL3, 0x7D},
        {"Right control", SDL_SCANCODE_RCTRL, 0x9D},
        {"Right alt", SDL_SCANCODE_RALT, 0xB8},
        {"Mute", SDL_SCANCODE_MUTE, 0xA0},
        {"Audio mute", SDL_SCANCODE_AUDIOMUTE, 0xA0},
        {"Home", SDL_SCANCODE_HOME, 0xC7},
        {"Delete", SDL_SCANCODE_DELETE, 0xD3},
        {"Application", SDL_SCANCODE_APPLICATION, 0xDD},
        // Keys without a code, and numbers that are no scancode.
        {"unknown", SDL_SCANCODE_UNKNOWN, 0},
        {"F24", SDL_SCANCODE_F24, 0},
        {"Help", SDL_SCANCODE_HELP, 0},
        {"Media play", SDL_SCANCODE_AUDIOPLAY, 0},
        {"negative", -1, 0},
        {"past the table", SDL_NUM_SCANCODES, 0},
        {"huge", 1 << 30, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DirectInputCodeFor(c.scancode), c.code);
    }
}

TEST(KeyMap, NoTwoKeysShareACodeExceptTheTwoMuteKeys) {
    // Indexed by DirectInput code, this holds the last scancode that gave it, or -1 while none
    // has.
    std::vector<int> owner(256, -1);
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        const int code = DirectInputCodeFor(scancode);
        // Many scancodes share 0 because they have no code, so they must not count as a clash.
        if (code == 0) continue;
        if (owner[code] >= 0) {
            EXPECT_EQ(code, 0xA0) << "scancodes " << owner[code] << " and " << scancode;
        }
        owner[code] = scancode;
    }
}

// ---- Frame pacing ----------------------------------------------------------------------------

// A display in simulated time. Presenting with vsync on waits for the next vblank. SDL's own
// simulated vsync keeps a timeline of whole-millisecond intervals, which acts the same way.
struct SimulatedDisplay : PacedDisplay {
    // Kept apart from reportedHz so that a test can let the system's claim differ from what the
    // presents really do.
    double refreshHz = 60;        // the real rate; 0: presents never wait
    int reportedHz = 60;          // what the system claims
    double presentCost = 0.0003;  // copying the frame
    // A sleep wakes a little late, as a real timer does, so the pacer must not let these 0.2 ms
    // add up from pass to pass.
    double sleepOvershoot = 0.0002;
    bool vsync = true;
    // Simulated seconds. The clock moves only when a present, a sleep or the test itself moves it,
    // so results do not depend on the machine's speed.
    double now = 0;
    int presents = 0;

    double Now() override { return now; }
    void Present() override {
        ++presents;
        // The copy is paid for before the wait, so a present begun just before a vblank can miss
        // it and wait for the next.
        now += presentCost;
        if (!vsync) return;
        if (refreshHz > 0) {
            const double period = 1.0 / refreshHz;
            // Moves to the next vblank strictly after now. At 60 Hz, 0.0203 s is 1.218 periods, so
            // the present returns at 2 / 60 = 0.0333 s. The + 1 also makes a present that lands
            // exactly on a vblank wait a whole period.
            now = (std::floor(now / period) + 1) * period;
        }
    }
    void SleepUntil(double time) override {
        // A time already past returns at once and costs no overshoot.
        if (time > now) now = time + sleepOvershoot;
    }
    void SetVsync(bool on) override { vsync = on; }
    int ReportedRefreshHz() override { return reportedHz; }
};

// The rates describe the display, the remaining fields what the pacer should make of it. Locked
// rows may follow a display slightly off 60, so the expected rate is given for each row.
struct PaceCase {
    const char* name;
    double refreshHz;
    int reportedHz;
    PaceMode mode;
    int presentsPerPass;  // Locked only
    double passesPerSecond;
};

// A display near a whole multiple of 60 is locked: 240 / 60 gives 4 presents per pass. 144 / 60 =
// 2.4 and 75 / 60 = 1.25 are not whole, so those keep vsync but time passes by deadline. At 50 Hz
// vsync would hold the game to 50 passes, so the timer takes over, as it does when presents never
// wait. 16 ms intervals make 1000 / 16 = 62.5 Hz, too fast to lock to.
const PaceCase PaceCases[] = {
    {"60 Hz", 60, 60, PaceMode::Locked, 1, 60},
    {"59.94 Hz follows the display", 59.94, 60, PaceMode::Locked, 1, 59.94},
    {"59 Hz reported for 59.94", 59.94, 59, PaceMode::Locked, 1, 59.94},
    {"120 Hz", 120, 120, PaceMode::Locked, 2, 60},
    {"240 Hz", 240, 240, PaceMode::Locked, 4, 60},
    {"144 Hz", 144, 144, PaceMode::DeadlineVsync, 0, 60},
    {"75 Hz", 75, 75, PaceMode::DeadlineVsync, 0, 60},
    {"144 Hz reported as unknown", 144, 0, PaceMode::DeadlineVsync, 0, 60},
    {"50 Hz", 50, 50, PaceMode::DeadlineTimer, 0, 60},
    {"vsync missing", 0, 60, PaceMode::DeadlineTimer, 0, 60},
    {"vsync missing, rate unknown", 0, 0, PaceMode::DeadlineTimer, 0, 60},
    {"SDL's simulated vsync (16 ms)", 62.5, 0, PaceMode::DeadlineVsync, 0, 60},
};

constexpr double PassWork = 0.002;  // what the game does between presents

// Runs passes until the simulated clock reaches `until`; returns the start time of each pass.
std::vector<double> RunPasses(FramePacer& pacer, SimulatedDisplay& display, double until,
                              double stallAt = -1, double stall = 0) {
    // A start is noted when Flip returns, which is when the game would begin its work. The clock
    // carries on from an earlier call, so `until` is an absolute time and not a duration.
    std::vector<double> starts;
    while (display.now < until) {
        pacer.Flip(display);
        starts.push_back(display.now);
        display.now += PassWork;
        // The stall strikes once, at the end of the first pass to reach stallAt; resetting it to
        // -1, the value for no stall, keeps it from repeating.
        if (stallAt >= 0 && display.now >= stallAt) {
            display.now += stall;
            stallAt = -1;
        }
    }
    return starts;
}

int PassesBetween(const std::vector<double>& starts, double from, double to) {
    int count = 0;
    // The range includes `from` but not `to`, so a pass exactly on the border of two neighbouring
    // seconds is counted once.
    for (double t : starts) count += (t >= from && t < to) ? 1 : 0;
    return count;
}

SimulatedDisplay DisplayFor(const PaceCase& c) {
    SimulatedDisplay display;
    display.refreshHz = c.refreshHz;
    display.reportedHz = c.reportedHz;
    return display;
}

TEST(FramePacer, ChoosesTheModeFromMeasuredPresents) {
    for (const PaceCase& c : PaceCases) {
        SCOPED_TRACE(c.name);
        SimulatedDisplay display = DisplayFor(c);
        FramePacer pacer;
        // The decision must fall after exactly PaceSamples flips: the pacer still measures before
        // each of them and has finished after the last.
        for (int pass = 0; pass < PaceSamples; ++pass) {
            ASSERT_TRUE(pacer.IsMeasuring()) << "pass " << pass;
            pacer.Flip(display);
        }
        ASSERT_FALSE(pacer.IsMeasuring());
        EXPECT_EQ(pacer.Decision().mode, c.mode);
        if (c.mode == PaceMode::Locked) {
            EXPECT_EQ(pacer.Decision().presentsPerPass, c.presentsPerPass);
        }
        // The display starts with vsync on, and only the timer mode may have switched it off.
        EXPECT_EQ(display.vsync, c.mode != PaceMode::DeadlineTimer);
    }
}

TEST(FramePacer, MeasuringDoesNotHoldUpTheFirstPasses) {
    for (const PaceCase& c : PaceCases) {
        SCOPED_TRACE(c.name);
        SimulatedDisplay display = DisplayFor(c);
        FramePacer pacer;
        // The title appears in the third pass: it must come within a few frames of the start,
        // not after a whole measurement.
        for (int pass = 1; pass <= 3; ++pass) {
            pacer.Flip(display);
            // The limit grows with the pass, so the third has to start within 7.5 periods, its
            // predecessors' work included.
            EXPECT_LE(display.now, pass * 2.5 * PassPeriod) << "pass " << pass;
            display.now += PassWork;
        }
        // Still measuring here shows that the limits above were met during the measurement and not
        // after an early decision.
        EXPECT_TRUE(pacer.IsMeasuring());
    }
}

TEST(FramePacer, GivesSixtyPassesPerSecondOnEveryDisplay) {
    for (const PaceCase& c : PaceCases) {
        SCOPED_TRACE(c.name);
        SimulatedDisplay display = DisplayFor(c);
        FramePacer pacer;
        const std::vector<double> starts = RunPasses(pacer, display, 21);
        // The first second is left out because it contains the measurement. The remaining 20
        // seconds make the count fine enough: one pass more or less shifts the result by only
        // 0.05.
        const double perSecond = PassesBetween(starts, 1, 21) / 20.0;
        EXPECT_NEAR(perSecond, c.passesPerSecond, 0.1);
        // No second may run fast or slow, not just the average.
        for (int second = 1; second < 20; ++second) {
            // Passes that wait for vblanks are not evenly spaced, so a single second may be a pass
            // or two off the average without being wrong.
            const int passes = PassesBetween(starts, second, second + 1);
            EXPECT_GE(passes, 58) << "second " << second;
            EXPECT_LE(passes, 61) << "second " << second;
        }
    }
}

TEST(FramePacer, DoesNotRushToCatchUpAfterAStall) {
    for (const PaceCase& c : PaceCases) {
        SCOPED_TRACE(c.name);
        SimulatedDisplay display = DisplayFor(c);
        FramePacer pacer;
        constexpr double StallAt = 5, Stall = 0.25;  // 15 frames
        const std::vector<double> starts = RunPasses(pacer, display, 8, StallAt, Stall);
        // After the stall the passes keep their normal spacing: the lost frames are lost.
        double shortest = 1;
        for (size_t i = 1; i < starts.size(); ++i) {
            // Only gaps that begin after the stall count. The gap containing the stall starts
            // before 5.25 s and is skipped.
            if (starts[i - 1] > StallAt + Stall) shortest = std::min(shortest, starts[i] - starts[i - 1]);
        }
        // Passes run back to back to catch up would be little more than PassWork apart. Half a
        // period still allows the uneven gaps of a deadline rounded to vblanks, such as 13.3 ms at
        // 75 Hz.
        EXPECT_GT(shortest, 0.5 * PassPeriod);
        const double resumed = StallAt + Stall + PassWork;
        // Making up the 15 lost frames would put about 75 passes into this second.
        EXPECT_LE(PassesBetween(starts, resumed, resumed + 1), 61);
    }
}

TEST(FramePacer, KeepsThePaceWhenVsyncStopsWaiting) {
    SimulatedDisplay display;
    FramePacer pacer;
    RunPasses(pacer, display, 2);
    ASSERT_EQ(pacer.Decision().mode, PaceMode::Locked);
    // A hidden window on some drivers: presents return at once.
    display.refreshHz = 0;
    const std::vector<double> starts = RunPasses(pacer, display, 5);
    // Counting starts a second after the change, which gives the pacer time to notice it.
    EXPECT_NEAR(PassesBetween(starts, 3, 5) / 2.0, 60, 1);
}

TEST(FramePacer, MeasuresAgainWhenAsked) {
    SimulatedDisplay display;
    FramePacer pacer;
    RunPasses(pacer, display, 1);
    ASSERT_EQ(pacer.Decision().mode, PaceMode::Locked);
    display.refreshHz = 144;  // the window moved to another display
    display.reportedHz = 144;
    // A lock kept at one present per pass would run the game at 144 passes per second on the new
    // display.
    pacer.Remeasure();
    // The run goes on from second 1, and counting from second 2 leaves room for the new
    // measurement.
    const std::vector<double> starts = RunPasses(pacer, display, 4);
    EXPECT_EQ(pacer.Decision().mode, PaceMode::DeadlineVsync);
    EXPECT_NEAR(PassesBetween(starts, 2, 4) / 2.0, 60, 0.5);
}

// ---- WAV check -------------------------------------------------------------------------------

std::vector<uint8_t> MakeWav(int sampleCount) {
    // WAV numbers are little-endian, so the lowest byte goes first whatever the machine's own
    // order.
    auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [](std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    // Mono 16-bit samples take two bytes each: 100 samples make 200 bytes after a 44-byte header.
    const uint32_t dataSize = static_cast<uint32_t>(sampleCount) * 2;
    std::vector<uint8_t> wav;
    for (char c : std::string("RIFF")) wav.push_back(static_cast<uint8_t>(c));
    // The RIFF length leaves out its own 8 bytes: 44 + 200 - 8 = 236 for 100 samples.
    put32(wav, 36 + dataSize);
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
    put32(wav, 16);
    put16(wav, 1);  // PCM
    put16(wav, 1);  // mono
    put32(wav, 22050);
    // Bytes per second, followed by bytes per sample frame and bits per sample; the three must
    // agree with the mono 16-bit format.
    put32(wav, 22050 * 2);
    put16(wav, 2);
    put16(wav, 16);
    for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
    put32(wav, dataSize);
    // A rising ramp. With 100 samples the last is 99 * 300 = 29700, still within a signed 16-bit
    // sample.
    for (int i = 0; i < sampleCount; ++i) put16(wav, static_cast<uint16_t>(i * 300));
    return wav;
}

TEST(WavCheck, AcceptsWavAndRefusesEverythingElse) {
    const std::vector<uint8_t> good = MakeWav(100);
    EXPECT_TRUE(IsPlayableWav(good.data(), good.size()));

    std::vector<uint8_t> badFormat = good;
    // Byte 20 is the low byte of the encoding, right after the format chunk's length; the rest of
    // the file stays valid.
    badFormat[20] = 0x77;  // no encoding SDL knows
    std::vector<uint8_t> notRiff = good;
    std::memcpy(notRiff.data(), "RIFX", 4);
    const std::vector<uint8_t> noise(200, 0xA5);
    // Claims read little-endian at the data chunk's length (byte 40) and the format chunk's (16).
    std::vector<uint8_t> hugeData = good;
    // The length 200 becomes 0xF6000007, which is also negative when read as a signed 32-bit
    // number.
    hugeData[40] = 0x07, hugeData[43] = 0xF6;
    // The header still claims 200 data bytes, but only 199 follow.
    const std::vector<uint8_t> cutShort(good.begin(), good.end() - 1);
    std::vector<uint8_t> hugeFormat = good;
    // Setting the top byte turns the length 16 into 0x80000010, just over 2 GiB.
    hugeFormat[19] = 0x80;
    std::vector<uint8_t> hugeDataNoRiff(hugeData.begin() + 8, hugeData.end());  // SDL reads it from "WAVE"
    struct WavCase {
        const char* name;
        const uint8_t* data;
        size_t size;
    };
    // The rows point into the vectors above, so those must stay alive and unchanged until the loop
    // is done. The null row has a non-zero size, so the pointer itself has to be checked; the
    // 30-byte row ends inside the format chunk.
    const WavCase cases[] = {
        {"null", nullptr, 40},
        {"empty", good.data(), 0},
        {"header cut short", good.data(), 30},
        {"unknown encoding", badFormat.data(), badFormat.size()},
        {"not RIFF", notRiff.data(), notRiff.size()},
        {"noise", noise.data(), noise.size()},
        {"data chunk claims 4 GiB", hugeData.data(), hugeData.size()},
        {"data chunk one byte short", cutShort.data(), cutShort.size()},
        {"format chunk claims 2 GiB", hugeFormat.data(), hugeFormat.size()},
        {"no RIFF header, data chunk claims 4 GiB", hugeDataNoRiff.data(), hugeDataNoRiff.size()},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsPlayableWav(c.data, c.size));
    }
}

}  // namespace
