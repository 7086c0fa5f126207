// The kit: everything the game draws, plays and hears goes through these operations.
//
// Every operation returns −1 on failure. A load that fails gives the handle −1, and every
// operation refuses a handle of −1 (or any handle it never gave out) without effect.
// Texts (the window title, formats) are Shift-JIS byte strings.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/resource_stream.h"
#include "platform/device.h"
#include "platform/image.h"
#include "platform/text.h"

using Color = uint32_t;  // 0xFFRRGGBB

constexpr int BackBufferTarget = -2;

// PlaySound's play types: once in the background, or looping until stopped.
constexpr int PlayOnce = 1;
constexpr int PlayLooping = 3;
constexpr int TextBufferLimit = 2048;  // a formatted text must stay shorter than this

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

struct KitOptions {
    bool headless = false;
    PlayerSettings player{};  // the window's look, loudness and keys; never the game's rules
};

struct LoadedImage {
    std::string name;        // file name without folders, "#n" for a cell, for the trace
    std::shared_ptr<Image> picture;  // cells share their picture's pixels
    int left = 0, top = 0, width = 0, height = 0;  // the cell's rectangle in the picture
};

// What LoadImage and LoadImageCells load, without a kit: the picture at `path` with its "_a"
// companion as its alpha when that exists and fits; null when the picture cannot be read or
// decoded.
std::shared_ptr<Image> LoadPicture(ResourceFiles& files, const char* path);

// The rectangles of `count` cells cut from a picture row by row, `across` to a row; a cell on
// the right or bottom edge keeps what is left of the picture. False when a cell would start past
// the picture.
struct CellRect {
    int left, top, width, height;
};
bool CutCells(const Image& picture, int count, int across, int cellWidth, int cellHeight, std::vector<CellRect>& cells);

struct LoadedSound {
    int deviceId = -1;
};

class Kit {
public:
    explicit Kit(const KitOptions& options = {});
    ~Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    // Settings made before InitKit.
    int SetWindowTitle(const char* title);
    int SetArchiveExtension(const char* extension);
    int SetLogOutput(int enabled);  // 0: no log at all
    int ChangeWindowMode(int windowed);

    // Opens the window (or the off-screen buffer) and readies drawing, keys, sound and text.
    // −1 when the game cannot run; every later present then fails.
    int InitKit();
    // −2 selects the back buffer; the only target there is.
    int SetDrawTarget(int target);
    // Presents the back buffer in step with the display, 60 times a second. −1 once the window
    // has been closed or InitKit failed.
    int FlipScreen();
    // Handles window messages, takes the keyboard snapshot. Does not return while the window is
    // inactive. −1 once the window has been closed.
    int PumpMessages();
    // Fills the whole back buffer with black.
    int ClearScreen();
    // 1 while the key is held (as of the last PumpMessages), else 0; −1 for a code outside 0..255.
    int IsKeyDown(int code);
    // Writes all 256 key states, 1 held, 0 not.
    int ReadKeyboard(uint8_t state[256]);
    Color MakeColor(int red, int green, int blue);

    // A PNG picture (with its "_a" alpha companion when there is one). A handle, or −1.
    int LoadImage(const char* path, int options);
    // Cuts a PNG into cells, row by row. 0 and the handles, or −1 with every handle −1.
    int LoadImageCells(const char* path, int count, int across, int down, int cellWidth,
                       int cellHeight, int* handles, int options);
    int DrawImage(int x, int y, int handle, int transparent);
    // Scaled about its centre, the centre at (x, y). Only angle 0 and no mirroring are drawn.
    int DrawImageRotated(int x, int y, double scale, double angle, int handle, int transparent,
                         int mirror);
    int DrawImageRotatedF(float x, float y, double scale, double angle, int handle,
                          int transparent, int mirror);
    // With fill 1: the pixels x1 <= x < x2, y1 <= y < y2; with fill 0 the outline.
    int DrawRectangle(int x1, int y1, int x2, int y2, Color color, int fill);
    // printf formatting of a Shift-JIS format; −1 when the result reaches 2048 bytes.
    int DrawTextFormat(int x, int y, Color color, const char* format, ...);
    int DrawTextFormatV(int x, int y, Color color, const char* format, va_list arguments);

    // A WAV sound with `copies` overlapping playbacks. A handle, or −1.
    int LoadSound(const char* path, int copies, int unused);
    // PlayOnce or PlayLooping; restart 1 starts from the beginning.
    int PlaySound(int handle, int playType, int restart);
    int StopSound(int handle);

    int EndKit();

    // The C library's calendar time as the game reads it: the replay's clock when one drives
    // the kit, else the system's.
    int64_t Time();

    // For the frame loop's driver: replays, recording, traces, screenshots.
    ScriptedInput& Scripted() { return scripted_; }
    const InputTaps& Taps() const { return taps_; }
    void BeginPass();  // clears the draw log and the per-pass taps
    const DrawLog& Draws() const { return *drawLog_; }
    const uint32_t* BackBuffer() const { return backBuffer_.data(); }
    // The image's trace name, or null for a handle that names no image.
    const char* ImageName(int handle) const;
    // The window icon from the kit's own resources (empty when they do not decode).
    const Image& WindowIcon() const { return windowIcon_; }

private:
    int AddImage(LoadedImage image);
    const LoadedImage* FindImage(int handle) const;
    void RecordDraw(const DrawRecord& record);
    void RecordText(const DrawRecord& record, const char* sjis, size_t length);
    int DrawScaled(double centreX, double centreY, double scale, int handle);
    void LoadKitResources();

    KitOptions options_;
    DeviceSettings deviceSettings_;
    std::unique_ptr<Device> device_;
    bool started_ = false;
    bool failed_ = false;
    bool closed_ = false;
    bool logEnabled_ = true;
    std::vector<uint32_t> backBuffer_;
    std::vector<LoadedImage> images_;
    std::vector<LoadedSound> sounds_;
    uint8_t liveKeys_[256] = {};
    uint8_t keys_[256] = {};
    ScriptedInput scripted_;
    InputTaps taps_;
    std::unique_ptr<DrawLog> drawLog_;
    TextRenderer text_;
    Image windowIcon_;
    ResourceFiles files_;
};
