/*
 * Places the game picture in an output area and picks the scale a window opens with, using integer
 * arithmetic alone and keeping no state.
 */
#include "platform/window_geometry.h"

#include <algorithm>

PictureRect FitPicture(int outputWidth, int outputHeight) {
    PictureRect rect;
    if (outputWidth <= 0 || outputHeight <= 0) return rect;
    const int scale = std::min(outputWidth / ScreenWidth, outputHeight / ScreenHeight);
    if (scale >= 1) {
        rect.width = ScreenWidth * scale;
        rect.height = ScreenHeight * scale;
    } else if (outputWidth * ScreenHeight <= outputHeight * ScreenWidth) {
        rect.width = outputWidth;
        rect.height = std::max(1, outputWidth * ScreenHeight / ScreenWidth);
    } else {
        // The output is too wide for the picture's shape: 800 × 300 gives height 300 and width 300
        // * 640 / 480 = 400, centred at x = 200.
        rect.height = outputHeight;
        rect.width = std::max(1, outputHeight * ScreenWidth / ScreenHeight);
    }
    rect.x = (outputWidth - rect.width) / 2;
    rect.y = (outputHeight - rect.height) / 2;
    return rect;
}

int FittingWindowScale(int wanted, int usableWidth, int usableHeight) {
    int scale = std::clamp(wanted, 1, MaxWindowScale);
    if (usableWidth <= 0 || usableHeight <= 0) return scale;
    while (scale > 1 && (ScreenWidth * scale > usableWidth || ScreenHeight * scale > usableHeight)) --scale;
    return scale;
}
