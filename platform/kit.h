// The kit: everything the game draws, plays and hears goes through these operations.
//
// Every operation returns −1 on failure. A load that fails gives the handle −1, and every
// operation refuses a handle of −1 (or any handle it never gave out) without effect.
// Texts (the window title, formats) are Shift-JIS byte strings. Key codes are the scan codes of
// platform/game_keys.h.
//
// This header is all the game and the field see of the platform. What runs the game (the
// session, the autoplay bot, tests) also reaches the kit's driver hooks: platform/kit_driver.h.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/game_keys.h"

using Color = uint32_t;  // 0xFFRRGGBB

constexpr int BackBufferTarget = -2;
constexpr int TextBufferLimit = 2048;  // a formatted text must stay shorter than this

// PlaySound's play types: once in the background, or looping until stopped.
constexpr int PlayOnce = 1;
constexpr int PlayLooping = 3;

struct KitOptions;  // platform/kit_driver.h
struct KitState;

class Kit {
public:
    explicit Kit(const KitOptions& options);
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

private:
    friend struct KitAccess;
    // Owned; a plain pointer keeps <memory>, and the hundreds of headers behind it, out of
    // every file that draws.
    KitState* state_;
};
