// The play field: platforms and bombs, the character, and what a run shares with the game flow.
//
// Positions are pixels on the 640 × 480 drawing area, origin top-left, y downward; positions and
// speeds are 64-bit reals, speeds in pixels per frame, times in frames.
#pragma once

#include <cstdint>

#include "platform/game_keys.h"

class Kit;

// Consecutive frames each key has been held: 1 on the frame it went down, 0 while up.
struct KeyHoldCounters {
    int32_t count[256] = {};
};

// The game's own generator: the classic portable C library sequence, so a replay recorded on one
// system plays the same on every other.
struct Random {
    uint32_t state = 1;
};
void SeedRandom(Random& random, uint32_t seed);
int32_t NextRandom(Random& random);  // 0 to 32767

enum class SoundCue : int32_t { Music = 0, Count = 1, Go = 2, Jump = 3, Hit = 4 };
constexpr int SoundCueCount = 5;

// First in, first out; drained at the end of every frame. A frame pushes at most two cues (Music
// and Go, or Jump and Hit), so a small fixed ring never fills.
struct SoundCueQueue {
    static constexpr int Capacity = 8;
    SoundCue cues[Capacity] = {};
    int front = 0;
    int length = 0;
};
void PushSoundCue(SoundCueQueue& queue, SoundCue cue);
bool PopSoundCue(SoundCueQueue& queue, SoundCue& cue);

enum class ObjectKind : int32_t { Platform = 0, Bomb = 1 };

struct PlayObject {
    double leftX = 0;       // platform: left end of the surface; bomb: centre x
    double rightX = 0;      // platform: right end; bomb: leftX + 50, read only by the removal
    double y = 0;           // platform: surface height; bomb: centre y
    double extraSpeed = 0;  // added to the common scroll step
    int32_t active = 0;     // 1 while the slot holds an object, 0 while it is free
    ObjectKind kind = ObjectKind::Platform;
    int32_t radius = 0;     // a bomb's hit radius
    int32_t age = 0;        // frames scrolled; drives the bomb's animation
};
using ObjectTemplate = PlayObject;
inline bool IsActive(const PlayObject& object) { return object.active != 0; }

constexpr int ObjectSlots = 50;
struct ObjectTable {
    PlayObject slots[ObjectSlots];  // slot 0 holds the floor during a run
};
constexpr int TemplateCount = 4;
struct ObjectTemplates {
    ObjectTemplate entries[TemplateCount];  // 0 platform, 1 bomb, 3 floor; 2 unused
};
constexpr int PlatformTemplate = 0;
constexpr int BombTemplate = 1;
constexpr int FloorTemplate = 3;

enum class JumpState : int32_t { Standing = 0, JumpStart = 1, Airborne = 2 };
enum class Facing : int32_t { Right = 0, Left = 1 };

constexpr int32_t KnockedOut = 2;

struct PlayerState {
    double x = 20;
    double y = 200;
    double nextY = 0;
    double velocityX = 0;
    double velocityY = 0;
    double carrySpeed = 0;
    int32_t dying = 0;  // KnockedOut from the hit until the knock-out ends, else 0
    JumpState jumpState = JumpState::Standing;
    int32_t animationCounter = 0;
    int32_t airTime = 0;
    Facing facing = Facing::Right;
};
inline bool IsKnockedOut(const PlayerState& player) { return player.dying != 0; }

// The image table's slots: where each picture's handle is kept.
enum ImageSlot : int {
    BombCellSlot = 0,  // and BombCellSlot + 1: the bomb's two cells
    PlatformSlot = 2,
    TitleBackdropSlot = 3,
    TitleLogoSlot = 4,
    CursorSlot = 5,
    StartSlot = 6,
    ExitSlot = 7,
    ImageSlotCount = 8
};

// The pictures the play scene draws: the character's five cells, then the bomb's two cells and the
// platform from the image table.
struct PlayImages {
    const int* characterCells;  // 5 handles
    const int* imageTable;      // ImageSlotCount handles
};

// What a run keeps between frames, besides the game flow's counters.
struct Field {
    PlayerState player;
    ObjectTable objects;
    ObjectTemplates templates;
    uint32_t playFrame = 0;  // 0 to 50000, drives the spawn schedules
    double level = 1.0;      // the speed level, 1.0 to 4.0
};

// Play objects and templates.
void BuildObjectTemplates(ObjectTemplates& templates);
void ResetRun(Field& field, Random& random);
int FindFreeSlot(const ObjectTable& objects);  // −1 when every slot is taken
void RemoveOffscreenObjects(ObjectTable& objects);

// Spawning and scrolling.
void SpawnFromTemplate(Field& field, Random& random, int templateNumber, int slot);
void SpawnPlatform(Field& field, Random& random);
void SpawnBomb(Field& field, Random& random);
void ScrollObjects(Field& field);

// The character. UpdatePlayer returns true on the frame the knock-out ends: the character has
// left the screen, and the run's score is due for the ranking.
bool UpdatePlayer(Field& field, const KeyHoldCounters& keys, SoundCueQueue& cues);
void StartJump(PlayerState& player, const KeyHoldCounters& keys, SoundCueQueue& cues);
void UpdateVelocities(PlayerState& player, const KeyHoldCounters& keys);
void LandOnPlatforms(PlayerState& player, const ObjectTable& objects, double level);

// Hits and the knock-out.
bool TestHits(const PlayerState& player, const ObjectTable& objects);
void HitPlayer(PlayerState& player, SoundCueQueue& cues);
bool AdvanceKnockOut(PlayerState& player);  // true when the knock-out has ended

// Drawing; reads only.
int ChooseCharacterCell(const PlayerState& player, const KeyHoldCounters& keys);
void DrawPlayer(Kit& kit, const PlayImages& images, const PlayerState& player, const KeyHoldCounters& keys);
void DrawObjects(Kit& kit, const PlayImages& images, const ObjectTable& objects);
void DrawScoreLine(Kit& kit, uint32_t score);
