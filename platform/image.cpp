#include "platform/image.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace {

// What one picture may claim before anything is allocated for it. The game's largest picture is
// 675 × 480; these leave room for any artwork a game of this size could hold, while a few bytes
// of header claiming 16384 × 16384 cannot make the game reserve a gigabyte.
constexpr png_uint_32 LargestSide = 8192;
// Needed besides the side limit: 8192 × 2048 just fits, while 8192 × 8192 has two allowed sides
// but four times the pixels.
constexpr uint64_t LargestPicture = 16u << 20;  // pixels: 64 MiB of 0xAARRGGBB

// Borrows the caller's bytes for the length of one decode. position never passes size, so the
// subtraction in ReadFromMemory cannot wrap.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

void ReadFromMemory(png_structp png, png_bytep destination, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // png_error ends in QuietError's jump and does not return, so a short file never reaches the
    // copy.
    if (length > reader->size - reader->position) png_error(png, "truncated");
    std::memcpy(destination, reader->data + reader->position, length);
    reader->position += length;
}

// libpng reports through longjmp; the game switches every log off, so say nothing.
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Unlike the error callback this may return, and decoding then goes on.
void QuietWarning(png_structp, png_const_charp) {}

// Kept apart from DecodePng so that nothing with a destructor lives across the setjmp.
bool DecodeRows(png_structp png, png_infop info, MemoryReader* reader, Image* out,
                std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, ReadFromMemory);
    png_set_user_limits(png, LargestSide, LargestSide);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || width > LargestSide || height > LargestSide ||
        static_cast<uint64_t>(width) * height > LargestPicture)
        return false;
    int colorType = png_get_color_type(png, info);
    // Decided before the transforms: tRNS becomes a real alpha channel below.
    bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // The rows are 0xAARRGGBB words in the machine's own byte order: B, G, R, A in memory on a
    // little-endian machine, A, R, G, B on a big-endian one.
    if constexpr (std::endian::native == std::endian::little) {
        if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
    } else {
        if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
        png_set_swap_alpha(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width * 4) return false;
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->hasAlpha = hasAlpha;
    out->pixels.resize(static_cast<size_t>(width) * height);
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*rows)[y] = reinterpret_cast<png_bytep>(out->pixels.data() + static_cast<size_t>(y) * width);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    return true;
}

// Straight-alpha blend, with 127 added to round to nearest: source 200 over 101 at alpha 128 gives
// 38427 / 255, so 151 where plain division gives 150. A channel never exceeds 255, so nothing
// carries into its neighbour. Alpha 0 and 255 take shortcuts to the same colours.
inline uint32_t Blend(uint32_t source, uint32_t destination) {
    uint32_t alpha = source >> 24;
    if (alpha == 255) return source | 0xFF000000u;
    if (alpha == 0) return destination;
    uint32_t inverse = 255 - alpha;
    uint32_t result = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t s = (source >> shift) & 0xFF, d = (destination >> shift) & 0xFF;
        result |= ((s * alpha + d * inverse + 127) / 255) << shift;
    }
    return result;
}

enum class PixelMode { Copy, ColourKey, Alpha };

// Without transparent the alpha is ignored, even when the picture has some. Otherwise real alpha
// wins over the black key.
PixelMode ModeFor(const Image& picture, bool transparent) {
    if (!transparent) return PixelMode::Copy;
    return picture.hasAlpha ? PixelMode::Alpha : PixelMode::ColourKey;
}

// Only the colour bits count: black is see-through whatever its alpha, while 0xFF010101 is drawn.
inline uint32_t KeyBlack(uint32_t source, uint32_t destination) {
    return (source & 0x00FFFFFFu) != 0 ? source | 0xFF000000u : destination;
}

// One row of a draw, either one texel per pixel or through a column map (scaled draws). Each
// case is its own plain loop so the compiler can turn it into vector code.
void PutRow(uint32_t* to, const uint32_t* from, int count, PixelMode mode) {
    switch (mode) {
        case PixelMode::Copy:
            for (int i = 0; i < count; ++i) to[i] = from[i] | 0xFF000000u;
            break;
        case PixelMode::ColourKey:
            for (int i = 0; i < count; ++i) to[i] = KeyBlack(from[i], to[i]);
            break;
        case PixelMode::Alpha:
            for (int i = 0; i < count; ++i) to[i] = Blend(from[i], to[i]);
            break;
    }
}

