// Where the 640 × 480 picture goes in a bigger window or on a whole display. The picture is only
// ever enlarged by whole multiples, so every game pixel becomes the same square of screen pixels
// and nothing blurs; what is left around it stays black.
#pragma once

#include "platform/device.h"

struct PictureRect {
    int x = 0, y = 0;  // top-left corner in output pixels
    int width = ScreenWidth, height = ScreenHeight;
};

// The largest whole multiple of 640 × 480 that fits `outputWidth` × `outputHeight` (output
// pixels, which a high-density display may have more of than window units), centred. An output
// smaller than 640 × 480 gets the picture shrunk to fit, keeping its shape: better a blurred
// game than a cut-off one.
PictureRect FitPicture(int outputWidth, int outputHeight);

// The window scale to open with: `wanted` (1 to 4), lowered while a window that size would not
// fit the display's usable area. 0 for the area means unknown: `wanted` stands.
int FittingWindowScale(int wanted, int usableWidth, int usableHeight);
