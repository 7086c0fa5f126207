#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <SDL_ttf.h>

#include "platform/text_system.h"

namespace {

constexpr int FontPixels = 16;

// SDL_ttf keeps one FreeType library for the whole process and counts its starts unguarded, and
// FreeType changes that library's list of faces unguarded too (opening and closing a face): two
// kits whose faces open or close at once, each opener on a thread of its own, corrupted it, and a
// later TTF_CloseFont crashed (one run in 200 of a test with five kits, natively and under qemu).
// Starting, opening, closing and quitting take turns; drawing glyphs uses a kit's own face only.
std::mutex faceListLock;

// Writes the UTF-8 form of `c` (1 to 4 bytes) at `out`; returns the byte count.
int EncodeUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

struct Glyph {
    int width = 0, height = 0;
    std::vector<uint8_t> ink;  // 1 where the glyph has a pixel
};

}  // namespace

int ShiftJisCharLength(const unsigned char* text, const unsigned char* end) {
    unsigned char lead = text[0];
    bool doubleByte = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    return doubleByte && text + 1 < end && text[1] != 0 ? 2 : 1;
}

size_t ShiftJisToUtf8(const char* text, size_t length, char* out, size_t capacity) {
    auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    size_t used = 0;
    while (p < end) {
        int n = ShiftJisCharLength(p, end);
        char encoded[4];
        int size = EncodeUtf8(*p < 0x80 ? *p : DecodeChar(p, n), encoded);
        if (used + static_cast<size_t>(size) > capacity) break;
        for (int i = 0; i < size; ++i) out[used++] = encoded[i];
        p += n;
    }
    return used;
}

std::string ShiftJisToUtf8(const char* text, size_t length) {
    std::string out(length * 3, '\0');  // a Shift-JIS byte never takes more than 3 UTF-8 bytes
    out.resize(ShiftJisToUtf8(text, length, out.data(), out.size()));
    return out;
}

struct TextRenderer::State {
    TTF_Font* font = nullptr;
    bool ttfStarted = false;
    std::unordered_map<uint32_t, Glyph> glyphs;
    FaceFile face;  // its bytes in memory while the font is open
    std::thread opener;
    std::string complaint;  // why the face did not open, told when the opener is waited for

    const Glyph& GlyphFor(uint32_t c) {
        auto found = glyphs.find(c);
        if (found != glyphs.end()) return found->second;
        Glyph& glyph = glyphs[c];
        SDL_Surface* surface = TTF_RenderGlyph32_Solid(font, c, SDL_Color{255, 255, 255, 255});
        if (surface && surface->format->BytesPerPixel == 1 && SDL_LockSurface(surface) == 0) {
            glyph.width = surface->w;
            glyph.height = surface->h;
            glyph.ink.resize(static_cast<size_t>(glyph.width) * glyph.height);
            for (int y = 0; y < glyph.height; ++y)
                for (int x = 0; x < glyph.width; ++x)
                    glyph.ink[static_cast<size_t>(y) * glyph.width + x] =
                        static_cast<const uint8_t*>(surface->pixels)[y * surface->pitch + x] != 0;
            SDL_UnlockSurface(surface);
        }
        if (surface) SDL_FreeSurface(surface);
        return glyph;
    }

    TTF_Font* OpenFace() {
        if (!LoadFace(face)) return TTF_OpenFontIndex(face.file.c_str(), FontPixels, face.index);
        SDL_RWops* stream = SDL_RWFromConstMem(face.bytes, static_cast<int>(face.size));
        return stream ? TTF_OpenFontIndexRW(stream, 1, FontPixels, face.index) : nullptr;
    }

    // Runs on the opener thread; touches nothing but this state until it is joined.
    void OpenNow() {
        if (!FindFace(face, complaint)) return;
        std::lock_guard<std::mutex> lock(faceListLock);
        if (!ttfStarted) {
            if (TTF_Init() != 0) {
                complaint = std::string("cannot start the font renderer (") + TTF_GetError() + "); texts will be missing";
                return;
            }
            ttfStarted = true;
        }
        font = OpenFace();
        if (!font) {
            complaint = "cannot open the font " + face.file + " (" + TTF_GetError() + "); texts will be missing";
            ReleaseFace(face);
            return;
        }
        TTF_SetFontHinting(font, TTF_HINTING_MONO);
        TTF_SetFontStyle(font, TTF_STYLE_BOLD);  // the face has no bold; the weight-600 look comes from emboldening
    }

    // After the face opened, on the drawing thread (glyphs are SDL surfaces, which belong to
    // the thread that draws the window). The score line is drawn during play: its glyphs are
    // rendered now, so a frame of play never has to. Every other text belongs to a screen
    // that may take a new glyph's cost.
    void Opened(bool report) {
        if (report && !complaint.empty()) std::fprintf(stderr, "tumblerun: %s\n", complaint.c_str());
        complaint.clear();
        if (font)
            for (const char* c = "score:-0123456789"; *c; ++c) GlyphFor(static_cast<unsigned char>(*c));
    }

    // Waits for the opener; `report` tells its complaint on standard error.
    void Finish(bool report) {
        if (!opener.joinable()) return;
        opener.join();
        Opened(report);
    }
};

TextRenderer::TextRenderer() : state_(std::make_unique<State>()) {}
TextRenderer::~TextRenderer() { Close(); }

void TextRenderer::OpenInBackground() {
    if (state_->font || state_->opener.joinable()) return;
    state_->complaint.clear();
    State* state = state_.get();
    if (!CanOpenFaceInBackground()) {
        state->OpenNow();
        state->Opened(true);
        return;
    }
    try {
        state_->opener = std::thread([state] { state->OpenNow(); });
    } catch (const std::system_error&) {
        state_->OpenNow();  // no thread to spare: open it here
        state_->Opened(true);
    }
}

void TextRenderer::Close() {
    if (!state_) return;
    state_->Finish(false);
    state_->glyphs.clear();
    std::lock_guard<std::mutex> lock(faceListLock);
    if (state_->font) TTF_CloseFont(state_->font);
    state_->font = nullptr;
    ReleaseFace(state_->face);
    if (state_->ttfStarted) TTF_Quit();
    state_->ttfStarted = false;
}

void TextRenderer::Draw(Surface target, int x, int y, uint32_t color, const char* text, size_t length) {
    state_->Finish(true);
    if (!state_->font) return;
    auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    int cellX = x;
    while (p < end) {
        int n = ShiftJisCharLength(p, end);
        uint32_t c = *p < 0x80 ? *p : DecodeChar(p, n);
        if (c != ' ' && c != 0x3000) {
            const Glyph& glyph = state_->GlyphFor(c);
            for (int gy = 0; gy < glyph.height; ++gy) {
                int ty = y + gy;
                if (ty < 0 || ty >= target.height) continue;
                for (int gx = 0; gx < glyph.width; ++gx) {
                    int tx = cellX + gx;
                    if (tx < 0 || tx >= target.width || !glyph.ink[static_cast<size_t>(gy) * glyph.width + gx]) continue;
                    target.pixels[static_cast<size_t>(ty) * target.width + tx] = color | 0xFF000000u;
                }
            }
        }
        cellX += 8 * n;
        p += n;
    }
}