// columns[i] is the texel offset from `from` for target pixel i; one map serves every row of a
// draw.
void PutRow(uint32_t* to, const uint32_t* from, const int* columns, int count, PixelMode mode) {
    switch (mode) {
        case PixelMode::Copy:
            for (int i = 0; i < count; ++i) to[i] = from[columns[i]] | 0xFF000000u;
            break;
        case PixelMode::ColourKey:
            for (int i = 0; i < count; ++i) to[i] = KeyBlack(from[columns[i]], to[i]);
            break;
        case PixelMode::Alpha:
            for (int i = 0; i < count; ++i) to[i] = Blend(from[columns[i]], to[i]);
            break;
    }
}

// First target pixel whose centre lies at or after `edge`, for the covering rule of the scaled
// blitter.
inline int FirstPixelAtOrAfter(double edge) { return static_cast<int>(std::ceil(edge - 0.5)); }

}  // namespace

// On failure out is left as it was. The size test comes first because the signature check reads
// eight bytes.
bool DecodePng(const uint8_t* data, size_t size, Image& out) {
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (!png) return false;
#ifdef PNG_IGNORE_ADLER32
    // Every IDAT chunk's CRC-32 already covers the compressed bytes, so zlib's own checksum of
    // the inflated rows only repeats that check, at a tenth of a headless start's instructions.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Starts at 0, not after the signature, because libpng was not told that those bytes had been
    // checked.
    MemoryReader reader{data, size, 0};
    Image decoded;
    std::vector<png_bytep> rows;
    bool ok = DecodeRows(png, info, &reader, &decoded, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    // A failed decode may have filled part of decoded, so it is moved out only after success.
    if (ok) out = std::move(decoded);
    return ok;
}

// Takes the mask's red channel as the new alpha, replacing any the picture had: red 0x80 gives
// alpha 128, white opaque, black see-through. Pictures of different sizes are refused unchanged.
bool ApplyAlphaMask(Image& picture, const Image& mask) {
    if (mask.width != picture.width || mask.height != picture.height) return false;
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = (picture.pixels[i] & 0x00FFFFFFu) | ((mask.pixels[i] >> 16 & 0xFF) << 24);
    picture.hasAlpha = true;
    return true;
}

// Puts _a before the extension: art/ship.png becomes art/ship_a.png, with its terminating zero
// included. The dot is searched for after the last slash, so a.b/ship has no extension and gives
// an empty vector.
std::vector<char> AlphaMaskPath(const char* path) {
    std::vector<char> result;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return result;
    result.assign(path, dot);
    result.push_back('_');
    result.push_back('a');
    result.insert(result.end(), dot, dot + std::strlen(dot) + 1);
    return result;
}

// x0 to x1 and y0 to y1 are the visible part in source coordinates. A picture 32 wide at x = −10
// draws its columns 10 to 31; at x = 630 on a 640-wide target, columns 0 to 9.
void BlitImage(Surface target, ImageView source, int x, int y, bool transparent) {
    int x0 = x < 0 ? -x : 0, y0 = y < 0 ? -y : 0;
    int x1 = source.width, y1 = source.height;
    if (x + x1 > target.width) x1 = target.width - x;
    if (y + y1 > target.height) y1 = target.height - y;
    const Image& picture = *source.picture;
    for (int row = y0; row < y1; ++row) {
        // Rows step by the whole picture's width, not the view's, since the view may be a
        // rectangle inside a larger sheet.
        const uint32_t* from = picture.pixels.data() + static_cast<size_t>(source.top + row) * picture.width + source.left;
        uint32_t* to = target.pixels + static_cast<size_t>(y + row) * target.width + x;
        // A draw wholly off to one side leaves x1 at or below x0 and writes nothing.
        if (x1 > x0) PutRow(to + x0, from + x0, x1 - x0, ModeFor(picture, transparent));
    }
}

void BlitImageScaled(Surface target, ImageView source, double centreX, double centreY, double scale,
                     bool transparent, bool mirror) {
    // Written as !(scale > 0) so that NaN is refused along with zero and negative scales.
    if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(centreX) || !std::isfinite(centreY)) return;
    double width = source.width * scale, height = source.height * scale;
    double left = centreX - width / 2, top = centreY - height / 2;
    // Far off-screen positions would overflow the int conversions below.
    if (left > target.width || top > target.height || left + width < 0 || top + height < 0) return;
    // A pixel belongs to the draw when its centre lies in [left, left + width): from 10.3 to 12.3
    // that is pixels 10 and 11. Draws that meet at the same edge value neither overlap nor leave a
    // gap.
    int px0 = FirstPixelAtOrAfter(left), px1 = FirstPixelAtOrAfter(left + width);
    int py0 = FirstPixelAtOrAfter(top), py1 = FirstPixelAtOrAfter(top + height);
    if (px0 < 0) px0 = 0;
    if (py0 < 0) py0 = 0;
    if (px1 > target.width) px1 = target.width;
    if (py1 > target.height) py1 = target.height;
    if (px1 <= px0 || py1 <= py0) return;
    const Image& picture = *source.picture;
    int columns[4096];  // wider than any target the kit draws on
    // Keeps the map within its array; anything wider is cut off on the right.
    if (px1 - px0 > 4096) px1 = px0 + 4096;
    for (int px = px0; px < px1; ++px) {
        // Maps the pixel's centre back to a texel: at scale 2 and left 10, pixels 10 and 11 take
        // texel 0 and pixel 12 takes texel 1. The clamps catch rounding at the edges.
        int u = static_cast<int>(std::floor((px + 0.5 - left) / scale));
        if (u < 0) u = 0;
        if (u >= source.width) u = source.width - 1;
        // Mirroring only reverses the map, after clamping, so the index stays inside the view.
        columns[px - px0] = mirror ? source.width - 1 - u : u;
    }
    PixelMode mode = ModeFor(picture, transparent);
    for (int py = py0; py < py1; ++py) {
        int v = static_cast<int>(std::floor((py + 0.5 - top) / scale));
        if (v < 0) v = 0;
        if (v >= source.height) v = source.height - 1;
        const uint32_t* from = picture.pixels.data() + static_cast<size_t>(source.top + v) * picture.width + source.left;
        PutRow(target.pixels + static_cast<size_t>(py) * target.width + px0, from, columns, px1 - px0, mode);
    }
}

