/*
 * Decides when the character is struck, by a bomb or by reaching the floor, and lifts it off the
 * top of the screen.
 */
#include "field/field.h"

bool TestHits(const PlayerState& player, const ObjectTable& objects) {
    if (IsKnockedOut(player)) return false;
    if (player.y >= 500) return true;  // the floor below the screen
    for (const PlayObject& bomb : objects.slots) {
        if (!IsActive(bomb) || bomb.kind != ObjectKind::Bomb) continue;
        double dx = player.x - bomb.leftX;
        double dy = player.y - bomb.y;
        // The edge counts: with radius 15, offsets 9 and 12 give 81 + 144 = 225, a hit.
        if (dx * dx + dy * dy <= bomb.radius * bomb.radius) return true;
    }
    return false;
}

void HitPlayer(PlayerState& player, SoundCueQueue& cues) {
    player.velocityX = 0;
    player.velocityY = 0;
    player.dying = KnockedOut;
    player.animationCounter = 0;
    PushSoundCue(cues, SoundCue::Hit);
}

bool AdvanceKnockOut(PlayerState& player) {
    player.y -= 10;
    // Exactly -50 still continues; from y 500 the 56th call reaches -60 and ends it.
    if (!(player.y < -50)) return false;
    player.x = 10;
    player.dying = 0;
    player.y = 460;
    return true;
}
