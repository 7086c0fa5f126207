// The keyboard snapshot is indexed by DirectInput scan codes (PC set-1 codes, 0x80 added for
// E0-prefixed keys), as the game's key codes are; SDL reports physical keys by USB usage.
// Both name physical keys, so the "Z" key stays at Z's place on AZERTY and QWERTZ keyboards.
#pragma once

#include <cstdint>

// The DirectInput code of an SDL scancode; 0 for a scancode with none (or out of range).
uint8_t DirectInputCodeFor(int sdlScancode);
