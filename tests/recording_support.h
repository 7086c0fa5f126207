// What the tests of recordings share: reading one, changing a line of it, making one with
// --record, and the limits a test's check never runs out of.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "game/run_check.h"
#include "game/session.h"
#include "tests/temp_folder.h"

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` with its first `from` made `to`; a test that names a line the text lacks fails.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

inline std::string Level4Replay() { return ReadText(TUMBLERUN_SOURCE_DIR "/tests/data/level4.replay"); }

// `replayText` played headless for `frames` passes with --record, from an empty ranking.
inline std::string Record(const std::string& replayText, uint32_t frames) {
    const std::string folder = MakeScratchFolder("tumblerun-recording-");
    std::ofstream(folder + "/played.txt", std::ios::binary) << replayText;
    Options options;
    options.headless = true;
    options.frames = frames;
    options.replayPath = folder + "/played.txt";
    options.recordPath = folder + "/recorded.txt";
    options.scorePath = folder + "/score.dat";
    EXPECT_EQ(RunSession(options), 0);
    std::string recorded = ReadText(options.recordPath);
    std::filesystem::remove_all(folder);
    return recorded;
}

// Time enough for any build, a sanitizer's or an emulated one: a test's check never runs out of it
// unless it is meant to.
inline RecordingLimits Untimed() {
    RecordingLimits limits;
    limits.maxSeconds = 24 * 3600;
    return limits;
}
