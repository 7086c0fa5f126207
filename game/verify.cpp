/*
 * Compares a run played here with the check lines of its recording and keeps the first difference
 * found. BeforePass hands the game the recorded starting ranking, AfterPass checks each finished
 * pass, and AtEnd compares how the two ended. Passes are gathered in a window until the recording
 * brings a digest, which is then compared with this run's own and starts a new window. For each
 * pass of the window the trace line, keys and generator are kept, so that a difference can be
 * described afterwards. Once the report says the run differs, later calls check nothing more.
 */
#include "game/verify.h"

#include <algorithm>

#include "game/replay.h"
#include "game/trace.h"

namespace {

// Searches the check lines the reader currently holds and returns the first of this kind, or null.
// The pointer leads into the array that Checks hands out, not to a copy.
const ReplayEvent* FindCheck(const ReplayReader& replay, ReplayEventKind kind) {
    const ReplayEvent* checks = nullptr;
    int count = replay.Checks(checks);
    for (int i = 0; i < count; ++i)
        if (checks[i].kind == kind) return &checks[i];
    return nullptr;
}

std::string RankingText(const RankingTable& ranking) {
    std::string text;
    for (uint32_t score : ranking.scores) text += (text.empty() ? "" : " ") + std::to_string(score);
    return text;
}

std::string EndText(uint32_t pass, LoopEnd end) {
    return std::string("in pass ") + std::to_string(pass) + " (" + LoopEndName(end) + ")";
}

}  // namespace

void RunVerifier::BeforePass(const ReplayReader& replay, Game& game) {
    // Without such a check line the game's given ranking stays as it was.
    if (const ReplayEvent* loaded = FindCheck(replay, ReplayEventKind::Loaded)) game.givenRanking = loaded->ranking;
}

void RunVerifier::AfterPass(uint32_t pass, const ReplayReader& replay, const Game& game, const Kit& kit) {
    if (report_.differs) return;
    // This pass reached its last step here, while the recording stopped in it for a stated reason,
    // so the runs part. An end without a reason is let through, because a recording cut at a run's
    // end is checked at the bottom, after the pass itself.
    if (replay.HasEnd() && replay.EndPass() == pass && replay.EndReason() != LoopEnd::None) {
        Differ(pass, "the recording ended " + EndText(pass, replay.EndReason()) + "; this run went on");
        return;
    }
    // A recording takes a digest at least every DigestInterval passes; one that does not is no
    // recording this game made, and the run cannot match it.
    if (digest_.PassCount() == DigestInterval) {
        Differ(pass, "the recording has no digest for passes " + std::to_string(windowPasses_[0]) + " to " +
                         std::to_string(pass - 1) + ", which a recording takes every " +
                         std::to_string(DigestInterval) + " passes");
        return;
    }
    // Read before AddPass raises the count, so that all four arrays describe this pass at the same
    // index.
    uint32_t slot = digest_.PassCount();
    digest_.AddPass(pass, game, kit);
    lines_[slot] = digest_.LastPassLine();
    keys_[slot] = game.keys;
    random_[slot] = game.random;
    windowPasses_[slot] = pass;
    report_.passes = pass;

    // The pass has been added by now, so a digest recorded at this pass covers it too.
    if (const ReplayEvent* digest = FindCheck(replay, ReplayEventKind::Digest)) CheckDigest(pass, digest->digest);
    if (report_.differs) return;

    // A run ends where the state goes from Playing to GameOver between two checked passes. The
    // state starts as Loading, so the first pass cannot count as an end.
    bool ended = lastState_ == GameState::Playing && game.state == GameState::GameOver;
    lastState_ = game.state;
    const ReplayEvent* score = FindCheck(replay, ReplayEventKind::Score);
    if (ended && !score) {
        Differ(pass, "a run ended in this pass with the score " + std::to_string(game.lastRunScore) +
                         "; in the recording none did");
    } else if (!ended && score) {
        Differ(pass, "in the recording a run ended in this pass with the score " + std::to_string(score->score) +
                         "; here none did");
    } else if (ended && score->score != game.lastRunScore) {
        Differ(pass, "the run that ended in this pass scored " + std::to_string(game.lastRunScore) +
                         "; in the recording " + std::to_string(score->score));
    } else if (ended) {
        report_.scores += (report_.scores.empty() ? "" : " ") + std::to_string(game.lastRunScore);
    }
    // Comes last because CheckRunEnd expects the digest of this pass to have been taken already.
    if (!report_.differs && replay.HasEnd() && replay.EndsAtRun() && replay.EndPass() == pass)
        CheckRunEnd(pass, ended, replay, game);
}

void RunVerifier::CheckFinalRanking(uint32_t pass, const ReplayReader& replay, const Game& game) {
    const ReplayEvent* ranking = FindCheck(replay, ReplayEventKind::Ranking);
    if (!ranking) {
        Differ(pass, "the recording has no ranking at its end");
    } else if (!std::equal(std::begin(ranking->ranking.scores), std::end(ranking->ranking.scores),
                           std::begin(game.ranking.scores))) {
        Differ(pass, "the ranking at the end is " + RankingText(game.ranking) + "; in the recording " +
                         RankingText(ranking->ranking));
    }
}

