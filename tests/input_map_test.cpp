// From keys and gamepads to the snapshot the game reads: bindings add keys for the six game
// codes, the game's own keys can be switched off, and a pad presses the same six codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input_map.h"

namespace {

// These DirectInput key codes index both the physical key array and the snapshot made from it,
// where a non-zero byte means held. Code 0 stands for no key, which is also what the name lookups
// return when nothing matches.
constexpr uint8_t Esc = 0x01, Z = 0x2C, Up = 0xC8, Down = 0xD0, Left = 0xCB, Right = 0xCD;
// The pad test uses this list to separate the six game codes from the other 250 bytes of a
// snapshot.
constexpr uint8_t Game[] = {Esc, Z, Up, Down, Left, Right};

// The game codes held in a snapshot, as a readable string ("Z UP").
std::string GameKeysHeld(const uint8_t snapshot[256]) {
    // Names come out in the order of GameKeys, not in the order of pressing, so an expected string
    // has to list them that way: Left set before Z still reads "Z LEFT".
    std::string held;
    for (const GameKey& key : GameKeys)
        if (snapshot[key.code]) held += (held.empty() ? "" : " ") + std::string(key.name);
    return held;
}

TEST(InputMap, NamesReadWithoutRegardToCase) {
    EXPECT_EQ(GameKeyCodeNamed("esc"), Esc);
    EXPECT_EQ(GameKeyCodeNamed("Right"), Right);
    EXPECT_EQ(GameKeyCodeNamed("JUMP"), 0);
    EXPECT_EQ(GameKeyCodeNamed(""), 0);
    EXPECT_EQ(PhysicalKeyCodeNamed("space"), 0x39);
    EXPECT_EQ(PhysicalKeyCodeNamed("ENTER"), 0x1C);
    EXPECT_EQ(PhysicalKeyCodeNamed("keypad8"), 0x48);
    EXPECT_EQ(PhysicalKeyCodeNamed("w"), 0x11);
    // A name has to match as a whole: neither a shortened name nor a longer one that begins with a
    // real name may find the space key.
    EXPECT_EQ(PhysicalKeyCodeNamed("Spac"), 0);
    EXPECT_EQ(PhysicalKeyCodeNamed("SpaceBar"), 0);
    EXPECT_EQ(PhysicalKeyCodeNamed(""), 0);
    // Every name reads back to its own code.
    for (int code = 1; code < 256; ++code) {
        const char* name = PhysicalKeyName(static_cast<uint8_t>(code));
        // Codes without a name give null and are skipped. Two codes sharing one name would fail
        // here, since the lookup can return just one of them.
        if (name != nullptr) {
            EXPECT_EQ(PhysicalKeyCodeNamed(name), code) << name;
        }
    }
}

TEST(InputMap, KeyboardBindings) {
    struct BindingCase {
        const char* name;
        bool defaultKeys;
        std::vector<KeyBinding> extra;
        std::vector<uint8_t> held;  // physical keys down
        const char* expected;       // game keys in the snapshot
    };
    // A binding holds the physical key first and the game code it presses second, so {0x39, Z}
    // makes the space key press Z.
    const KeyBinding spaceJumps{0x39, Z}, wUp{0x11, Up}, zUp{Z, Up};
    const BindingCase cases[] = {
        {"nothing held", true, {}, {}, ""},
        {"the game's own keys", true, {}, {Esc, Z, Up, Down, Left, Right}, "ESC Z UP DOWN LEFT RIGHT"},
        {"an added key", true, {spaceJumps}, {0x39}, "Z"},
        {"the own key beside the added one", true, {spaceJumps}, {Z}, "Z"},
        {"both together", true, {spaceJumps, wUp}, {0x39, 0x11, Left}, "Z UP LEFT"},
        {"own keys off: only bound keys count", false, {spaceJumps}, {Z, Up, 0x39}, "Z"},
        {"own keys off: a game key's own key rebound", false, {zUp}, {Z}, "UP"},
        {"own keys on: a rebound key presses both", true, {zUp}, {Z}, "Z UP"},
        {"own keys off, nothing bound", false, {}, {Esc, Z}, ""},
    };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyBindings bindings{c.defaultKeys, c.extra};
        // The snapshot is left unset on purpose: MapKeyboard has to write the released keys as
        // well as the held ones, or stray bytes would show up as held.
        uint8_t physical[256] = {}, snapshot[256];
        for (uint8_t code : c.held) physical[code] = 1;
        MapKeyboard(bindings, physical, snapshot);
        EXPECT_EQ(GameKeysHeld(snapshot), c.expected);
    }
}

