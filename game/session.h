// The program around the frame loop: command-line options, replays, recording, traces and
// screenshots. With no options the game simply runs in its window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Device;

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
    std::string verifyPath;  // a recording to check: played headless to its end
    std::vector<Screenshot> screenshots;
    // Override the settings file; 0 / -1: as the file says.
    int scale = 0;
    int fullscreen = -1;  // 1 --fullscreen, 0 --windowed
    std::string settingsPath = "tumblerun.ini";  // read and created by windowed runs only
    std::string scorePath = "data/score.dat";
    // Where the last run a person played is kept (game/last_run.h): written when the keys are the
    // player's, not under --replay, --verify, --record or --headless (unless `device` plays).
    std::string lastRunPath = "data/last.replay";
    // A device of a test's own in place of the window or the headless device (its player at the
    // keys); not owned, it must outlive the session.
    Device* device = nullptr;
    bool help = false;
    bool version = false;
    // --submit URL --name NAME [REPLAY]: send a recording to a ranking server (game/submit.h)
    // instead of playing; nothing else goes with it.
    std::string submitUrl;
    std::string submitName;
    std::string submitReplay;  // empty: the last run kept (lastRunPath)
};

// False with `error` naming the option when the command line is not understood.
bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& error);
const char* UsageText();
const char* VersionText();

struct PlayerSettings;
// The window settings a run uses: the settings file (windowed runs only: headless runs neither
// read nor create it), then the command line over it. Problems with the file go to `complaints`.
PlayerSettings SettingsForRun(const Options& options, std::vector<std::string>& complaints);

struct VerifyReport;
// Runs the game as the options say. The program's exit status: 0, or 2 when a file named by an
// option cannot be read or written (nothing has started then), or 1 when memory ran out, said on
// standard error ("out of memory while playing"); the ranking file is then left as it was.
// With --verify: 0 when the run matched every check of the recording, 1 when it differs (or the
// recording stops short of its end), 3 when the file holds nothing to check, said on standard
// output; `report`, when given, receives what was found.
int RunSession(const Options& options, VerifyReport* report = nullptr);
