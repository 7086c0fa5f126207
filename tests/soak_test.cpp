// A long game of random key presses: thousands of runs through every state, checking the game's
// invariants after every frame, and that the same input gives the same game twice.
#include "tests/game_session.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "game/trace.h"

namespace {

constexpr uint32_t SoakFrames = 60000;

// Random holds of the arrows and Z, a clock event now and then; no Escape, and no Down, which
// would sooner or later choose Exit.
std::string RandomReplay(uint32_t seed, uint32_t frames) {
    std::mt19937 random(seed);
    const char* keys[] = {"LEFT", "RIGHT", "Z", "UP"};
    std::vector<std::pair<uint32_t, std::string>> events;
    for (uint32_t pass = 2; pass < frames; pass += 1 + random() % 30) {
        std::string key = keys[random() % 4];
        events.emplace_back(pass, "+" + key);
        events.emplace_back(pass + 1 + random() % 120, "-" + key);
        if (random() % 20 == 0) events.emplace_back(pass, "time " + std::to_string(1765800000u + random() % 100000));
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::ostringstream text;
    for (const auto& [pass, event] : events) text << pass << " " << event << "\n";
    return text.str();
}

// The invariants every frame keeps, whatever the keys did.
::testing::AssertionResult KeepsEveryInvariant(const GameSession& session) {
    const Game& game = session.game;
    auto fail = [&](const char* what) {
        return ::testing::AssertionFailure() << what << " at pass " << session.pass;
    };
    if (game.cueQueue.length != 0) return fail("cues left queued");
    if (game.field.level < 1.0 || game.field.level > 4.0) return fail("level outside 1 to 4");
    if (game.field.playFrame > 50000u) return fail("play frame past 50000");
    if (game.state == GameState::Playing && (game.phase < 0 || game.phase > 1000)) return fail("phase outside 0 to 1000");
    if (Draws(session.kit).overflowed) return fail("draw log overflowed");
    for (int i = 1; i < RankingSize; ++i)
        if (game.ranking.scores[i - 1] < game.ranking.scores[i]) return fail("ranking out of order");
    return ::testing::AssertionSuccess();
}

// The whole trace of a pass, state and drawing alike, folded into a running hash: two plays agree
// on it only if every traced value of every pass agrees.
struct TraceHash {
    uint64_t value = 1469598103934665603ull;
    std::string line;
    void Add(const GameSession& session) {
        line.clear();
        FormatTracePass(line, session.pass, session.game, session.kit);
        for (char c : line) value = (value ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
};

TEST(Soak, RandomPlayKeepsEveryInvariant) {
    std::string replay = RandomReplay(20261215, SoakFrames);
    GameSession session(replay);
    int runs = 0;
    GameState previous = session.game.state;
    TraceHash hash;
    while (session.pass < SoakFrames && session.Step()) {
        ASSERT_TRUE(KeepsEveryInvariant(session));
        const Game& game = session.game;
        if (previous != GameState::GameOver && game.state == GameState::GameOver) ++runs;
        previous = game.state;
        hash.Add(session);
    }
    EXPECT_EQ(session.end, LoopEnd::None);
    EXPECT_GT(runs, 50);

    GameSession again(replay);
    TraceHash hashAgain;
    while (again.pass < SoakFrames && again.Step()) hashAgain.Add(again);
    EXPECT_EQ(hash.value, hashAgain.value);
}

// Random keys never leave level 1. Runs the autoplay bot played one after another
// (tumblerun-autoplay --runs 3 --survive 5000) go through levels 2 and 3 and stay long at level 4,
// where platforms come most often and the field is fastest.
TEST(Soak, BotRunsThroughEveryLevelKeepEveryInvariant) {
    std::ifstream file(TUMBLERUN_SOURCE_DIR "/tests/data/levels.replay");
    std::stringstream text;
    text << file.rdbuf();
    const std::string replay = text.str();
    const size_t framesAt = replay.find("--frames ");
    ASSERT_NE(framesAt, std::string::npos);
    const uint32_t frames = static_cast<uint32_t>(std::stoul(replay.substr(framesAt + 9)));

    GameSession session(replay);
    uint32_t playingAtLevel[5] = {};
    int runs = 0;
    GameState previous = session.game.state;
    TraceHash hash;
    while (session.pass < frames && session.Step()) {
        ASSERT_TRUE(KeepsEveryInvariant(session));
        const Game& game = session.game;
        if (game.state == GameState::Playing) ++playingAtLevel[static_cast<int>(game.field.level)];
        if (previous != GameState::GameOver && game.state == GameState::GameOver) ++runs;
        previous = game.state;
        hash.Add(session);
    }
    EXPECT_EQ(session.end, LoopEnd::None);
    EXPECT_EQ(runs, 3);
    for (int level = 2; level <= 4; ++level) {
        SCOPED_TRACE(level);
        EXPECT_GE(playingAtLevel[level], 3u * 900);
    }
    EXPECT_GE(playingAtLevel[4], 3u * 1900);

    GameSession again(replay);
    TraceHash hashAgain;
    while (again.pass < frames && again.Step()) hashAgain.Add(again);
    EXPECT_EQ(hash.value, hashAgain.value);
}

}  // namespace
