// From the player's hands to the keyboard snapshot the game reads. The game knows six key codes;
// players may add keys of their own for them (a French keyboard, a left-handed layout) and may
// hold a gamepad instead. Both end up as those six codes in the same 256-entry snapshot, so the
// game, its replays and its traces never learn where a key press came from.
//
// Everything here is plain data and arithmetic: the SDL device feeds it, tests feed it by hand.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/game_keys.h"

constexpr uint8_t FullscreenKeyCode = 0x57;  // F11
constexpr uint8_t ReturnKeyCode = 0x1C;
constexpr uint8_t LeftAltKeyCode = 0x38;
constexpr uint8_t RightAltKeyCode = 0xB8;

// The game key named `name` (case does not matter): its code, or 0 for no such game key.
uint8_t GameKeyCodeNamed(std::string_view name);
// The physical key named `name` (its US-layout label, case does not matter: "W", "Space",
// "LeftShift", "Keypad8"): its DirectInput code, or 0 for a name no key has.
uint8_t PhysicalKeyCodeNamed(std::string_view name);
// The name PhysicalKeyCodeNamed reads for `code`, or null for a code without one.
const char* PhysicalKeyName(uint8_t code);

struct KeyBinding {
    uint8_t physicalCode = 0;  // the key the player presses
    uint8_t gameCode = 0;      // the game key it presses
};

struct KeyBindings {
    // Each game key is also pressed by its own key (Z by Z, Up by Up...). Off: only `extra`
    // presses game keys, and the game's own keys press nothing unless bound.
    bool defaultKeys = true;
    std::vector<KeyBinding> extra;
};

// The snapshot the game sees for the live keyboard `physical` (both indexed by DirectInput code,
// 1 held): keys that are no game key pass through unchanged; a game key is held while any key
// bound to it is held.
void MapKeyboard(const KeyBindings& bindings, const uint8_t physical[256], uint8_t snapshot[256]);

// One gamepad as SDL's game controller API describes it: an Xbox-style layout whatever the pad.
struct PadState {
    bool dpadUp = false, dpadDown = false, dpadLeft = false, dpadRight = false;
    bool south = false;  // A on Xbox pads, cross on PlayStation pads
    bool back = false;   // Back, Select, Share, View, "−"
    int16_t leftX = 0, leftY = 0;  // −32768..32767, y grows downwards
};

// Below this distance from the centre the left stick counts as released: worn sticks rest a
// little off centre and must not walk the character on their own.
constexpr int StickDeadZone = 10000;

// Adds what the pad holds to `snapshot`: d-pad and left stick as the arrows, the south button as
// Z, Back as Escape. Never releases a key the keyboard holds.
void MapPad(const PadState& pad, uint8_t snapshot[256]);
