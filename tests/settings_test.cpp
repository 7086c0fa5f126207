// The settings file: what a good file sets, that every kind of bad line is reported with its
// line number and skipped while the rest still counts, and the file's life on disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

// Each call starts from a default PlayerSettings, so whatever the text does not set keeps its
// default. The name test.ini goes into the messages, and the complaints are handed back through
// the caller's vector.
PlayerSettings Parse(const std::string& text, std::vector<std::string>& complaints) {
    PlayerSettings settings;
    ParseSettings(text, "test.ini", settings, complaints);
    return settings;
}

// The lines also vary in form: capitals in names and values, a tab after "key", spaces around the
// line, a comment after the value, a CRLF end and a last line with no newline.
TEST(Settings, AGoodFileSetsEverything) {
    std::vector<std::string> complaints;
    const PlayerSettings s = Parse(
        "# a comment\n"
        "\n"
        "  scale = 3   # inline comment\r\n"
        "FULLSCREEN=Yes\n"
        "volume = 40\n"
        "mute_while_inactive = off\n"
        "default_keys = off\n"
        "key Space = Z\n"
        "Key w = up\n"
        "key\tKeypad4 = LEFT\n"
        "key Escape = esc",
        complaints);
    // The streamed part is evaluated only when the check fails, that is, when there is a
    // complaint, so front() is not called on an empty vector.
    EXPECT_TRUE(complaints.empty()) << complaints.front();
    EXPECT_EQ(s.scale, 3);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_EQ(s.volume, 40);
    EXPECT_FALSE(s.muteWhileInactive);
    EXPECT_FALSE(s.keys.defaultKeys);
    ASSERT_EQ(s.keys.extra.size(), 4u);
    // Physical code first, game code second, in the order of the lines: Space to Z, W to UP,
    // Keypad4 to LEFT and Escape to ESC.
    const KeyBinding expected[] = {{0x39, 0x2C}, {0x11, 0xC8}, {0x4B, 0xCB}, {0x01, 0x01}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.keys.extra[i].physicalCode, expected[i].physicalCode);
        EXPECT_EQ(s.keys.extra[i].gameCode, expected[i].gameCode);
    }
}

// The defaults exist twice, as the text written on a first start and as the member values of
// PlayerSettings. This test fails when one is changed without the other.
TEST(Settings, TheDefaultFileSetsTheDefaults) {
    std::vector<std::string> complaints;
    const PlayerSettings s = Parse(DefaultSettingsText(), complaints);
    EXPECT_TRUE(complaints.empty()) << complaints.front();
    const PlayerSettings defaults;
    EXPECT_EQ(s.scale, defaults.scale);
    EXPECT_EQ(s.fullscreen, defaults.fullscreen);
    EXPECT_EQ(s.volume, defaults.volume);
    EXPECT_EQ(s.muteWhileInactive, defaults.muteWhileInactive);
    EXPECT_TRUE(s.keys.defaultKeys);
    EXPECT_TRUE(s.keys.extra.empty());
    // The comparisons above would still pass if both places changed together, so two values are
    // pinned outright.
    EXPECT_EQ(defaults.scale, 1);
    EXPECT_FALSE(defaults.fullscreen);
}

TEST(Settings, EveryKindOfBadLineIsReportedAndSkipped) {
    struct BadLine {
        const char* line;
        const char* why;  // part of the message
    };
    // Some rows look alike but test different steps. "scale = # nothing" has no value once its
    // comment is taken off, "scale = 2x" begins with a good number, the row of nines is too big to
    // convert, and "key = Z" is read as a plain setting called key.
    const BadLine cases[] = {
        {"scale 2", "expected 'name = value'"},
        {"= 2", "no name"},
        {"scale =", "no value"},
        {"scale = # nothing", "no value"},
        {"speed = 2", "unknown setting 'speed'"},
        {"scale = 0", "1 to 4"},
        {"scale = 5", "1 to 4"},
        {"scale = 2x", "1 to 4"},
        {"scale = -1", "1 to 4"},
        {"scale = 99999999999999999999", "1 to 4"},
        {"fullscreen = maybe", "on or off"},
        {"volume = 101", "0 to 100"},
        {"volume = loud", "0 to 100"},
        {"mute_while_inactive = 2", "on or off"},
        {"default_keys = sometimes", "on or off"},
        {"key Blorp = Z", "no key is called 'Blorp'"},
        {"key = Z", "unknown setting"},
        {"key Space = JUMP", "no game key"},
        {"key Space Bar = Z", "no key is called 'Space Bar'"},
        {"key F11 = Z", "F11 switches fullscreen"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> complaints;
        // The bad line sits between two good ones, which must both still count.
        const PlayerSettings s = Parse(std::string("volume = 30\n") + c.line + "\nfullscreen = on\n", complaints);
        // One bad line gives exactly one complaint, and complaints[0] is read next.
        ASSERT_EQ(complaints.size(), 1u);
        EXPECT_EQ(complaints[0].rfind("test.ini:2: ", 0), 0u) << complaints[0];
        EXPECT_NE(complaints[0].find(c.why), std::string::npos) << complaints[0];
        // A refused scale leaves the default of 1 in place. It is neither clamped to the range nor
        // half read.
        EXPECT_EQ(s.scale, 1);
        EXPECT_EQ(s.volume, 30);
        EXPECT_TRUE(s.fullscreen);
        EXPECT_TRUE(s.keys.extra.empty());
    }
}

TEST(Settings, ANulByteInsideALineIsReported) {
    std::vector<std::string> complaints;
    // The length of 27 carries the text past the NUL. Built from the bare literal, the string
    // would end at "scale = 2", which is a good line.
    const std::string text("volume = 30\nscale = 2\0junk\n", 27);
    const PlayerSettings s = Parse(text, complaints);
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0].rfind("test.ini:2: ", 0), 0u) << complaints[0];
    // Code that treated the line as a C string would stop at the NUL and set 2.
    EXPECT_EQ(s.scale, 1);
}

