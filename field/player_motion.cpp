/*
 * Moves the character through one frame. Keys set the velocities and a predicted height, the
 * landing test compares that prediction with the platforms, and only then is the position changed.
 * Hits are tested at the new position, and a knock-out replaces normal movement until it ends.
 * UpdatePlayer keeps this order, and the steps share their results through PlayerState.
 */
#include <cmath>

#include "field/field.h"

namespace {

bool IsHeld(const KeyHoldCounters& keys, int code) { return keys.count[code] > 0; }

}  // namespace

void StartJump(PlayerState& player, const KeyHoldCounters& keys, SoundCueQueue& cues) {
    // Only the first frame of a press counts, so holding the key does not jump again on landing.
    if (keys.count[KeyCode::Z] != 1 || player.jumpState != JumpState::Standing) return;
    player.jumpState = JumpState::JumpStart;
    player.airTime = 1;
    PushSoundCue(cues, SoundCue::Jump);
}

void UpdateVelocities(PlayerState& player, const KeyHoldCounters& keys) {
    bool right = IsHeld(keys, KeyCode::Right), left = IsHeld(keys, KeyCode::Left);
    // Right wins when both arrows are held.
    if (right) {
        player.facing = Facing::Right;
    } else if (left) {
        player.facing = Facing::Left;
    }

    if (right) {
        if (player.x >= 620) {
            player.x = 620;
            player.velocityX = 0;
        } else {
            player.velocityX = 5;
            if (player.x < 0) player.x = 0;
        }
    } else if (left) {
        // At the left edge the velocity stays −5, so the frame still ends at x 15.
        if (player.x <= 20) {
            player.x = 20;
            player.velocityX = -5;
        } else {
            player.velocityX = -5;
            if (player.x < 0) player.x = 0;
        }
    } else {
        player.velocityX = 0;
        if (player.x < 0) player.x = 0;
    }

    switch (player.jumpState) {
        case JumpState::Standing:
            player.velocityY = 0;
            break;
        case JumpState::JumpStart:
            player.jumpState = JumpState::Airborne;
            // The pull grows with airTime: the first three frames give -9.95, -9.85 and -9.70.
            player.velocityY = -10 + 0.05 * player.airTime;
            player.airTime += 1;
            if (player.velocityY > 10) player.velocityY = 10;
            break;
        case JumpState::Airborne:
            player.velocityY = player.velocityY + 0.05 * player.airTime;
            player.airTime += 1;
            if (player.velocityY > 10) player.velocityY = 10;
            break;
    }
    player.nextY = player.y + player.velocityY;
}

void LandOnPlatforms(PlayerState& player, const ObjectTable& objects, double level) {
    for (const PlayObject& platform : objects.slots) {
        if (!IsActive(platform) || platform.kind != ObjectKind::Platform) continue;
        bool under = platform.leftX <= player.x && player.x <= platform.rightX;
        // Tests the whole step, so a fast fall cannot skip a surface: y 225 and nextY 233 land on
        // 230. A rising character has nextY above y and passes through.
        if (under && player.y <= platform.y && platform.y <= player.nextY) {
            player.jumpState = JumpState::Standing;
            player.y = platform.y;
            // The fraction of extraSpeed is dropped. At level 2.5, extraSpeed 1.5 gives a carry of
            // 4.5 while the platform scrolls 5.
            player.carrySpeed = std::trunc(platform.extraSpeed) + level + 1;
            return;
        }
        // The floor in slot 0 normally lies under the character, so it marks it airborne first; a
        // platform in a later slot must restore Standing each frame. Walking off an edge thus
        // starts a fall.
        if (under) player.jumpState = JumpState::Airborne;
    }
}

bool UpdatePlayer(Field& field, const KeyHoldCounters& keys, SoundCueQueue& cues) {
    PlayerState& player = field.player;
    if (!IsKnockedOut(player)) {
        StartJump(player, keys, cues);
        UpdateVelocities(player, keys);
        LandOnPlatforms(player, field.objects, field.level);
        player.x += player.velocityX;
        if (player.jumpState == JumpState::Airborne) player.y += player.velocityY;
    }
    if (TestHits(player, field.objects)) HitPlayer(player, cues);
    bool runEnded = false;
    // Runs on the frame of the hit too, so the lift starts at once.
    if (IsKnockedOut(player)) runEnded = AdvanceKnockOut(player);
    if (player.jumpState == JumpState::Standing && player.x > 20) player.x -= player.carrySpeed;
    // 12000 is a multiple of both 12 and 5, so the walk cycle and the blink continue evenly across
    // the wrap.
    player.animationCounter = (player.animationCounter + 1) % 12000;
    return runEnded;
}
