/*
 * Runs a session one pass at a time: the watcher may stop it, a replay feeds the kit's scripted
 * input, the game runs, then the watcher and the verifier look at the result.
 */
#include "game/play_loop.h"

#include <algorithm>

#include "game/ranking_keep.h"
#include "game/replay.h"
#include "game/verify.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

PlayedLoop PlayPasses(Game& game, Kit& kit, const PlayInput& input, PassWatcher& watcher) {
    PlayedLoop played;
    uint32_t& pass = played.pass;
    for (;; ++pass) {
        if (input.frames != 0 && pass > input.frames) break;
        if (!watcher.Starting(pass)) {
            played.stopped = true;
            break;
        }
        BeginPass(kit);
        if (input.replay) input.replay->Apply(pass, Scripted(kit));
        // A verifier needs a replay beside it, and Apply must have gathered this pass's checks
        // first.
        if (input.verifier) input.verifier->BeforePass(*input.replay, game);
        played.end = RunPass(game, kit);
        SaveChangedRanking(game);
        watcher.Ran(pass, game, kit);
        if (played.end != LoopEnd::None) break;
        watcher.Finished(pass, game, kit);
        if (input.verifier) {
            input.verifier->AfterPass(pass, *input.replay, game, kit);
            if (input.verifier->Differs()) {
                // Leaves `pass` one past the pass that differed, as the frame limit does.
                ++pass;
                break;
            }
        }
    }
    if (input.verifier && !input.verifier->Differs() && !played.stopped) {
        // The checks of the pass the frame limit ended the loop in, which it never ran.
        if (played.end == LoopEnd::None) input.replay->Apply(pass, Scripted(kit));
        input.verifier->AtEnd(pass, played.end, *input.replay, game);
    }
    return played;
}

uint32_t RecordedPasses(const ReplayReader& replay) {
    const bool endedByLimit = replay.EndReason() == LoopEnd::None && !replay.EndsAtRun();
    // A recording ended by the frame limit at pass 101 never ran that pass, so this gives 100; a
    // run's end at 101 gives 101.
    uint32_t last = replay.HasEnd() ? replay.EndPass() - (endedByLimit ? 1 : 0) : replay.LastPass();
    return std::max<uint32_t>(last, 1);
}
