// The last run a person played, kept as a recording in the game folder (data/last.replay): the
// whole session up to the end of that run, with every check --verify makes, ending in the line
// "P end run". Replaced at the end of every run, so that the latest can be watched again
// (--replay), checked (--verify) or sent to a ranking server (--submit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "game/replay.h"

class Kit;
struct Game;
struct InputTaps;

// About five hours of play: a recording takes 7 to 8 bytes a pass (two runs of the autoplay bot,
// 7,360 passes, record to 54,535 bytes). The session past it is not kept (said once), the file
// keeping the last run that fitted.
constexpr size_t MaxKeptSessionBytes = size_t{8} << 20;

class LastRunKeeper {
public:
    // Starts keeping the session for `path`, taking all the memory it will use now. False (said
    // on standard error) when the memory cannot be had; the game then plays on without it.
    bool Start(const std::string& path);

    // The same hooks, at the same moments, as ReplayRecorder's: after every pass that started,
    // and after a pass that reached its last step. At the end of a run the file is replaced;
    // a failure to write it is said on standard error and the game goes on.
    void RecordPass(uint32_t pass, const InputTaps& taps);
    void RecordState(uint32_t pass, const Game& game, const Kit& kit);

private:
    void Keep(const std::string& lines);
    void WriteFile(uint32_t pass, const Game& game);

    std::string path_;
    std::string text_;   // the session's recording so far, never past its reserved room
    std::string lines_;  // one pass's lines
    RecordingInput input_;
    RecordingChecks checks_;
    bool keeping_ = false;
    bool full_ = false;
};
