/*
 * Holds the base the other field code builds on: the random sequence, the sound cue ring and the
 * object table. Templates must be built before a run is reset, because the reset copies its floor
 * and platforms from them. The reset also draws from the generator, so its draws belong to the
 * sequence a replay depends on.
 */
#include <cassert>

#include "field/field.h"

void SeedRandom(Random& random, uint32_t seed) { random.state = seed; }

int32_t NextRandom(Random& random) {
    // Unsigned arithmetic wraps at 32 bits, which the sequence relies on. State 1 becomes 2745024,
    // and its bits 16 to 30 give 41.
    random.state = random.state * 214013u + 2531011u;
    return static_cast<int32_t>((random.state >> 16) & 0x7FFF);
}

void PushSoundCue(SoundCueQueue& queue, SoundCue cue) {
    assert(queue.length < SoundCueQueue::Capacity && "more cues in one frame than the game ever pushes");
    if (queue.length == SoundCueQueue::Capacity) return;
    // The write position wraps: front 6 with length 3 writes index 1.
    queue.cues[(queue.front + queue.length) % SoundCueQueue::Capacity] = cue;
    ++queue.length;
}

bool PopSoundCue(SoundCueQueue& queue, SoundCue& cue) {
    // On an empty queue the caller's cue is left unchanged.
    if (queue.length == 0) return false;
    cue = queue.cues[queue.front];
    queue.front = (queue.front + 1) % SoundCueQueue::Capacity;
    --queue.length;
    return true;
}

void BuildObjectTemplates(ObjectTemplates& templates) {
    templates = ObjectTemplates{};
    templates.entries[PlatformTemplate] = {650, 750, 250, 0, 1, ObjectKind::Platform, 0, 0};
    templates.entries[BombTemplate] = {650, 700, 200, 0, 1, ObjectKind::Bomb, 15, 0};
    templates.entries[FloorTemplate] = {0, 640, 500, 0, 1, ObjectKind::Platform, 0, 0};
}

namespace {

// Position and size from the caller; kind, radius and age from the template; extraSpeed stays 0.
void LayPlatform(PlayObject& slot, const ObjectTemplate& from, double leftX, double rightX, double y) {
    slot.leftX = leftX;
    slot.rightX = rightX;
    slot.y = y;
    slot.kind = from.kind;
    slot.radius = from.radius;
    slot.age = from.age;
    slot.active = 1;
}

}  // namespace

void ResetRun(Field& field, Random& random) {
    // Clearing comes first because LayPlatform does not write extraSpeed; a reused slot would
    // otherwise keep its old speed.
    for (PlayObject& slot : field.objects.slots) slot = PlayObject{};
    const ObjectTemplate& floor = field.templates.entries[FloorTemplate];
    const ObjectTemplate& platform = field.templates.entries[PlatformTemplate];
    LayPlatform(field.objects.slots[0], floor, floor.leftX, floor.rightX, floor.y);
    LayPlatform(field.objects.slots[1], platform, 20, 120, 230);
    field.playFrame = 0;
    const double openingLeft[] = {180, 360, 540};
    for (int i = 0; i < 3; ++i) {
        // The height is 250 to 324; a draw of 41 gives 291.
        double y = platform.y + NextRandom(random) % 75;
        LayPlatform(field.objects.slots[2 + i], platform, openingLeft[i], openingLeft[i] + 100, y);
    }
}

int FindFreeSlot(const ObjectTable& objects) {
    for (int i = 0; i < ObjectSlots; ++i)
        if (!IsActive(objects.slots[i])) return i;
    return -1;
}

void RemoveOffscreenObjects(ObjectTable& objects) {
    // The floor stays because its right end is 640 and slot 0 is not scrolled.
    for (PlayObject& object : objects.slots)
        if (object.rightX <= -10) object.active = 0;
}
