#include "platform/text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#ifdef __EMSCRIPTEN__
#include "platform/device.h"
#else
#include <fontconfig/fontconfig.h>
#include <iconv.h>
#endif
#include <SDL_ttf.h>

namespace {

constexpr int FontPixels = 16;
constexpr uint32_t Replacement = 0xFFFD;

// Decodes one Shift-JIS character to a code point through the system's CP932 table ("CP932",
// not "SHIFT_JIS": the game's texts use the Windows mapping, e.g. 81 60 is U+FF5E).
uint32_t DecodeChar(const unsigned char* text, int length) {
#ifdef __EMSCRIPTEN__
    // The browser decodes it (its Shift_JIS is the Windows mapping); the C library's converter
    // would bring 150 KB of tables for every CJK encoding into the page.
    const uint32_t c = BrowserShiftJisChar(text, length);
    return c != 0 ? c : Replacement;
#else
    static iconv_t converter = iconv_open("UTF-32LE", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return length == 1 && text[0] < 0x80 ? text[0] : Replacement;
    char input[2] = {static_cast<char>(text[0]), static_cast<char>(length == 2 ? text[1] : 0)};
    unsigned char output[8];
    char* in = input;
    char* out = reinterpret_cast<char*>(output);
    size_t inLeft = static_cast<size_t>(length), outLeft = sizeof output;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || outLeft != 4)
        return Replacement;
    return output[0] | output[1] << 8 | output[2] << 16 | static_cast<uint32_t>(output[3]) << 24;
#endif
}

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

// fontconfig answers every query with some face, often one without a single Japanese glyph;
// accept a match only when it is the family asked for or really covers the game's texts.
bool FindFace(std::string& file, int& index) {
    if (const char* forced = std::getenv("TUMBLERUN_FONT"); forced && *forced) {
        file = forced;
        index = 0;
        return true;
    }
#ifdef __EMSCRIPTEN__
    // No fontconfig in a browser: the page ships the face, cut down to the game's glyphs.
    file = TUMBLERUN_WEB_FONT;
    index = 0;
    return true;
#else
    if (!FcInit()) return false;
    bool found = false;
    for (const char* query : {"IPAGothic", "TakaoGothic", ":lang=ja:spacing=dual", ":lang=ja"}) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(query));
        if (!pattern) continue;
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPattern* asked = pattern;
        if (match) {
            FcChar8* family = nullptr;
            FcCharSet* chars = nullptr;
            FcChar8* path = nullptr;
            int faceIndex = 0;
            bool sameFamily = query[0] != ':' && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                              std::strcmp(reinterpret_cast<char*>(family), query) == 0;
            bool coversTexts = FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                               FcCharSetHasChar(chars, 0x6C7A) && FcCharSetHasChar(chars, 0xFF5E);
            if ((sameFamily || coversTexts) && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex);
                file = reinterpret_cast<char*>(path);
                index = faceIndex;
                found = true;
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(asked);
        if (found) break;
    }
    return found;
#endif
}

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
    // The face file mapped into memory: FreeType then reads glyphs without a system call each.
    void* mapped = nullptr;
    size_t mappedSize = 0;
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

    TTF_Font* OpenFace(const std::string& file, int index) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size <= INT32_MAX) {
            void* bytes = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (bytes != MAP_FAILED) {
                mapped = bytes;
                mappedSize = static_cast<size_t>(info.st_size);
            }
        }
        if (fd >= 0) close(fd);
        if (!mapped) return TTF_OpenFontIndex(file.c_str(), FontPixels, index);
        SDL_RWops* stream = SDL_RWFromConstMem(mapped, static_cast<int>(mappedSize));
        return stream ? TTF_OpenFontIndexRW(stream, 1, FontPixels, index) : nullptr;
    }

    void Unmap() {
        if (mapped) munmap(mapped, mappedSize);
        mapped = nullptr;
        mappedSize = 0;
    }

    // Runs on the opener thread; touches nothing but this state until it is joined.
    void OpenNow() {
        std::string file;
        int index = 0;
        if (!FindFace(file, index)) {
            complaint = "no Japanese Gothic font found (install fonts-ipafont-gothic); texts will be missing";
            return;
        }
        if (!ttfStarted) {
            if (TTF_Init() != 0) {
                complaint = std::string("cannot start the font renderer (") + TTF_GetError() + "); texts will be missing";
                return;
            }
            ttfStarted = true;
        }
        font = OpenFace(file, index);
        if (!font) {
            complaint = "cannot open the font " + file + " (" + TTF_GetError() + "); texts will be missing";
            Unmap();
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
#ifdef __EMSCRIPTEN__
    // No threads in the page: the face is opened now (it is already in memory there).
    state->OpenNow();
    state->Opened(true);
#else
    try {
        state_->opener = std::thread([state] { state->OpenNow(); });
    } catch (const std::system_error&) {
        state_->OpenNow();  // no thread to spare: open it here
        state_->Opened(true);
    }
#endif
}

void TextRenderer::Close() {
    if (!state_) return;
    state_->Finish(false);
    state_->glyphs.clear();
    if (state_->font) TTF_CloseFont(state_->font);
    state_->font = nullptr;
    state_->Unmap();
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