void RunVerifier::CheckRunEnd(uint32_t pass, bool ended, const ReplayReader& replay, const Game& game) {
    if (!ended) {
        Differ(pass, "the recording ends at a run's end in this pass; here no run ended");
        return;
    }
    // Taking a digest empties the window. Passes still in it mean that the recording brought no
    // digest here, and they would go unchecked.
    if (digest_.PassCount() > 0) {
        Differ(pass, "the recording has no digest for its last passes");
        return;
    }
    CheckFinalRanking(pass, replay, game);
}

void RunVerifier::AtEnd(uint32_t pass, LoopEnd end, const ReplayReader& replay, const Game& game) {
    if (report_.differs) return;
    const ReplayEvent* digest = FindCheck(replay, ReplayEventKind::Digest);
    if (digest) {
        CheckDigest(pass, digest->digest);
    } else if (digest_.PassCount() > 0 && replay.HasEnd() && replay.EndPass() == pass) {
        Differ(pass, "the recording has no digest for its last passes");
    }
    if (report_.differs) return;
    if (!replay.HasEnd()) return;  // the caller says the recording stops short
    if (replay.EndsAtRun()) {
        // Its end was checked after the pass it names; the loop must have gone on past it.
        if (end != LoopEnd::None || pass != replay.EndPass() + 1)
            Differ(std::min(pass, replay.EndPass()), "this run ended " + EndText(pass, end) +
                                                         "; the recording goes on to a run's end in pass " +
                                                         std::to_string(replay.EndPass()));
        return;
    }
    if (replay.EndPass() != pass || replay.EndReason() != end) {
        Differ(std::min(pass, replay.EndPass()), "this run ended " + EndText(pass, end) + "; the recording " +
                                                     EndText(replay.EndPass(), replay.EndReason()));
        return;
    }
    CheckFinalRanking(pass, replay, game);
}

// A digest holds one byte for each pass and one value for each field over the whole window. The
// bytes tell when the runs part, the fields tell what differs; a match needs both and the same
// number of passes.
void RunVerifier::CheckDigest(uint32_t pass, const StateDigest& recorded) {
    StateDigest mine = digest_.Take();
    ++report_.digests;
    uint32_t common = std::min(mine.passCount, recorded.passCount);
    uint32_t first = 0;
    while (first < common && mine.passes[first] == recorded.passes[first]) ++first;
    std::string fields;
    for (int field = 0; field < DigestFieldCount; ++field)
        if (mine.fields[field] != recorded.fields[field]) fields += (fields.empty() ? "" : " ") + std::string(DigestFieldNames[field]);
    if (first == common && mine.passCount == recorded.passCount && fields.empty()) return;

    // Taking the digest does not touch the window's own arrays, so pass numbers and lines can
    // still be read here.
    uint32_t windowStart = mine.passCount > 0 ? windowPasses_[0] : pass;
    // All shared bytes agree but one side covers more, so the first pass that only one side covers
    // is named. With a window from pass 100, 20 passes here and 15 recorded, that is pass 115.
    if (mine.passCount != recorded.passCount && first == common) {
        Differ(windowStart + common, "the recording's digest at pass " + std::to_string(pass) + " covers " +
                                         std::to_string(recorded.passCount) + " passes; this run's " +
                                         std::to_string(mine.passCount));
        return;
    }
    // One byte a pass names the first pass that differs, unless its byte happens to agree: then
    // the digest still says that some pass up to `pass` differs.
    uint32_t slot = first < common ? first : mine.passCount - 1;
    std::string what;
    if (fields.empty()) {
        what = "its byte in the digest at pass " + std::to_string(pass) +
               " differs, though none of the digest's fields does (the digest was altered)";
    } else {
        std::string list;
        // Turns the space-separated names into a phrase: "score player draws" becomes 'score',
        // 'player' and 'draws'. A name that reaches the end of the text is the last one and gets
        // the "and"; stepping past it ends the loop.
        for (size_t at = 0, next; at < fields.size(); at = next + 1) {
            next = fields.find(' ', at);
            if (next == std::string::npos) next = fields.size();
            std::string name = "'" + fields.substr(at, next - at) + "'";
            list += list.empty() ? name : (next == fields.size() ? " and " : ", ") + name;
        }
        what = "over passes " + std::to_string(windowStart) + " to " + std::to_string(windowPasses_[mine.passCount - 1]) +
               (fields.find(' ') == std::string::npos ? " the field " + list + " differs" : " the fields " + list + " differ");
    }
    Differ(windowPasses_[slot], what);
    report_.fields = fields;
    // The trace line of the named pass comes first, its keys and generator on the next line. When
    // the byte of the differing pass agreed by chance, this is the last pass of the window.
    report_.thisRun = lines_[slot] + "\n" + DescribeKeysAndRandom(keys_[slot], random_[slot]);
}

// Overwrites whatever was reported before, so callers must test for an earlier difference first,
// or the first one is lost.
void RunVerifier::Differ(uint32_t pass, std::string what) {
    report_.differs = true;
    report_.pass = pass;
    report_.what = std::move(what);
}
