// The kit's driver hooks, for what runs the game rather than plays it: the session (replays,
// recording, traces, screenshots), the autoplay bot and tests. The game's own rules never call
// these; they see only platform/kit.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/resource_stream.h"
#include "platform/device.h"
#include "platform/image.h"
#include "platform/kit.h"
#include "platform/settings.h"

struct KitOptions {
    bool headless = false;
    PlayerSettings player{};  // the window's look, loudness and keys; never the game's rules
    // A device of the caller's (a test's recording one) in place of the window or the headless
    // device; not owned, and it must outlive the kit.
    Device* device = nullptr;
    // The folder the game's relative resource paths (data/dat/...) are read from; empty: the
    // working folder. A kit with a folder of its own never changes the working folder either, so
    // kits in several threads at once (a server checking runs) leave each other alone.
    std::string folder;
    // false: the drawing operations are recorded for the trace and the digests, which read only
    // that record, but paint no pixel. A check of a recording looks at no picture, and painting
    // is most of what it would spend its time on.
    bool paint = true;
};

// What the game drew during one pass, for the trace. Filled by the drawing operations.
enum class DrawKind : uint8_t { Image, Rotated, RotatedF, Rectangle, Text };
struct DrawRecord {
    DrawKind kind = DrawKind::Image;
    int handle = -1;           // Image, Rotated, RotatedF
    int x = 0, y = 0;          // Image, Rotated, Text; Rectangle's first corner
    int x2 = 0, y2 = 0;        // Rectangle's second corner
    float fx = 0, fy = 0;      // RotatedF
    double scale = 0;          // Rotated, RotatedF
    Color color = 0;           // Rectangle, Text
    int fill = 0;              // Rectangle
    uint32_t textOffset = 0, textLength = 0;  // Text: UTF-8 bytes in the log's text pool
};
constexpr int DrawLogCapacity = 256;
constexpr int DrawLogTextCapacity = 64 * 1024;  // room for 10 texts of the longest kind
struct DrawLog {
    DrawRecord records[DrawLogCapacity];
    int count = 0;
    bool overflowed = false;
    char text[DrawLogTextCapacity];
    uint32_t textUsed = 0;
};

// Input that replaces the live keyboard, clock and window close: set by a replay before each pass.
struct ScriptedInput {
    bool active = false;   // keys come from here, not from the keyboard
    uint8_t keys[256] = {};
    int64_t clock = 0;     // what Time() returns while active
    bool closeThisPass = false;
};

// What the game read from the input in the last pass, for recording a replay.
struct InputTaps {
    uint8_t keys[256] = {};       // the snapshot of the last PumpMessages
    bool closedThisPass = false;  // PumpMessages reported the window closed
    bool clockRead = false;       // Time() was called during the pass
    int64_t clockValue = 0;
};

// What LoadImage and LoadImageCells load, without a kit: the picture at `path` with its "_a"
// companion as its alpha when that exists and fits; null when the picture cannot be read or
// decoded. Then `files.lastFailure` says why it could not be read, and `undecodable`, when given,
// is set when it was read but is no picture.
std::shared_ptr<Image> LoadPicture(ResourceFiles& files, const char* path, bool* undecodable = nullptr);

// The rectangles of `count` cells cut from a picture row by row, `across` to a row; a cell on
// the right or bottom edge keeps what is left of the picture. False when a cell would start past
// the picture.
struct CellRect {
    int left, top, width, height;
};
bool CutCells(const Image& picture, int count, int across, int cellWidth, int cellHeight, std::vector<CellRect>& cells);

// Input that replaces the live keyboard, clock and window close, set by a replay before each pass.
ScriptedInput& Scripted(Kit& kit);
// What the game read from the input in the last pass, for recording it.
const InputTaps& Taps(const Kit& kit);
// Clears the draw log and the per-pass taps; called before each pass.
void BeginPass(Kit& kit);
// What the game drew during the last pass.
const DrawLog& Draws(const Kit& kit);
// The 640 × 480 back buffer, 0xAARRGGBB.
const uint32_t* BackBuffer(const Kit& kit);
// The image's trace name, or null for a handle that names no image.
const char* ImageName(const Kit& kit, int handle);
// The window icon from the kit's own resources (empty when they do not decode).
const Image& WindowIcon(const Kit& kit);
// What the last pass drew, as an RGB PNG. False on any error.
bool WriteScreenshot(const Kit& kit, const char* path);
