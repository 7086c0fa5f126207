/*
 * Turns key names into codes and back, and folds the live keyboard and a gamepad into one
 * 256-entry snapshot. The name lookups scan two tables from the top, GameKeys for the keys the
 * game reads and NamedKeys for the physical ones, with 0 or null meaning no match. MapKeyboard
 * writes each entry of the snapshot, while MapPad only raises entries to 1, so for a combined
 * result MapKeyboard has to run first. Nothing is remembered between calls.
 */
#include "platform/input_map.h"

#include <cstdlib>

namespace {

// Two rows may share a code (Return and Enter are both 0x1C). Both names are then read, but the
// earlier row is the one PhysicalKeyName gives back, so the order of such rows matters.
struct NamedKey {
    const char* name;
    uint8_t code;
};

// Physical keys by their place on a US keyboard, the way the snapshot numbers them. Letters and
// digits are single characters; the rest are words without spaces so a settings line stays one
// token per key.
constexpr NamedKey NamedKeys[] = {
    {"Escape", 0x01}, {"1", 0x02}, {"2", 0x03}, {"3", 0x04}, {"4", 0x05}, {"5", 0x06},
    {"6", 0x07}, {"7", 0x08}, {"8", 0x09}, {"9", 0x0A}, {"0", 0x0B}, {"Minus", 0x0C},
    {"Equals", 0x0D}, {"Backspace", 0x0E}, {"Tab", 0x0F},
    {"Q", 0x10}, {"W", 0x11}, {"E", 0x12}, {"R", 0x13}, {"T", 0x14}, {"Y", 0x15}, {"U", 0x16},
    {"I", 0x17}, {"O", 0x18}, {"P", 0x19}, {"LeftBracket", 0x1A}, {"RightBracket", 0x1B},
    {"Return", 0x1C}, {"Enter", 0x1C}, {"LeftCtrl", 0x1D},
    {"A", 0x1E}, {"S", 0x1F}, {"D", 0x20}, {"F", 0x21}, {"G", 0x22}, {"H", 0x23}, {"J", 0x24},
    {"K", 0x25}, {"L", 0x26}, {"Semicolon", 0x27}, {"Apostrophe", 0x28}, {"Grave", 0x29},
    {"LeftShift", 0x2A}, {"Backslash", 0x2B},
    {"Z", 0x2C}, {"X", 0x2D}, {"C", 0x2E}, {"V", 0x2F}, {"B", 0x30}, {"N", 0x31}, {"M", 0x32},
    {"Comma", 0x33}, {"Period", 0x34}, {"Slash", 0x35}, {"RightShift", 0x36},
    {"KeypadMultiply", 0x37}, {"LeftAlt", 0x38}, {"Space", 0x39}, {"CapsLock", 0x3A},
    {"F1", 0x3B}, {"F2", 0x3C}, {"F3", 0x3D}, {"F4", 0x3E}, {"F5", 0x3F}, {"F6", 0x40},
    {"F7", 0x41}, {"F8", 0x42}, {"F9", 0x43}, {"F10", 0x44}, {"NumLock", 0x45},
    {"ScrollLock", 0x46}, {"Keypad7", 0x47}, {"Keypad8", 0x48}, {"Keypad9", 0x49},
    {"KeypadMinus", 0x4A}, {"Keypad4", 0x4B}, {"Keypad5", 0x4C}, {"Keypad6", 0x4D},
    {"KeypadPlus", 0x4E}, {"Keypad1", 0x4F}, {"Keypad2", 0x50}, {"Keypad3", 0x51},
    {"Keypad0", 0x52}, {"KeypadPeriod", 0x53}, {"NonUsBackslash", 0x56}, {"F11", 0x57},
    {"F12", 0x58}, {"KeypadEnter", 0x9C}, {"RightCtrl", 0x9D}, {"KeypadDivide", 0xB5},
    {"RightAlt", 0xB8}, {"Home", 0xC7}, {"Up", 0xC8}, {"PageUp", 0xC9}, {"Left", 0xCB},
    {"Right", 0xCD}, {"End", 0xCF}, {"Down", 0xD0}, {"PageDown", 0xD1}, {"Insert", 0xD2},
    {"Delete", 0xD3}, {"LeftSuper", 0xDB}, {"RightSuper", 0xDC}, {"Menu", 0xDD},
};

// Folds ASCII letters only, independent of the locale. The loop stops at the end of the shorter
// name, so the last line must check that both ended: "Keypad" would otherwise match "Keypad8".
bool SameNameIgnoringCase(std::string_view a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == '\0';
}

bool IsGameCode(uint8_t code) {
    for (const GameKey& key : GameKeys)
        if (key.code == code) return true;
    return false;
}

// tan(22.5°) in thousandths: the stick's eight directions get equal 45° sectors.
constexpr long DiagonalRatio = 414;

}  // namespace

uint8_t GameKeyCodeNamed(std::string_view name) {
    for (const GameKey& key : GameKeys)
        if (SameNameIgnoringCase(name, key.name)) return key.code;
    return 0;
}

uint8_t PhysicalKeyCodeNamed(std::string_view name) {
    for (const NamedKey& key : NamedKeys)
        if (SameNameIgnoringCase(name, key.name)) return key.code;
    return 0;
}

const char* PhysicalKeyName(uint8_t code) {
    for (const NamedKey& key : NamedKeys)
        if (key.code == code) return key.name;
    return nullptr;
}

void MapKeyboard(const KeyBindings& bindings, const uint8_t physical[256], uint8_t snapshot[256]) {
    for (int code = 0; code < 256; ++code) {
        const bool gameCode = IsGameCode(static_cast<uint8_t>(code));
        // A game key with its default switched off is written as 0 rather than skipped, which
        // clears whatever the snapshot held before.
        snapshot[code] = (!gameCode || bindings.defaultKeys) && physical[code] != 0 ? 1 : 0;
    }
    // Reads `physical`, not the snapshot being built, so bindings do not chain and two keys can be
    // swapped. The two arrays must therefore be distinct.
    for (const KeyBinding& binding : bindings.extra)
        if (physical[binding.physicalCode] != 0) snapshot[binding.gameCode] = 1;
}

void MapPad(const PadState& pad, uint8_t snapshot[256]) {
    const long x = pad.leftX, y = pad.leftY;
    bool left = false, right = false, up = false, down = false;
    // Compares squared distances, which needs no square root: (6000, 8000) gives 100,000,000,
    // exactly the limit, and counts as pushed.
    if (x * x + y * y >= static_cast<long>(StickDeadZone) * StickDeadZone) {
        // Each axis counts unless the other dwarfs it. At (20000, -9000) vertical compares
        // 9,000,000 with 8,280,000 and holds, giving right and up; at (20000, -8000) it has
        // 8,000,000 and fails, giving right alone.
        const bool horizontal = std::labs(x) * 1000 > std::labs(y) * DiagonalRatio;
        const bool vertical = std::labs(y) * 1000 > std::labs(x) * DiagonalRatio;
        left = horizontal && x < 0;
        right = horizontal && x > 0;
        up = vertical && y < 0;
        down = vertical && y > 0;
    }
    auto press = [&](int code, bool held) {
        if (held) snapshot[code] = 1;
    };
    press(KeyCode::Up, pad.dpadUp || up);
    press(KeyCode::Down, pad.dpadDown || down);
    press(KeyCode::Left, pad.dpadLeft || left);
    press(KeyCode::Right, pad.dpadRight || right);
    press(KeyCode::Z, pad.south);
    press(KeyCode::Escape, pad.back);
}
