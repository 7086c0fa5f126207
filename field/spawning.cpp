/*
 * Feeds the field with platforms and bombs on schedules driven by playFrame, and moves them left.
 * A spawn fills a free slot from a template and then randomises its height and, for bombs, its
 * speed.
 */
#include "field/field.h"

void SpawnFromTemplate(Field& field, Random& random, int templateNumber, int slot) {
    const ObjectTemplate& from = field.templates.entries[templateNumber];
    PlayObject& object = field.objects.slots[slot];
    object.leftX = from.leftX;
    object.rightX = from.rightX;
    object.kind = from.kind;
    object.radius = from.radius;
    object.age = from.age;
    object.active = 1;
    // The draws are taken in this order; the order is what makes a replay reproduce a run.
    if (templateNumber == PlatformTemplate) {
        int32_t a = NextRandom(random) % 25;
        int32_t b = NextRandom(random) % 100;
        // Gives 250 to 373.
        object.y = from.y + b + a;
        object.extraSpeed = field.level - 1;
    } else {
        int32_t a = NextRandom(random) % 150 - 100;
        int32_t s = NextRandom(random) % 300;
        int32_t b = NextRandom(random) % 100;
        // Gives 100 to 348, with up to 2.99 extra speed.
        object.y = from.y + b + a;
        object.extraSpeed = s * 0.01;
    }
}

void SpawnPlatform(Field& field, Random& random) {
    // Level 1 gives 80 frames and level 4 gives 20. The level must stay below 5, where the period
    // would be zero and the modulo would divide by it.
    uint32_t period = static_cast<uint32_t>(static_cast<int32_t>(100 - 20 * field.level));
    if (field.playFrame % period != 0) return;
    int slot = FindFreeSlot(field.objects);
    if (slot < 0) return;
    SpawnFromTemplate(field, random, PlatformTemplate, slot);
}

void SpawnBomb(Field& field, Random& random) {
    if (field.playFrame % 50 != 0) return;
    int slot = FindFreeSlot(field.objects);
    // A full table skips this spawn without taking any random draws.
    if (slot < 0) return;
    SpawnFromTemplate(field, random, BombTemplate, slot);
}

void ScrollObjects(Field& field) {
    // Starts at 1 so the floor in slot 0 stays put.
    for (int i = 1; i < ObjectSlots; ++i) {
        PlayObject& object = field.objects.slots[i];
        if (!IsActive(object)) continue;
        ++object.age;
        double step = field.level + 1 + object.extraSpeed;
        object.leftX -= step;
        object.rightX -= step;
    }
}
