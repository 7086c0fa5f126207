// The title, the countdown and its sounds, a whole run to the game-over screen, the level timing.
#include "tests/game_session.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wav_check.h"

namespace {

std::string DrawnText(const Kit& kit, int record) {
    const DrawRecord& draw = Draws(kit).records[record];
    return std::string(Draws(kit).text + draw.textOffset, draw.textLength);
}

TEST(Title, CursorMovesAndDownWinsOverUp) {
    GameSession session("5 +DOWN\n6 -DOWN\n8 +UP\n9 -UP\n11 +UP\n11 +DOWN");
    session.RunThrough(5);
    EXPECT_EQ(session.game.cursor, 1);
    session.RunThrough(8);
    EXPECT_EQ(session.game.cursor, 0);
    session.RunThrough(11);
    EXPECT_EQ(session.game.cursor, 1);
    // Drawing comes before input: pass 12 shows the cursor at Exit.
    session.Step();
    const DrawRecord& cursor = Draws(session.kit).records[2];
    EXPECT_EQ(cursor.y, 400);
    EXPECT_EQ(cursor.scale, 0.2);
}

TEST(Title, BackgroundScrollCycleIs676Frames) {
    GameSession session;
    session.RunThrough(2);
    EXPECT_EQ(Draws(session.kit).records[0].x, 0);
    EXPECT_EQ(Draws(session.kit).records[1].x, 675);
    session.RunThrough(2 + 675);  // offset 675
    EXPECT_EQ(Draws(session.kit).records[0].x, -675);
    EXPECT_EQ(Draws(session.kit).records[1].x, 0);
    session.Step();  // back to offset 0: the same picture as the frame before
    EXPECT_EQ(Draws(session.kit).records[0].x, 0);
    EXPECT_EQ(session.game.phase, 1);
}

TEST(Title, DrawsTheMenuAndTheHelpBar) {
    GameSession session;
    session.RunThrough(2);
    const Kit& kit = session.kit;
    ASSERT_EQ(Draws(kit).count, 8);
    const DrawRecord& bar = Draws(kit).records[6];
    EXPECT_EQ(bar.kind, DrawKind::Rectangle);
    EXPECT_EQ(bar.x2, 640);
    EXPECT_EQ(bar.y, 460);
    EXPECT_EQ(DrawnText(kit, 7), "決定・ジャンプ: Z key　選択: ↑↓キー　移動:←→キー");
    // The help bar covers the bottom rows: what the title drew there is black behind the text.
    EXPECT_EQ(BackBuffer(kit)[479 * 640 + 639], 0xFF000000u);
}

TEST(Title, StartSeedsTheGeneratorFromTheClock) {
    GameSession a("3 time 1765800000\n10 +Z"), b("3 time 1765800000\n10 +Z"), c("3 time 42\n10 +Z");
    for (GameSession* s : {&a, &b, &c}) s->RunThrough(10 + 158 + 200);
    EXPECT_EQ(a.game.random.state, b.game.random.state);
    EXPECT_NE(a.game.random.state, c.game.random.state);
    // The field the run starts on was laid out before the seed: the same for all three.
    GameSession d("3 time 1765800000\n10 +Z"), e("3 time 42\n10 +Z");
    d.RunThrough(11);
    e.RunThrough(11);
    EXPECT_EQ(d.game.field.objects.slots[4].y, e.game.field.objects.slots[4].y);
}

TEST(Countdown, ThreeTicksThenMusicAndGo) {
    GameSession session("10 +Z");
    session.RunThrough(10);
    EXPECT_EQ(session.game.phase, 1);
    session.RunThrough(10 + 158);
    EXPECT_EQ(session.game.state, GameState::Playing);
    EXPECT_EQ(session.game.phase, 159);
    // Countdown frame p is pass 10 + p.
    const std::vector<int> expected = {50 * 10 + 1, 90 * 10 + 1, 130 * 10 + 1, 160 * 10 + 0, 160 * 10 + 2};
    EXPECT_EQ(session.cueLog, expected);
    // Nothing moves and no score line is drawn.
    EXPECT_EQ(session.game.field.player.y, 200);
    EXPECT_EQ(session.game.field.objects.slots[2].leftX, 180);
}

// Z on Start and nothing else: the character drops onto the starting platform, stays at x 20
// while it slides away, falls to the floor and is knocked out of the screen.
TEST(Run, UntouchedRunEndsOnTheFloorAndEntersTheRanking) {
    GameSession session("10 +Z\n11 -Z");
    const uint32_t firstPlaying = 10 + 159;
    session.RunThrough(firstPlaying);
    const Game& game = session.game;
    EXPECT_EQ(game.field.objects.slots[5].kind, ObjectKind::Platform);
    EXPECT_EQ(game.field.objects.slots[5].active, 1);
    EXPECT_EQ(game.field.objects.slots[6].kind, ObjectKind::Bomb);
    EXPECT_EQ(game.field.objects.slots[2].leftX, 178);  // opening platforms move 2 per frame
    EXPECT_EQ(game.score, 1u);
    EXPECT_EQ(DrawnText(session.kit, Draws(session.kit).count - 1), "score:0");

    bool landed = false;
    uint32_t hitPass = 0;
    while (hitPass == 0 && session.Step()) {
        const PlayerState& player = game.field.player;
        if (player.jumpState == JumpState::Standing && player.y == 230) landed = true;
        if (player.dying == 0) {
            EXPECT_EQ(player.x, 20);
        }
        if (player.dying == 2) hitPass = session.pass;
    }
    EXPECT_TRUE(landed);
    ASSERT_NE(hitPass, 0u);
    EXPECT_EQ(session.cueLog.back(), static_cast<int>(hitPass) * 10 + static_cast<int>(SoundCue::Hit));
    uint32_t scoreAtHit = game.score;

    ASSERT_TRUE(session.RunUntilState(GameState::GameOver));
    EXPECT_EQ(session.pass - hitPass + 1, 56u);
    EXPECT_EQ(game.ranking.scores[0], scoreAtHit);
    EXPECT_EQ(game.score, game.ranking.scores[0] + 1);
    EXPECT_EQ(game.phase, 1);

    session.Step();  // the first game-over frame
    EXPECT_EQ(DrawnText(session.kit, 1), " 1位：" + std::to_string(game.ranking.scores[0]));
    EXPECT_EQ(DrawnText(session.kit, 11), "今回のスコア：" + std::to_string(game.ranking.scores[0]));

    GameSession back("10 +Z\n11 -Z\n" + std::to_string(session.pass + 2) + " +Z");
    back.RunThrough(session.pass + 2);
    EXPECT_EQ(back.game.state, GameState::Title);
    back.Step();
    EXPECT_EQ(back.game.state, GameState::Title);  // Z still held on the title starts nothing
    EXPECT_EQ(back.game.phase, 2);
    EXPECT_EQ(Draws(back.kit).records[0].x, -1);  // the title scrolls on from offset 1
}

TEST(Run, LevelRisesEvery1001FramesUpToFour) {
    // Jumping from platform to platform is not needed: the level rises during the knock-out too,
    // so keep the character alive by putting it back on the floor-free path each frame.
    GameSession session("10 +Z\n11 -Z");
    session.RunThrough(10 + 158);
    std::vector<uint32_t> risesAt;
    double level = session.game.field.level;
    for (uint32_t frame = 1; frame <= 3900; ++frame) {
        session.game.field.player.dying = 0;
        session.game.field.player.y = 100;  // safe in the air: never reaches the floor
        session.game.field.player.jumpState = JumpState::Airborne;
        session.game.field.player.velocityY = -10;
        for (PlayObject& object : session.game.field.objects.slots)
            if (object.kind == ObjectKind::Bomb) object.active = 0;
        ASSERT_TRUE(session.Step());
        if (session.game.field.level != level) {
            level = session.game.field.level;
            risesAt.push_back(frame);
        }
    }
    EXPECT_EQ(risesAt, (std::vector<uint32_t>{842, 1843, 2844}));
    EXPECT_EQ(session.game.field.level, 4.0);
}

// What the kit asks of the sound output: which sound starts (looping or not) and which stops.
struct RecordingDevice : Device {
    std::vector<std::string> calls;
    int loaded = 0;
    bool Open(const DeviceSettings&) override { return true; }
    int Present(const uint32_t*) override { return 0; }
    int Pump(uint8_t keys[256]) override {
        std::memset(keys, 0, 256);
        return 0;
    }
    int LoadSound(const uint8_t* wav, size_t size, int) override { return IsPlayableWav(wav, size) ? loaded++ : -1; }
    void PlaySound(int id, bool loop) override { calls.push_back("play " + std::to_string(id) + (loop ? " loop" : "")); }
    void StopSound(int id) override { calls.push_back("stop " + std::to_string(id)); }
    void Close() override {}
};

TEST(Sounds, EveryCueStartsItsSoundOnTheDeviceAndTheRankingStopsTheMusic) {
    std::ifstream file(TUMBLERUN_SOURCE_DIR "/tests/data/level4.replay");
    std::stringstream replay;
    replay << file.rdbuf();
    RecordingDevice device;
    GameSession session(replay.str(), &device);
    const int music = static_cast<int>(SoundCue::Music);
    int started[SoundCueCount] = {}, musicStops = 0;
    while (session.pass < 3715) {
        const GameState before = session.game.state;
        const size_t callsBefore = device.calls.size();
        if (!session.Step()) break;
        if (before == GameState::Loading) {
            ASSERT_EQ(device.loaded, SoundCueCount);  // one device sound per cue, in cue order
            for (int cue = 0; cue < SoundCueCount; ++cue) ASSERT_EQ(session.game.sounds.handles[cue], cue);
        }
        std::vector<std::string> expected;
        if (before == GameState::GameOver) {
            expected.push_back("stop " + std::to_string(music));
            ++musicStops;
        }
        for (int i = 0; i < session.game.startedCues.count; ++i) {
            const int cue = static_cast<int>(session.game.startedCues.cues[i]);
            expected.push_back("play " + std::to_string(cue) + (cue == music ? " loop" : ""));
            ++started[cue];
        }
        const std::vector<std::string> got(device.calls.begin() + static_cast<std::ptrdiff_t>(callsBefore),
                                           device.calls.end());
        ASSERT_EQ(got, expected) << "pass " << session.pass;
    }
    EXPECT_EQ(started[music], 1);
    EXPECT_EQ(started[static_cast<int>(SoundCue::Count)], 3);
    EXPECT_EQ(started[static_cast<int>(SoundCue::Go)], 1);
    EXPECT_GT(started[static_cast<int>(SoundCue::Jump)], 10);
    EXPECT_EQ(started[static_cast<int>(SoundCue::Hit)], 1);
    EXPECT_GT(musicStops, 100);
}

}  // namespace
