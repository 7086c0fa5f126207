/*
 * Turns the field's state into draw calls without changing it, picking animation cells from the
 * counters that the motion and scrolling code advance.
 */
#include "field/field.h"
#include "platform/kit.h"

namespace {

constexpr float ToScreen(double position) { return static_cast<float>(position); }

}  // namespace

int ChooseCharacterCell(const PlayerState& player, const KeyHoldCounters& keys) {
    // Cells 0 and 1 face right, 2 and 3 left, and 4 serves when neither arrow is held. Each pair
    // alternates every 6 counts: counter 8 facing left gives 8 / 6 = 1, plus 2, so cell 3.
    if (keys.count[KeyCode::Left] + keys.count[KeyCode::Right] > 0)
        return (player.animationCounter / 6) % 2 + (player.facing == Facing::Left ? 2 : 0);
    return 4;
}

void DrawPlayer(Kit& kit, const PlayImages& images, const PlayerState& player, const KeyHoldCounters& keys) {
    int cell = images.characterCells[ChooseCharacterCell(player, keys)];
    if (!IsKnockedOut(player)) {
        kit.DrawImageRotatedF(ToScreen(player.x), ToScreen(player.y - 5), 0.5, 0, cell, 1, 0);
    } else if (player.animationCounter % 5 == 0) {
        // Drawn on one count in five, so the knocked-out character blinks.
        kit.DrawImageRotatedF(ToScreen(player.x), ToScreen(player.y), 0.5, 0, cell, 1, 0);
    }
}

void DrawObjects(Kit& kit, const PlayImages& images, const ObjectTable& objects) {
    for (const PlayObject& object : objects.slots)
        if (IsActive(object) && object.kind == ObjectKind::Platform)
            kit.DrawImageRotatedF(ToScreen(object.leftX + 48), ToScreen(object.y + 30), 1.4, 0, images.imageTable[PlatformSlot], 1, 0);
    // A second pass puts bombs over platforms whatever slots they occupy.
    for (const PlayObject& object : objects.slots)
        if (IsActive(object) && object.kind == ObjectKind::Bomb)
            kit.DrawImageRotatedF(ToScreen(object.leftX), ToScreen(object.y), 1.0, 0,
                                  images.imageTable[BombCellSlot + (object.age / 4) % 2], 1, 0);
}

void DrawScoreLine(Kit& kit, uint32_t score) {
    // Shows one less than the value passed: 1 appears as 0.
    kit.DrawTextFormat(0, 0, kit.MakeColor(255, 255, 255), "score:%d", static_cast<int>(score - 1));
}
