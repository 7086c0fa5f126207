// Pictures in memory and the blitters that put them on the back buffer.
//
// Every pixel is 0xAARRGGBB. The back buffer's alpha is always 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;  // false: exact black (0, 0, 0) is the transparent colour
    std::vector<uint32_t> pixels;
};

// Decodes a PNG held in memory. False (and `out` untouched) when the bytes are no PNG libpng can
// read, or the picture claims more than 8192 pixels on a side or 16 Mi pixels in all (refused
// before anything is allocated for its pixels).
bool DecodePng(const uint8_t* data, size_t size, Image& out);

// Takes the mask's grey (red channel) as the picture's alpha. False, picture unchanged, when the
// sizes differ.
bool ApplyAlphaMask(Image& picture, const Image& mask);

// "data/dat/image/field.png" -> "data/dat/image/field_a.png"; empty when the file name has no dot.
std::vector<char> AlphaMaskPath(const char* path);

// A rectangle of a picture: a whole image or one of its cells.
struct ImageView {
    const Image* picture;
    int left, top, width, height;
};

struct Surface {
    uint32_t* pixels;
    int width, height;
};

// Unscaled, top-left corner at (x, y), clipped to the surface.
void BlitImage(Surface target, ImageView source, int x, int y, bool transparent);

// Scaled about its centre with nearest-neighbour sampling. A target pixel is covered when its
// centre lies in [left, left + width × scale) (left = centreX − width × scale / 2, likewise
// vertically) and samples texel floor((pixel + 0.5 − left) / scale). Mirroring flips columns.
void BlitImageScaled(Surface target, ImageView source, double centreX, double centreY, double scale,
                     bool transparent, bool mirror);

// Pixels x1 <= x < x2, y1 <= y < y2, clipped; with `fill` false only the outline.
void FillRectangle(Surface target, int x1, int y1, int x2, int y2, uint32_t color, bool fill);

// Writes a 640 × 480 (or any) surface as an RGB PNG. False on any error.
bool WritePng(const char* path, const uint32_t* pixels, int width, int height);
