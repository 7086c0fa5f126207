// The character: walking and the screen clamps, jumping, landing, the carry.
#include <gtest/gtest.h>

#include "field/field.h"

namespace {

// A field with only the floor and one platform under the character, at level 1.
struct Stage {
    Field field;
    KeyHoldCounters keys;
    SoundCueQueue cues;

    // The character starts exactly at the platform's height and inside its span. The tests call
    // UpdatePlayer but not ScrollObjects, so platforms stay put while the carry still moves the
    // character left.
    Stage() {
        BuildObjectTemplates(field.templates);
        field.objects.slots[0] = {0, 640, 500, 0, 1, ObjectKind::Platform, 0, 0};
        field.objects.slots[1] = {100, 300, 300, 0, 1, ObjectKind::Platform, 0, 0};
        field.player.x = 200;
        field.player.y = 300;
    }
    void Hold(int code) { ++keys.count[code]; }
    void Release(int code) { keys.count[code] = 0; }
    // The counters go up before the update, so a key just pressed would arrive as 2. Tests that
    // need the fresh press call UpdatePlayer directly and use Frame for the frames after it.
    bool Frame() {
        // Held keys count up as the frame loop would.
        for (int& count : keys.count)
            if (count > 0) ++count;
        return UpdatePlayer(field, keys, cues);
    }
    // A jump answers to a count of 1, the frame on which the key goes down, and not to the higher
    // counts of a held key.
    void Press(int code) { keys.count[code] = 1; }
};

TEST(PlayerMotion, JumpRisesToItsPeakAndComesBack) {
    Stage stage;
    stage.Press(KeyCode::Z);
    UpdatePlayer(stage.field, stage.keys, stage.cues);  // the jump's first frame
    EXPECT_EQ(stage.cues.length, 1);
    EXPECT_DOUBLE_EQ(stage.field.player.y, 300 - 9.95);
    double highest = 300;
    int peakFrame = 0, backFrame = 0;
    for (int frame = 2; frame <= 40 && backFrame == 0; ++frame) {
        stage.Frame();
        if (stage.field.player.y < highest) {
            highest = stage.field.player.y;
            peakFrame = frame;
        }
        if (stage.field.player.jumpState == JumpState::Standing) backFrame = frame;
    }
    // Gravity adds 0.05 times the growing air time to the velocity, so step n rises 10 - 0.025 * n
    // * (n + 1): 9.95 at first, 0.5 at step 19, and step 20 already falls. The 19 rises add up to
    // 190 - 66.5 = 123.5; the tolerance covers rounding.
    EXPECT_NEAR(300 - highest, 123.5, 1e-9);
    EXPECT_EQ(peakFrame, 19);
    EXPECT_EQ(backFrame, 36);
    EXPECT_EQ(stage.field.player.y, 300);
}

TEST(PlayerMotion, NoJumpInMidAirOnTheLandingFrameOrWhileHeld) {
    {
        SCOPED_TRACE("pressed in mid-air");
        Stage stage;
        stage.field.player.y = 200;
        stage.field.player.jumpState = JumpState::Airborne;
        stage.Press(KeyCode::Z);
        UpdatePlayer(stage.field, stage.keys, stage.cues);
        EXPECT_EQ(stage.cues.length, 0);
    }
    {
        SCOPED_TRACE("pressed on the landing frame");
        Stage stage;
        // A fall of 8 or more from 295 crosses 300, so this update lands. The press is spent on
        // it: one frame later the count is 2, and only a new press jumps.
        stage.field.player.y = 295;
        stage.field.player.velocityY = 8;
        stage.field.player.jumpState = JumpState::Airborne;
        stage.Press(KeyCode::Z);
        UpdatePlayer(stage.field, stage.keys, stage.cues);
        EXPECT_EQ(stage.field.player.jumpState, JumpState::Standing);
        EXPECT_EQ(stage.cues.length, 0);
        stage.Frame();  // still held: no jump either
        EXPECT_EQ(stage.cues.length, 0);
        stage.Release(KeyCode::Z);
        stage.Press(KeyCode::Z);
        UpdatePlayer(stage.field, stage.keys, stage.cues);
        EXPECT_EQ(stage.cues.length, 1);
    }
}

TEST(PlayerMotion, ScreenClamps) {
    struct Case {
        const char* name;
        int key;
        double startX;
        double endX;
    };
    // A walking step is 5. The right limit looks at x before the step: 622 is pulled back to 620,
    // but 619 still walks to 624. On the left, 20 walks to 15, and 15 stays.
    const Case cases[] = {
        {"right edge", KeyCode::Right, 622, 620},
        {"right, one step short", KeyCode::Right, 619, 624},
        {"left edge", KeyCode::Left, 20, 15},
        {"left, past the edge", KeyCode::Left, 15, 15},
        {"left, not yet at the edge", KeyCode::Left, 23, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        stage.field.objects.slots[1] = {0, 640, 300, 0, 1, ObjectKind::Platform, 0, 0};
        stage.field.player.x = c.startX;
        stage.Press(c.key);
        UpdatePlayer(stage.field, stage.keys, stage.cues);
        // Standing on a platform that does not move: the carry of level 1 applies above x 20.
        double carried = c.endX > 20 ? 2 : 0;
        // The carry looks at x after the walk: the start at 23 ends at 18 and is not carried.
        EXPECT_DOUBLE_EQ(stage.field.player.x, c.endX - carried);
    }
}

TEST(PlayerMotion, BothArrowsWalkRight) {
    Stage stage;
    stage.Press(KeyCode::Left);
    stage.Press(KeyCode::Right);
    stage.field.player.facing = Facing::Left;
    UpdatePlayer(stage.field, stage.keys, stage.cues);
    EXPECT_EQ(stage.field.player.facing, Facing::Right);
    EXPECT_EQ(stage.field.player.velocityX, 5);
}

TEST(PlayerMotion, LandsOnTheFirstPlatformInSlotOrder) {
    Stage stage;
    // Two platforms crossed by the same fall; slot 3 comes before slot 7 whatever their heights.
    stage.field.objects.slots[1].active = 0;
    // A fall of 9 from 302 passes both 305 and 310. The platform in slot 7 is the higher one, but
    // slot 3 is tried first, so the character ends at 310.
    stage.field.objects.slots[3] = {150, 250, 310, 0, 1, ObjectKind::Platform, 0, 0};
    stage.field.objects.slots[7] = {150, 250, 305, 3.7, 1, ObjectKind::Platform, 0, 0};
    stage.field.player.y = 302;
    stage.field.player.velocityY = 9;
    stage.field.player.jumpState = JumpState::Airborne;
    UpdatePlayer(stage.field, stage.keys, stage.cues);
    EXPECT_EQ(stage.field.player.y, 310);
    // Exactly at the end of a span counts.
    Stage edge;
    edge.field.player.x = 300;
    edge.field.player.y = 299;
    edge.field.player.velocityY = 1;
    edge.field.player.jumpState = JumpState::Airborne;
    // At 299 with velocity 1 the character is not yet landed; it takes the velocity change between
    // the two calls.
    LandOnPlatforms(edge.field.player, edge.field.objects, 1.0);
    EXPECT_EQ(edge.field.player.jumpState, JumpState::Airborne);
    UpdateVelocities(edge.field.player, edge.keys);
    LandOnPlatforms(edge.field.player, edge.field.objects, 1.0);
    EXPECT_EQ(edge.field.player.jumpState, JumpState::Standing);
}

TEST(PlayerMotion, CarryFollowsThePlatformButNotAtTwentyOrLess) {
    Stage stage;
    stage.field.level = 3.0;
    // Scrolling uses the full 2.99, so at level 3 such a platform moves 6.99 a frame and its rider
    // only 6.
    stage.field.objects.slots[1].extraSpeed = 2.99;  // truncated to 2
    UpdatePlayer(stage.field, stage.keys, stage.cues);
    EXPECT_EQ(stage.field.player.carrySpeed, 2 + 3.0 + 1);
    EXPECT_EQ(stage.field.player.x, 200 - 6);

    Stage atTwenty;
    // The span includes x 20, so the character does land here, and only the limit holds back the
    // carry.
    atTwenty.field.objects.slots[1] = {0, 100, 300, 0, 1, ObjectKind::Platform, 0, 0};
    atTwenty.field.player.x = 20;
    UpdatePlayer(atTwenty.field, atTwenty.keys, atTwenty.cues);
    EXPECT_EQ(atTwenty.field.player.x, 20);
}

TEST(PlayerMotion, WalkingOffAPlatformFallsWithTheAirTimeLeftOver) {
    Stage stage;
    stage.field.player.x = 299;
    // Walking off an edge does not reset the air time, so the first step of the fall already adds
    // 0.05 * 40 = 2 to the velocity.
    stage.field.player.airTime = 40;
    stage.Press(KeyCode::Right);
    UpdatePlayer(stage.field, stage.keys, stage.cues);  // walks to 304, carried to 302: off the edge
    EXPECT_EQ(stage.field.player.jumpState, JumpState::Standing);
    stage.Frame();  // the floor finds nothing under x: airborne, velocity still 0
    EXPECT_EQ(stage.field.player.jumpState, JumpState::Airborne);
    EXPECT_EQ(stage.field.player.velocityY, 0);
    stage.Frame();
    EXPECT_DOUBLE_EQ(stage.field.player.velocityY, 0.05 * 40);
    EXPECT_EQ(stage.field.player.airTime, 41);
}

TEST(PlayerMotion, AnimationCounterWraps) {
    Stage stage;
    // The counter runs from 0 to 11999.
    stage.field.player.animationCounter = 11999;
    UpdatePlayer(stage.field, stage.keys, stage.cues);
    EXPECT_EQ(stage.field.player.animationCounter, 0);
}

}  // namespace