TEST(InputMap, KeysThatAreNoGameKeyPassThrough) {
    uint8_t physical[256] = {}, snapshot[256];
    physical[0x39] = physical[0x1E] = 1;
    // With the own keys off and nothing bound, no game key can be pressed, yet the two other held
    // keys must still arrive under their own codes.
    MapKeyboard(KeyBindings{false, {}}, physical, snapshot);
    EXPECT_EQ(snapshot[0x39], 1);
    EXPECT_EQ(snapshot[0x1E], 1);
    EXPECT_EQ(snapshot[0x1F], 0);
}

TEST(InputMap, GamepadPressesTheGameKeys) {
    struct PadCase {
        const char* name;
        PadState pad;
        const char* expected;
    };
    // Builds a pad from the resting state and changes only what the setter touches, so a table row
    // names just the inputs that matter to it.
    auto pad = [](auto set) {
        PadState state;
        set(state);
        return state;
    };
    // Negative Y is up and negative X is left. The end values -32768 and 32767 are included
    // because -32768 has no positive counterpart in 16 bits, so a 16-bit negation would go wrong
    // there.
    const PadCase cases[] = {
        {"at rest", PadState{}, ""},
        {"south button", pad([](PadState& p) { p.south = true; }), "Z"},
        {"back button", pad([](PadState& p) { p.back = true; }), "ESC"},
        {"d-pad", pad([](PadState& p) { p.dpadUp = p.dpadLeft = true; }), "UP LEFT"},
        {"d-pad down right", pad([](PadState& p) { p.dpadDown = p.dpadRight = true; }), "DOWN RIGHT"},
        {"stick inside the dead zone", pad([](PadState& p) { p.leftX = StickDeadZone - 1; }), ""},
        {"stick resting off centre", pad([](PadState& p) { p.leftX = 6000, p.leftY = -7000; }), ""},
        {"stick full left", pad([](PadState& p) { p.leftX = -32768; }), "LEFT"},
        {"stick full right", pad([](PadState& p) { p.leftX = 32767; }), "RIGHT"},
        {"stick up", pad([](PadState& p) { p.leftY = -20000; }), "UP"},
        {"stick down", pad([](PadState& p) { p.leftY = 32767; }), "DOWN"},
        {"stick mostly right, a little up", pad([](PadState& p) { p.leftX = 30000, p.leftY = -8000; }), "RIGHT"},
        {"stick diagonal", pad([](PadState& p) { p.leftX = 23000, p.leftY = 23000; }), "DOWN RIGHT"},
        {"stick and d-pad agree", pad([](PadState& p) { p.leftX = -30000, p.dpadLeft = true; }), "LEFT"},
        {"stick and buttons", pad([](PadState& p) { p.leftX = 30000, p.south = true; }), "Z RIGHT"},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // MapPad only adds presses to what is already there, so here, unlike with MapKeyboard, the
        // snapshot must start cleared.
        uint8_t snapshot[256] = {};
        MapPad(c.pad, snapshot);
        EXPECT_EQ(GameKeysHeld(snapshot), c.expected);
        // GameKeysHeld cannot see codes outside the six, so their bytes are summed separately; a
        // single stray press makes the sum non-zero.
        int others = 0;
        for (int code = 0; code < 256; ++code) {
            bool game = false;
            for (uint8_t g : Game) game = game || g == code;
            if (!game) others += snapshot[code];
        }
        EXPECT_EQ(others, 0) << "a pad presses only game keys";
    }
}

TEST(InputMap, PadAndKeyboardAddUp) {
    uint8_t physical[256] = {}, snapshot[256];
    physical[Left] = 1;
    // The keyboard goes first because it fills the whole snapshot; the pad then adds its Z to the
    // Left already there.
    MapKeyboard(KeyBindings{}, physical, snapshot);
    PadState pad;
    pad.south = true;
    MapPad(pad, snapshot);  // at rest on the stick: must not release the keyboard's Left
    EXPECT_EQ(GameKeysHeld(snapshot), "Z LEFT");
}

}  // namespace
