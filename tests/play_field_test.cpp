// Play objects, spawning, scrolling, removal, hits and the knock-out.
#include <gtest/gtest.h>

#include "field/field.h"

namespace {

// Spawning copies from the object templates, so they are built here. The rest of the field keeps
// its defaults; tests that need the opening objects call ResetRun themselves.
Field NewField() {
    Field field;
    BuildObjectTemplates(field.templates);
    return field;
}

TEST(PlayObjects, RunResetLaysOutTheOpeningFieldWithThreeDraws) {
    Field field = NewField();
    Random random;
    field.objects.slots[30].active = 1;
    field.playFrame = 77;
    ResetRun(field, random);
    const ObjectTable& objects = field.objects;
    EXPECT_EQ(objects.slots[0].rightX, 640);
    EXPECT_EQ(objects.slots[0].y, 500);
    EXPECT_EQ(objects.slots[1].leftX, 20);
    EXPECT_EQ(objects.slots[1].y, 230);
    // Seed 1 draws 41, 18467, 6334.
    EXPECT_EQ(objects.slots[2].y, 250 + 41 % 75);
    // 18467 % 75 is 17, so this object sits at 267. The first draw gives 291 and the third 284, so
    // a changed order of draws shows up.
    EXPECT_EQ(objects.slots[3].y, 250 + 18467 % 75);
    EXPECT_EQ(objects.slots[4].y, 250 + 6334 % 75);
    EXPECT_EQ(objects.slots[4].rightX, 640);
    EXPECT_EQ(objects.slots[30].active, 0);
    EXPECT_EQ(FindFreeSlot(objects), 5);
    EXPECT_EQ(field.playFrame, 0u);
    EXPECT_EQ(NextRandom(random), 26500);  // the fourth draw: exactly three were taken
}

TEST(PlayObjects, RemovalAtMinusTenAndFreeSlotReuse) {
    Field field = NewField();
    Random random;
    ResetRun(field, random);
    field.objects.slots[2].rightX = -10;
    field.objects.slots[3].rightX = -9.99;
    RemoveOffscreenObjects(field.objects);
    EXPECT_EQ(field.objects.slots[2].active, 0);
    EXPECT_EQ(field.objects.slots[3].active, 1);
    EXPECT_EQ(field.objects.slots[0].active, 1);
    EXPECT_EQ(FindFreeSlot(field.objects), 2);
}

TEST(Spawning, NoFreeSlotSkipsTheSpawnWithoutDrawing) {
    Field field = NewField();
    // A full table has to be noticed before a number is drawn. The generator starts with state 1
    // and a draw changes it, so 1 at the end proves that neither spawn drew.
    for (PlayObject& slot : field.objects.slots) slot.active = 1;
    Random random;
    SpawnPlatform(field, random);
    SpawnBomb(field, random);
    EXPECT_EQ(random.state, 1u);
}

TEST(Spawning, DrawsAndRanges) {
    Field field = NewField();
    Random random;
    field.level = 3.0;
    SpawnFromTemplate(field, random, PlatformTemplate, 5);
    SpawnFromTemplate(field, random, BombTemplate, 6);
    const PlayObject& platform = field.objects.slots[5];
    const PlayObject& bomb = field.objects.slots[6];
    // The platform takes two draws, 41 for the % 25 part and then 18467: 250 + 67 + 16 = 333.
    // Heights can run from 250 to 373.
    EXPECT_EQ(platform.y, 250 + 18467 % 100 + 41 % 25);
    EXPECT_EQ(platform.extraSpeed, 2.0);
    EXPECT_EQ(platform.leftX, 650);
    EXPECT_EQ(platform.rightX, 750);
    // The bomb goes on with the next three draws, so a further draw by the platform would break
    // these values. The height is 200 + 69 + (34 - 100) = 203, in a range of 100 to 348; the extra
    // speed is 100 * 0.01 = 1.
    EXPECT_EQ(bomb.y, 200 + 19169 % 100 + (6334 % 150 - 100));
    EXPECT_EQ(bomb.extraSpeed, (26500 % 300) * 0.01);
    EXPECT_EQ(bomb.radius, 15);
    EXPECT_EQ(bomb.rightX, 700);
}

TEST(Spawning, SchedulesFollowTheLevel) {
    struct Case {
        double level;
        uint32_t frame;
        bool platform;
    };
    // The cases fit a spacing of 80, 60, 40 and 20 frames at levels 1 to 4. Frame 50000 at level 2
    // spawns nothing because 50000 % 60 is 20, while frame 0 counts as due.
    const Case cases[] = {{1, 80, true}, {1, 60, false}, {2, 60, true}, {3, 40, true}, {4, 20, true}, {4, 30, false},
                          {2, 50000, false}, {2, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " frame " << c.frame);
        Field field = NewField();
        field.level = c.level;
        field.playFrame = c.frame;
        // With slot 0 taken, a new platform has to go to slot 1, the one checked below.
        field.objects.slots[0].active = 1;
        Random random;
        SpawnPlatform(field, random);
        EXPECT_EQ(field.objects.slots[1].active == 1, c.platform);
    }
}

TEST(Scrolling, StepIsLevelPlusOnePlusExtraAndTheFloorStays) {
    Field field = NewField();
    Random random;
    ResetRun(field, random);
    field.level = 2.0;
    // The step is 2 + 1 + 1.5 = 4.5, taken off both ends so that the width stays 50. These values
    // are exact in binary, so the checks need no tolerance.
    field.objects.slots[7] = {650, 700, 200, 1.5, 1, ObjectKind::Bomb, 15, 3};
    ScrollObjects(field);
    EXPECT_EQ(field.objects.slots[0].leftX, 0);
    EXPECT_EQ(field.objects.slots[1].leftX, 17);
    EXPECT_EQ(field.objects.slots[7].leftX, 650 - 4.5);
    EXPECT_EQ(field.objects.slots[7].rightX, 700 - 4.5);
    EXPECT_EQ(field.objects.slots[7].age, 4);
}

TEST(Hits, BombRadiusIsInclusiveAndOnlyTheCentreCounts) {
    struct Case {
        const char* name;
        double x, y;
        bool hit;
    };
    const Case cases[] = {
        {"exactly 15 away", 315, 200, true},     {"15.01 away", 315.01, 200, false},
        {"diagonal 9-12-15", 309, 212, true},    {"at the centre", 300, 200, true},
        {"at rightX, far from the centre", 350, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectTable objects;
        // The bomb's centre is its leftX and y, here (300, 200), not the middle of its span. The
        // diagonal case lies exactly on the radius: 81 + 144 = 225 = 15 * 15.
        objects.slots[4] = {300, 350, 200, 0, 1, ObjectKind::Bomb, 15, 0};
        PlayerState player;
        player.x = c.x;
        player.y = c.y;
        EXPECT_EQ(TestHits(player, objects), c.hit);
    }
    ObjectTable empty;
    PlayerState onFloor;
    onFloor.y = 500;
    EXPECT_TRUE(TestHits(onFloor, empty));
    onFloor.dying = 2;
    EXPECT_FALSE(TestHits(onFloor, empty));
}

TEST(Hits, KnockOutLastsUntilAboveMinusFifty) {
    struct Case {
        double height;
        int frames;
    };
    // Each step rises 10, and the knock-out ends once the height is below -50. From 500, step 55
    // reaches exactly -50 and goes on; step 56 ends it at -60.
    for (const Case& c : {Case{500, 56}, Case{200, 26}, Case{-40, 2}}) {
        SCOPED_TRACE(c.height);
        PlayerState player;
        player.y = c.height;
        SoundCueQueue cues;
        HitPlayer(player, cues);
        EXPECT_EQ(cues.length, 1);
        int frames = 1;
        while (!AdvanceKnockOut(player)) ++frames;
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(player.x, 10);
        EXPECT_EQ(player.y, 460);
        EXPECT_EQ(player.dying, 0);
    }
}

TEST(Hits, StandingCharacterDriftsWithItsCarryWhileKnockedOut) {
    Field field = NewField();
    field.objects.slots[0] = {0, 640, 500, 0, 1, ObjectKind::Platform, 0, 0};
    field.objects.slots[1] = {100, 300, 300, 0, 1, ObjectKind::Platform, 0, 0};
    // The bomb's centre is where the character stands, so the first update already hits, after
    // landing has set the carry of level 1: 0 + 1 + 1 = 2.
    field.objects.slots[2] = {200, 250, 300, 0, 1, ObjectKind::Bomb, 15, 0};
    field.player.x = 200;
    field.player.y = 300;
    KeyHoldCounters keys;
    SoundCueQueue cues;
    UpdatePlayer(field, keys, cues);  // lands, is hit, rises 10 and drifts 2
    EXPECT_EQ(field.player.dying, 2);
    EXPECT_EQ(field.player.y, 290);
    EXPECT_EQ(field.player.x, 198);
    EXPECT_EQ(field.player.animationCounter, 1);
    keys.count[KeyCode::Right] = 1;
    UpdatePlayer(field, keys, cues);  // keys do nothing now
    EXPECT_EQ(field.player.x, 196);
}

TEST(Random, ClassicSequence) {
    Random random;
    EXPECT_EQ(NextRandom(random), 41);
    EXPECT_EQ(NextRandom(random), 18467);
    EXPECT_EQ(NextRandom(random), 6334);
    SeedRandom(random, 1765800000u);
    Random again;
    SeedRandom(again, 1765800000u);
    EXPECT_EQ(NextRandom(random), NextRandom(again));
}

}  // namespace
