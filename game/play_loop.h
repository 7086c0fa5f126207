// The frame loop of a session, pass by pass, with what watches it: the one loop behind a game
// played in its window, a replay, --verify and a recording checked in memory (game/run_check.h).
#pragma once

#include <cstdint>

#include "game/game.h"

class Kit;
class ReplayReader;
class RunVerifier;

// What a session does around each pass. Every hook has a default that does nothing.
class PassWatcher {
public:
    virtual ~PassWatcher() = default;
    // Before pass `pass` starts; false stops the loop there, the pass not run.
    virtual bool Starting(uint32_t /*pass*/) { return true; }
    // After every pass that started, whether or not it reached its last step.
    virtual void Ran(uint32_t /*pass*/, const Game& /*game*/, const Kit& /*kit*/) {}
    // After a pass that reached its last step, before the verifier checks it.
    virtual void Finished(uint32_t /*pass*/, const Game& /*game*/, const Kit& /*kit*/) {}
};

struct PlayedLoop {
    uint32_t pass = 1;            // the pass the loop ended in: one past the last that ran for
                                  // the frame limit, a difference found or a watcher's stop
    LoopEnd end = LoopEnd::None;  // None: the frame limit, a difference or a stop
    bool stopped = false;         // a watcher stopped it
};

struct PlayInput {
    uint32_t frames = 0;              // the last pass to run; 0: no limit
    ReplayReader* replay = nullptr;   // the input, when a replay drives the kit
    RunVerifier* verifier = nullptr;  // checks every pass against `replay`, and the end
};

// Runs passes from 1 until the loop ends, the frame limit passes, the verifier finds a
// difference (the first is the answer: nothing after it can mend it) or the watcher stops it.
// Then, when verifying and nothing differs and nothing stopped it, the end is checked too.
PlayedLoop PlayPasses(Game& game, Kit& kit, const PlayInput& input, PassWatcher& watcher);

// The last pass --verify runs of a recording: to its recorded end and no further. A pass the
// recording ended in by itself runs too, to see that it ends the same way here, and so does the
// pass of a run's end that a recording was cut at.
uint32_t RecordedPasses(const ReplayReader& replay);