// x2 and y2 are exclusive: (10, 10, 20, 15) fills columns 10 to 19 and rows 10 to 14. An outline
// is four one-pixel fills inside the same bounds.
void FillRectangle(Surface target, int x1, int y1, int x2, int y2, uint32_t color, bool fill) {
    if (!fill) {
        FillRectangle(target, x1, y1, x2, y1 + 1, color, true);
        FillRectangle(target, x1, y2 - 1, x2, y2, color, true);
        FillRectangle(target, x1, y1, x1 + 1, y2, color, true);
        FillRectangle(target, x2 - 1, y1, x2, y2, color, true);
        return;
    }
    // Clipping comes after the outline case, so each side is clipped by itself; clipped earlier, a
    // side beyond the target would appear along its edge.
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > target.width) x2 = target.width;
    if (y2 > target.height) y2 = target.height;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) target.pixels[static_cast<size_t>(y) * target.width + x] = color | 0xFF000000u;
}

// Writes 24-bit RGB and drops the alpha byte. True only when opening, encoding and closing all
// succeeded; a failure after opening can leave a partial file behind.
bool WritePng(const char* path, const uint32_t* pixels, int width, int height) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    bool ok = false;
    // A libpng error returns to this condition with a non-zero value, skips the block and falls
    // through to the common cleanup with ok still false.
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint32_t p = pixels[static_cast<size_t>(y) * width + x];
                row[x * 3] = p >> 16 & 0xFF;
                row[x * 3 + 1] = p >> 8 & 0xFF;
                row[x * 3 + 2] = p & 0xFF;
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    // Either creation may have failed, so each is passed only if it exists.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The file is closed first, whatever ok says, and buffered data that cannot be written shows
    // up as a failed fclose.
    return std::fclose(file) == 0 && ok;
}
