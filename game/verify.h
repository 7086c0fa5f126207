// Checking a run against the recording it replays (--verify): every check line of the recording
// (game/replay.h) against the same run played here, pass by pass.
#pragma once

#include <cstdint>
#include <string>

#include "game/game.h"
#include "game/run_digest.h"

class Kit;
class ReplayReader;

struct VerifyReport {
    bool differs = false;
    uint32_t pass = 0;     // the first pass found to differ
    std::string what;      // what differs, in a sentence
    std::string fields;    // the digest's fields that differ over its passes, in order ("player objects")
    std::string thisRun;   // this run's trace of that pass, then its keys and generator, when known
    // Of a run that verified, or up to the difference.
    uint32_t passes = 0;   // passes checked
    uint32_t digests = 0;
    std::string scores;    // the runs' scores, in order, space-separated
};

class RunVerifier {
public:
    // Before pass `pass` runs, once the replay's events of it are applied: the ranking the
    // recording started from.
    void BeforePass(const ReplayReader& replay, Game& game);
    // After pass `pass` has reached its last step.
    void AfterPass(uint32_t pass, const ReplayReader& replay, const Game& game, const Kit& kit);
    // After the loop ended in pass `pass` for `end`, with the replay applied up to that pass.
    void AtEnd(uint32_t pass, LoopEnd end, const ReplayReader& replay, const Game& game);
    bool Differs() const { return report_.differs; }
    const VerifyReport& Report() const { return report_; }

private:
    void CheckDigest(uint32_t pass, const StateDigest& recorded);
    // The pass a recording cut at a run's end ends in: a run ended, and the ranking is the one
    // recorded.
    void CheckRunEnd(uint32_t pass, bool ended, const ReplayReader& replay, const Game& game);
    // The ranking a recording ends with is the one the game has now.
    void CheckFinalRanking(uint32_t pass, const ReplayReader& replay, const Game& game);
    void Differ(uint32_t pass, std::string what);

    RunDigest digest_;
    // This run's passes since the last digest, for naming the first that differs.
    std::string lines_[DigestInterval];
    KeyHoldCounters keys_[DigestInterval];
    Random random_[DigestInterval];
    uint32_t windowPasses_[DigestInterval] = {};
    GameState lastState_ = GameState::Loading;
    VerifyReport report_;
};