// Repeating a plain setting is allowed and the last value stays, so 2 and then 4 gives 4. Key
// names ignore case, so "x" is the key X again: that line is reported with the number of the
// earlier one, and the first binding, to Z, stays.
TEST(Settings, ALaterLineWinsButAKeyIsBoundOnlyOnce) {
    std::vector<std::string> complaints;
    const PlayerSettings s = Parse("scale = 2\nscale = 4\nkey X = Z\nkey x = UP\n", complaints);
    EXPECT_EQ(s.scale, 4);
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_NE(complaints[0].find("test.ini:4: X is already bound on line 3"), std::string::npos) << complaints[0];
    ASSERT_EQ(s.keys.extra.size(), 1u);
    EXPECT_EQ(s.keys.extra[0].gameCode, 0x2C);
}

// A scratch folder for the file's life on disk.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time apart, and the removal
        // below clears what an aborted run may have left.
        folder_ = std::filesystem::temp_directory_path() /
                  ("tumblerun-settings-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "tumblerun.ini").string();
    }
    void TearDown() override {
        // A test may have taken away write permission on the folder, and without it the file
        // inside could not be deleted. The permissions therefore come back first.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
    std::string path_;
};

TEST_F(SettingsFileTest, TheFirstStartWritesTheDocumentedDefaults) {
    PlayerSettings settings;
    std::vector<std::string> complaints;
    // Created is told apart from Read: the same path must give Created once and Read from then on.
    EXPECT_EQ(LoadSettingsFile(path_, settings, complaints), SettingsFile::Created);
    EXPECT_TRUE(complaints.empty());
    // Binary mode, so that the bytes on disk are compared without any conversion of line ends.
    std::ifstream in(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, DefaultSettingsText());
    // The next start reads it and leaves it as it is.
    EXPECT_EQ(LoadSettingsFile(path_, settings, complaints), SettingsFile::Read);
    EXPECT_TRUE(complaints.empty());
}

TEST_F(SettingsFileTest, AFileIsReadWithItsNameInTheComplaints) {
    std::ofstream(path_) << "scale = 2\nvolume = 500\n";
    PlayerSettings settings;
    std::vector<std::string> complaints;
    EXPECT_EQ(LoadSettingsFile(path_, settings, complaints), SettingsFile::Read);
    EXPECT_EQ(settings.scale, 2);
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0].rfind(path_ + ":2: ", 0), 0u) << complaints[0];
}

TEST_F(SettingsFileTest, WhatIsNoSettingsFileLeavesTheDefaults) {
    PlayerSettings settings;
    std::vector<std::string> complaints;

    // A folder can be opened or found by name but is no file to read, so it gives Missing and one
    // complaint.
    std::filesystem::create_directory(path_);  // a folder by that name
    EXPECT_EQ(LoadSettingsFile(path_, settings, complaints), SettingsFile::Missing);
    EXPECT_EQ(complaints.size(), 1u);
    std::filesystem::remove(path_);

    // One byte over the limit. A line of '#' would be a valid comment, so size is the only ground
    // for refusing it.
    std::ofstream(path_) << std::string(MaxSettingsFileSize + 1, '#');
    // Complaints add up across calls, so the one about the folder must go before counting again.
    complaints.clear();
    EXPECT_EQ(LoadSettingsFile(path_, settings, complaints), SettingsFile::Missing);
    EXPECT_EQ(complaints.size(), 1u);
    EXPECT_EQ(settings.scale, 1);
}

#ifndef _WIN32
TEST_F(SettingsFileTest, AFolderThatCannotBeWrittenIsNoFailure) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    // Read and execute permission still let the program look for the file, but it cannot create
    // one. The result is Missing with a complaint, the defaults apply and nothing appears on disk.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    PlayerSettings settings;
    std::vector<std::string> complaints;
    EXPECT_EQ(LoadSettingsFile(path_, settings, complaints), SettingsFile::Missing);
    EXPECT_EQ(complaints.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path_));
}
#endif

}  // namespace
