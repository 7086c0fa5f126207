// Nothing a player sets up reaches the game: the trace of a replay is the same with and
// without a settings file, a window scale, fullscreen or a gamepad attached and held down.
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "game/session.h"
#include "platform/settings.h"
#include "tests/virtual_pad.h"

namespace {

namespace fs = std::filesystem;

// Start, a few jumps and walks, then the frame limit ends it.
constexpr const char* TheReplay =
    "1 time 1765800000\n"
    "30 +Z\n33 -Z\n"
    "250 +RIGHT\n260 +Z\n266 -Z\n300 -RIGHT\n"
    "310 +LEFT\n330 +Z\n333 -Z\n350 -LEFT\n"
    "360 +Z\n380 -Z\n";
// The last event of the replay is in pass 380, so every key has been released before the limit is
// reached.
constexpr uint32_t Frames = 400;

// A missing file reads as an empty string, so callers check the content and do not rely on
// equality alone.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ShippingTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name has the process id but not the test name, so tests in one process use the same
        // path in turn. SetUp clears it first.
        folder_ = fs::temp_directory_path() / ("tumblerun-trace-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        fs::create_directory_symlink(fs::path(TUMBLERUN_SOURCE_DIR) / "data" / "dat", folder_ / "data" / "dat");
        std::ofstream(folder_ / "run.replay") << TheReplay;
        // The session and the tests use relative names such as run.replay and tumblerun.ini, so
        // the working folder is moved here. The old one must be noted before the move, for
        // TearDown.
        previous_ = fs::current_path();
        fs::current_path(folder_);
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);  // the windowed run's lock
    }
    void TearDown() override {
        // The process steps out of the folder before deleting it. remove_all does not follow the
        // link to the source tree's data.
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // The trace of the replay under `options`, each run starting from no ranking file.
    std::string Trace(Options options, const std::string& name) {
        // Trace records contain the ranking, so a score saved by an earlier run would make the
        // next trace differ for reasons that have nothing to do with the options.
        fs::remove(folder_ / "data" / "score.dat");
        options.replayPath = "run.replay";
        options.tracePath = name;
        options.frames = Frames;
        // An expectation, because GoogleTest's ASSERT macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(RunSession(options), 0);
        return ReadFile(folder_ / name);
    }

    fs::path folder_, previous_;
};

Options Headless() {
    Options options;
    options.headless = true;
    return options;
}

TEST_F(ShippingTraceTest, SettingsScaleAndFullscreenLeaveTheTraceAlone) {
    const std::string plain = Trace(Headless(), "plain.trace");
    // These two checks make sure that the reference trace got into play and was finished.
    // Otherwise two empty or broken traces could pass as equal.
    ASSERT_NE(plain.find("\"state\":3"), std::string::npos) << "the replay reaches play";
    ASSERT_NE(plain.find("\"end\""), std::string::npos);

    // Written after the reference run, so the runs below are the first with a settings file in the
    // folder. Its values are far from the defaults, and would show if they had an effect.
    std::ofstream("tumblerun.ini") << "scale = 3\nfullscreen = on\nvolume = 0\ndefault_keys = off\n"
                                      "key Space = Z\nkey Z = LEFT\nmute_while_inactive = off\n";
    Options scaled = Headless();
    scaled.scale = 2;
    EXPECT_EQ(Trace(scaled, "scaled.trace"), plain);
    Options full = Headless();
    full.fullscreen = 1;
    EXPECT_EQ(Trace(full, "full.trace"), plain);
}

