// The program around the frame loop: command-line options, replays, recording, traces and
// screenshots. With no options the game simply runs in its window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Screenshot {
    uint32_t pass = 0;
    std::string path;
};

struct Options {
    bool headless = false;
    uint32_t frames = 0;  // 0: no limit
    std::string replayPath;
    std::string recordPath;
    std::string tracePath;  // "-": standard output
    std::vector<Screenshot> screenshots;
    bool help = false;
    bool version = false;
};

// False with `error` naming the option when the command line is not understood.
bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& error);
const char* UsageText();
const char* VersionText();

// Runs the game as the options say. The program's exit status: 0, or 2 when a file named by an
// option cannot be read or written (nothing has started then).
int RunSession(const Options& options);
