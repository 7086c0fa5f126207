// The frame loop: the order of a pass, its ways out, the Loading pass, keys held across frames.
#include "tests/game_session.h"

namespace {

TEST(FrameLoop, LoadingPassLoadsEverythingAndDrawsNothing) {
    GameSession session;
    ASSERT_TRUE(session.Step());
    const Game& game = session.game;
    EXPECT_EQ(game.state, GameState::Title);
    EXPECT_EQ(Draws(session.kit).count, 0);
    for (int handle : game.characterCells.handles) EXPECT_GE(handle, 0);
    for (int handle : game.images.handles) EXPECT_GE(handle, 0);
    for (int handle : game.sounds.handles) EXPECT_GE(handle, 0);
    EXPECT_STREQ(ImageName(session.kit, game.characterCells.handles[4]), "charcter.png#4");
    EXPECT_STREQ(ImageName(session.kit, game.images.handles[1]), "bom.png#1");
    EXPECT_STREQ(ImageName(session.kit, game.images.handles[5]), "icon.png");
    EXPECT_TRUE(game.rankingLoaded);
    // The title is first drawn in pass 2, from scroll offset 0.
    ASSERT_TRUE(session.Step());
    ASSERT_GT(Draws(session.kit).count, 0);
    EXPECT_EQ(Draws(session.kit).records[0].x, 0);
    EXPECT_EQ(game.phase, 1);
}

struct WayOut {
    const char* name;
    const char* replay;
    LoopEnd end;
    uint32_t pass;
    GameState state;
};

TEST(FrameLoop, WaysOut) {
    const WayOut cases[] = {
        {"escape before loading", "1 +ESC", LoopEnd::Escape, 1, GameState::Loading},
        {"escape on the title", "30 +ESC", LoopEnd::Escape, 30, GameState::Title},
        {"escape in a run", "5 +Z\n6 -Z\n300 +ESC", LoopEnd::Escape, 300, GameState::Playing},
        {"window closed", "7 close", LoopEnd::Messages, 7, GameState::Title},
        // Exit chosen in pass 6: pass 7 still presents pass 6's frame, then the loop ends.
        {"exit", "4 +DOWN\n6 +Z", LoopEnd::Quit, 7, GameState::Title},
        // The order of the tests within a pass: messages, then Escape, then the quit flag.
        {"close before escape", "7 close\n7 +ESC", LoopEnd::Messages, 7, GameState::Title},
        {"escape before exit", "4 +DOWN\n6 +Z\n7 +ESC", LoopEnd::Escape, 7, GameState::Title},
    };
    for (const WayOut& c : cases) {
        SCOPED_TRACE(c.name);
        GameSession session(c.replay);
        session.RunThrough(100000);
        EXPECT_EQ(session.end, c.end);
        EXPECT_EQ(session.pass, c.pass);
        EXPECT_EQ(session.game.state, c.state);
    }
}

TEST(FrameLoop, AStateChangeTakesEffectInTheNextPass) {
    GameSession session("10 +Z");
    session.RunThrough(10);
    // The pass in which Z starts the countdown still draws the title.
    EXPECT_EQ(session.game.state, GameState::Countdown);
    EXPECT_STREQ(ImageName(session.kit, Draws(session.kit).records[0].handle), "tit.png");
    session.Step();
    EXPECT_STREQ(ImageName(session.kit, Draws(session.kit).records[0].handle), "charcter.png#4");
}

TEST(KeyHoldCounters, CountConsecutiveFramesHeld) {
    GameSession session("3 +LEFT\n6 -LEFT\n7 +LEFT\n8 +200");
    std::vector<int> left, up;
    for (int i = 0; i < 8; ++i) {
        session.Step();
        left.push_back(session.game.keys.count[KeyCode::Left]);
        up.push_back(session.game.keys.count[KeyCode::Up]);
    }
    EXPECT_EQ(left, (std::vector<int>{0, 0, 1, 2, 3, 0, 1, 2}));
    EXPECT_EQ(up, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(KeyHoldCounters, HoldingZStartsOneRunAndDoesNotJump) {
    // Z held from the title through the countdown into the run: one press, no jump.
    GameSession session("5 +Z");
    session.RunThrough(5 + 158 + 40);
    EXPECT_EQ(session.game.state, GameState::Playing);
    EXPECT_NE(session.game.field.player.airTime, 1);
    for (int cue : session.cueLog) EXPECT_NE(cue % 10, static_cast<int>(SoundCue::Jump));
}

}  // namespace