TEST_F(ShippingTraceTest, AWindowWithAPadHeldDownGivesTheSameTrace) {
    const std::string plain = Trace(Headless(), "plain.trace");

    // A window on SDL's dummy driver, with a settings file that rebinds keys, and a pad whose
    // buttons and stick are all held: the replay's keys are still all the game sees.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);  // the dummy window never has the focus
    std::ofstream("tumblerun.ini") << "scale = 2\nvolume = 10\ndefault_keys = off\nkey Space = Z\n";
    // SDL counts how often a subsystem is started. The test's own start keeps the joystick part,
    // and with it the virtual pad, alive when the session starts and stops SDL for itself.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    int index = -1;
    SDL_Joystick* pad = AttachVirtualPad("held pad", &index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    // The buttons are pressed before the run and never released, so they are down for as long as
    // the game could look at them.
    for (int button : {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_DPAD_LEFT})
        SDL_JoystickSetVirtualButton(pad, button, 1);
    // -32768 is the end of the axis range, which for a vertical stick means fully up.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);

    // Default options mean a window, in contrast to the headless reference run.
    Options windowed;
    const std::string withPad = Trace(windowed, "pad.trace");

    // The pad is closed, detached and its subsystem stopped before the traces are compared, so SDL
    // is cleaned up whether or not they match.
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    EXPECT_EQ(withPad, plain);
}

TEST_F(ShippingTraceTest, HeadlessRunsNeitherReadNorCreateTheSettingsFile) {
    Trace(Headless(), "plain.trace");
    EXPECT_FALSE(fs::exists("tumblerun.ini"));

    std::vector<std::string> complaints;
    // The file has one good line and one bad one. Had it been read, either the scale of 3 or a
    // complaint would give it away.
    std::ofstream("tumblerun.ini") << "scale = 3\nnonsense\n";
    Options options = Headless();
    const PlayerSettings settings = SettingsForRun(options, complaints);
    EXPECT_EQ(settings.scale, 1);
    EXPECT_TRUE(complaints.empty());
}

TEST_F(ShippingTraceTest, TheCommandLineWinsOverTheFile) {
    std::ofstream("tumblerun.ini") << "scale = 3\nfullscreen = on\nvolume = 20\n";
    std::vector<std::string> complaints;
    Options options;
    // With nothing given on the command line, the file's scale of 3 is used.
    EXPECT_EQ(SettingsForRun(options, complaints).scale, 3);
    // 1 and 0 are also the built-in defaults, but here they are explicit choices and must beat the
    // file. That is why an option not given needs values of its own: 0 for scale and -1 for
    // fullscreen. Volume is not set here, so the file's 20 stays.
    options.scale = 1;
    options.fullscreen = 0;
    const PlayerSettings settings = SettingsForRun(options, complaints);
    EXPECT_EQ(settings.scale, 1);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_EQ(settings.volume, 20);
    EXPECT_TRUE(complaints.empty());
}

}  // namespace

namespace {

TEST(ShippingOptions, ScaleAndFullscreenOnTheCommandLine) {
    struct OptionCase {
        std::vector<const char*> arguments;
        bool accepted;
        int scale, fullscreen;
    };
    // The first row shows the values for options not given. When --fullscreen and --windowed both
    // appear, the later one decides. For refused rows the last two numbers are not compared.
    const OptionCase cases[] = {
        {{}, true, 0, -1},
        {{"--scale", "2"}, true, 2, -1},
        {{"--scale=4"}, true, 4, -1},
        {{"--scale", "1", "--fullscreen"}, true, 1, 1},
        {{"--fullscreen", "--windowed"}, true, 0, 0},
        {{"--scale", "0"}, false, 0, -1},
        {{"--scale", "5"}, false, 0, -1},
        {{"--scale", "2.5"}, false, 0, -1},
        {{"--scale"}, false, 0, -1},
        {{"--fullscreen=yes"}, false, 0, -1},
    };
    for (const OptionCase& c : cases) {
        // The parser expects the program name first, so it is put in front of each row's
        // arguments.
        std::vector<const char*> argv{"tumblerun"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string line;
        for (const char* a : argv) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        Options options;
        std::string error;
        ASSERT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error), c.accepted) << error;
        if (!c.accepted) {
            // Takes the option name up to '=', so "--fullscreen=yes" becomes "--fullscreen".
            // Without a '=' find returns npos and substr keeps the whole argument.
            const std::string option = std::string(c.arguments[0]).substr(0, std::string(c.arguments[0]).find('='));
            EXPECT_NE(error.find(option), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(options.scale, c.scale);
        EXPECT_EQ(options.fullscreen, c.fullscreen);
    }
}

}  // namespace
