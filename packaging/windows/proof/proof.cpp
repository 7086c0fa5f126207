// Shows that the static Windows libraries link into one .exe and work without a display: prints the
// versions linked in, writes and reads back a PNG in memory, decodes a WAV in memory through
// SDL2_mixer (built with no other codec) on the dummy audio driver, and opens and draws with a font
// when given one.
//   proof.exe [FONT.ttf]
// Exits non-zero with a message on the first thing that does not work.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Returns the exit code, so main can report a failure and leave in one statement.
int Fail(const char* what, const char* why) {
    std::fprintf(stderr, "proof: %s: %s\n", what, why);
    return 1;
}

// libpng hands its read callback one pointer, so the bytes and the offset of the next unread one
// travel together. The vector is borrowed and must outlive the decode; at stays between 0 and its
// size.
struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

// libpng delivers its output in pieces of varying length, and appending keeps them in order. The
// io pointer is the vector MakePng registered.
void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void ReadFromVector(png_structp png, png_bytep data, png_size_t length) {
    auto* in = static_cast<Reader*>(png_get_io_ptr(png));
    // Comparing with what is left, not adding length to at, cannot wrap around. png_error does not
    // return: it jumps to the setjmp in ReadPngBack, so the copy below never runs short.
    if (length > in->bytes->size() - in->at) png_error(png, "read past the end");
    std::memcpy(data, in->bytes->data() + in->at, length);
    in->at += length;
}

constexpr int kSide = 4;

// Channels of one pixel differ by 30 and rows by 7, so swapped colours or rows show up in the
// comparison. The largest sum, 180 + 21 + 60 = 261 at (3, 3, 2), wraps to 5; writer and check both
// call this, so they still agree.
uint8_t Pixel(int x, int y, int channel) { return static_cast<uint8_t>(x * 60 + y * 7 + channel * 30); }

bool MakePng(std::vector<uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) return false;
    // setjmp gives 0 on the first pass and non-zero when libpng reports an error later, whichever
    // call below raised it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) {
        uint8_t row[kSide * 3];
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = Pixel(x, y, c);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Decodes from memory as the game decodes images out of its archive; true when every pixel matches.
bool ReadPngBack(const std::vector<uint8_t>& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) return false;
    // The reader and the rows have no destructors, so a jump out of libpng skips no cleanup.
    Reader reader{&bytes, 0};
    uint8_t rows[kSide][kSide * 3] = {};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromVector);
    png_read_info(png, info);
    // Checked before any row is read, because rows has room for exactly 4 × 4 pixels. Going
    // through png_error shares the cleanup of the setjmp branch.
    if (png_get_image_width(png, info) != kSide || png_get_image_height(png, info) != kSide) png_error(png, "size");
    for (auto& row : rows) png_read_row(png, row, nullptr);
    // Released before the comparison, so a mismatch can return at once.
    png_destroy_read_struct(&png, &info, nullptr);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                if (rows[y][x * 3 + c] != Pixel(x, y, c)) return false;
    return true;
}

// Least significant byte first, as WAV headers want it on any machine: 22050 (0x5622) becomes 22
// 56 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// A 0.1 s mono 16-bit square wave at 22050 Hz.
std::vector<uint8_t> MakeWav() {
    const uint32_t samples = 2205;
    std::vector<uint8_t> out;
    // Copies four characters and leaves out the terminating zero, which is no part of a chunk tag.
    auto tag = [&](const char* four) { out.insert(out.end(), four, four + 4); };
    tag("RIFF");
    // Counts everything after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data header,
    // then 4410 bytes of samples, 4446 in all.
    Put32(out, 36 + samples * 2);
    tag("WAVE");
    tag("fmt ");
    // Sixteen bytes of format follow: PCM (1), one channel, the sample rate, bytes per second
    // (44100), bytes per frame (2) and bits per sample. The order is fixed by the format.
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, 1);
    Put32(out, 22050);
    Put32(out, 22050 * 2);
    Put16(out, 2);
    Put16(out, 16);
    tag("data");
    Put32(out, samples * 2);
    // The level flips every 25 samples, so a period is 50 samples, or 441 Hz. 0xE000 is −8192 as a
    // signed sample, the mirror of 0x2000.
    for (uint32_t i = 0; i < samples; ++i) Put16(out, (i / 25) % 2 ? 0x2000 : 0xE000);
    return out;
}

