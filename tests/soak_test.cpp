// A long game of random key presses: thousands of runs through every state, checking the game's
// invariants after every frame, and that the same input gives the same game twice.
#include "tests/game_session.h"

#include <algorithm>
#include <random>
#include <sstream>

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

// Everything a frame leaves behind, folded into one number.
uint64_t StateHash(const Game& game) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    mix(&game.state, sizeof game.state);
    mix(&game.phase, sizeof game.phase);
    mix(&game.score, sizeof game.score);
    mix(&game.field.player, sizeof game.field.player);
    for (const PlayObject& object : game.field.objects.slots) {
        mix(&object.leftX, 4 * sizeof(double));
        mix(&object.active, 4 * sizeof(int32_t));
    }
    mix(&game.ranking, sizeof game.ranking);
    mix(&game.random, sizeof game.random);
    return hash;
}

TEST(Soak, RandomPlayKeepsEveryInvariant) {
    std::string replay = RandomReplay(20261215, SoakFrames);
    GameSession session(replay);
    int runs = 0;
    GameState previous = session.game.state;
    uint64_t hash = 0;
    while (session.pass < SoakFrames && session.Step()) {
        const Game& game = session.game;
        ASSERT_EQ(game.cueQueue.length, 0);
        ASSERT_GE(game.field.level, 1.0);
        ASSERT_LE(game.field.level, 4.0);
        ASSERT_LE(game.field.playFrame, 50000u);
        if (game.state == GameState::Playing) {
            ASSERT_GE(game.phase, 0);
            ASSERT_LE(game.phase, 1000);
        }
        ASSERT_FALSE(session.kit.Draws().overflowed);
        for (int i = 1; i < RankingSize; ++i) ASSERT_GE(game.ranking.scores[i - 1], game.ranking.scores[i]);
        if (previous != GameState::GameOver && game.state == GameState::GameOver) ++runs;
        previous = game.state;
        hash = hash * 31 + StateHash(game);
    }
    EXPECT_EQ(session.end, LoopEnd::None);
    EXPECT_GT(runs, 50);

    GameSession again(replay);
    uint64_t hashAgain = 0;
    while (again.pass < SoakFrames && again.Step()) hashAgain = hashAgain * 31 + StateHash(again.game);
    EXPECT_EQ(hash, hashAgain);
}

}  // namespace
