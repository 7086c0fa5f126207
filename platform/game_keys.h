// The six keys the game reads, by the keyboard scan codes the kit reports (DirectInput's
// numbering), and their names in replay and settings files. The field, the key bindings, the pads
// and the replays all read this one table.
#pragma once

#include <cstdint>

namespace KeyCode {
constexpr int Escape = 0x01;
constexpr int Z = 0x2C;
constexpr int Up = 0xC8;
constexpr int Left = 0xCB;
constexpr int Right = 0xCD;
constexpr int Down = 0xD0;
}  // namespace KeyCode

struct GameKey {
    const char* name;
    uint8_t code;
};
// In the order a recording writes a pass's key changes.
constexpr GameKey GameKeys[] = {{"ESC", KeyCode::Escape}, {"Z", KeyCode::Z},       {"UP", KeyCode::Up},
                                {"DOWN", KeyCode::Down},  {"LEFT", KeyCode::Left}, {"RIGHT", KeyCode::Right}};