void PrintVersion(const char* name, const SDL_version* version) {
    std::printf("%s %d.%d.%d\n", name, version->major, version->minor, version->patch);
}

}  // namespace

int main(int argc, char** argv) {
    // SDL_MAIN_HANDLED leaves main to this program, so SDL must be told that startup is done
    // before SDL_Init.
    SDL_SetMainReady();
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    PrintVersion("SDL2", &sdl);
    PrintVersion("SDL2_mixer", Mix_Linked_Version());
    PrintVersion("SDL2_ttf", TTF_Linked_Version());
    std::printf("libpng %s\nzlib %s\n", png_get_libpng_ver(nullptr), zlibVersion());

    FT_Library freetype;
    // A library handle is needed only because FT_Library_Version takes one.
    if (FT_Init_FreeType(&freetype) != 0) return Fail("FreeType", "FT_Init_FreeType failed");
    FT_Int major, minor, patch;
    FT_Library_Version(freetype, &major, &minor, &patch);
    std::printf("FreeType %d.%d.%d\n", major, minor, patch);
    FT_Done_FreeType(freetype);

    std::vector<uint8_t> png;
    if (!MakePng(png)) return Fail("libpng", "writing a PNG in memory failed");
    if (!ReadPngBack(png)) return Fail("libpng", "the PNG read back differs from what was written");
    std::printf("png %zu bytes round trip ok\n", png.size());

    // The dummy driver needs no sound device, so this runs on a build machine and under wine alike.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    // SDL picks the audio driver here, so the hint has to be set before this call. Only the audio
    // part starts, which keeps the run free of a display.
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return Fail("SDL_Init(audio)", SDL_GetError());
    // Same rate, channel count and sample width as MakeWav, so the samples need no resampling when
    // the device accepts them.
    if (Mix_OpenAudio(22050, AUDIO_S16SYS, 1, 512) != 0) return Fail("Mix_OpenAudio", Mix_GetError());
    // WAV only: asking for any other codec must find none built in.
    int others = Mix_Init(MIX_INIT_FLAC | MIX_INIT_MOD | MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_MID | MIX_INIT_OPUS);
    // Mix_Init returns the set of codecs it could start, so here zero is the success.
    if (others != 0) return Fail("SDL2_mixer", "has codecs besides WAV built in");
    std::printf("mixer decoders:");
    for (int i = 0; i < Mix_GetNumChunkDecoders(); ++i) std::printf(" %s", Mix_GetChunkDecoder(i));
    std::printf("\n");
    std::vector<uint8_t> wav = MakeWav();
    // SDL reads straight from the vector without copying it, so wav must live until the load is
    // over. The final 1 makes the loader close the stream, even on failure.
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size())), 1);
    if (!chunk) return Fail("Mix_LoadWAV_RW", Mix_GetError());
    std::printf("wav decoded %u bytes\n", chunk->alen);
    Mix_FreeChunk(chunk);
    Mix_CloseAudio();

    // Runs without a font argument too, so starting SDL2_ttf is checked every time.
    if (TTF_Init() != 0) return Fail("TTF_Init", TTF_GetError());
    if (argc > 1) {
        TTF_Font* font = TTF_OpenFont(argv[1], 16);
        if (!font) return Fail(argv[1], TTF_GetError());
        int width = 0, height = 0;
        if (TTF_SizeUTF8(font, "TumbleRun", &width, &height) != 0) return Fail("TTF_SizeUTF8", TTF_GetError());
        SDL_Color white{255, 255, 255, 255};
        // Renders into a plain surface in memory, with no window or renderer; the caller frees it.
        SDL_Surface* text = TTF_RenderUTF8_Solid(font, "TumbleRun", white);
        if (!text) return Fail("TTF_RenderUTF8_Solid", TTF_GetError());
        std::printf("font %s: \"TumbleRun\" at 16 px is %dx%d, drawn %dx%d\n", TTF_FontFaceFamilyName(font), width,
                    height, text->w, text->h);
        SDL_FreeSurface(text);
        TTF_CloseFont(font);
    }
    TTF_Quit();
    SDL_Quit();
    return 0;
}
