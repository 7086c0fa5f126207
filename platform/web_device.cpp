// The page's canvas, keyboard, gamepads and Web Audio, for the game compiled to WebAssembly.
// The browser side lives in web/page_device.js (Module.tumblerun); this file decides what the
// kit sees, exactly as the SDL device does on the desktop:
//
//   Present   converts the back buffer to the canvas's byte order, then lets the same frame
//             pacer as on the desktop present it: a present with "vsync" waits for the
//             browser's next animation frame, so 120 and 144 Hz displays still get 60 passes
//   Pump      the held keys by physical position (KeyboardEvent.code, as SDL scancodes, through
//             the one key table), the pads; stands still while the page is hidden or unfocused
//   Sounds    decoded here by SDL's WAV reader, played by Web Audio, `copies` sources each;
//             the page fetches the files of data/dat/sound/ itself once the first title frame
//             is up (LoadSoundLater), and plays what was started before a sound came from the
//             point it would have reached (web/page_device.js)
//
// Waiting is done with Asyncify: the game's loop stays a loop, and the browser gets its turn
// whenever the game would wait on the desktop.
#include <emscripten.h>

#include <SDL.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/browser_storage.h"
#include "platform/device.h"
#include "platform/frame_pacer.h"
#include "platform/input_map.h"
#include "platform/key_map.h"
#include "platform/wav_check.h"

namespace {

// clang-format off
EM_JS(int, PageOpen, (int volume, int muteWhileInactive), {
    return Module.tumblerun.open(volume, !!muteWhileInactive) ? 1 : 0;
});
EM_JS(void, PageDraw, (const uint8_t* rgba), { Module.tumblerun.draw(rgba); });
EM_ASYNC_JS(void, PageWaitFrame, (), { await Module.tumblerun.nextFrame(); });
EM_ASYNC_JS(void, PageSleep, (double milliseconds), { await Module.tumblerun.sleep(milliseconds); });
EM_ASYNC_JS(void, PageWaitUntilActive, (), { await Module.tumblerun.whenActive(); });
EM_JS(int, PageWantsPause, (int pass), { return Module.tumblerun.wantsPause(pass) ? 1 : 0; });
EM_ASYNC_JS(void, PagePause, (int pass), { await Module.tumblerun.pause(pass); });
EM_JS(int, PageIsFast, (), { return Module.tumblerun.fast ? 1 : 0; });
EM_JS(int, PageIsActive, (), { return Module.tumblerun.isActive() ? 1 : 0; });
EM_JS(void, PageReadKeys, (uint8_t* scancodes, int count), { Module.tumblerun.readKeys(scancodes, count); });
EM_JS(int, PageReadPads, (int16_t* pads, int maxPads), { return Module.tumblerun.readPads(pads, maxPads); });
EM_JS(int, PageLoadSound, (const float* samples, int frames, int channels, int rate, int copies), {
    return Module.tumblerun.loadSound(samples, frames, channels, rate, copies);
});
EM_JS(int, PageLoadSoundLater, (const char* path, int copies), {
    return Module.tumblerun.loadSoundLater(UTF8ToString(path), copies);
});
EM_JS(int, PageArrivedSound, (), { return Module.tumblerun.arrivedSound(); });
EM_JS(void, PageFillSound, (int id, const float* samples, int frames, int channels, int rate), {
    Module.tumblerun.fillSound(id, samples, frames, channels, rate);
});
EM_JS(void, PagePlaySound, (int id, int loop), { Module.tumblerun.playSound(id, !!loop); });
EM_JS(void, PageStopSound, (int id), { Module.tumblerun.stopSound(id); });
EM_JS(void, PageClose, (), { Module.tumblerun.close(); });
EM_JS(void, PageFlush, (), { Module.tumblerun.flush(); });
EM_JS(int, PageMergesSaves, (), { return Module.tumblerun.mergesSaves() ? 1 : 0; });
EM_ASYNC_JS(void, PageBeginSave, (), { await Module.tumblerun.beginSave(); });
EM_JS(void, PageEndSave, (), { Module.tumblerun.endSave(); });
EM_JS(void, PageTell, (const char* text), { Module.tumblerun.tell(UTF8ToString(text)); });
EM_JS(void, PageRankingScreen, (int shown), { Module.tumblerun.rankingScreen(!!shown); });
// clang-format on

// A pad as the page reads it: d-pad up, down, left, right, south, back, stick x, y.
constexpr int PadFields = 8;
constexpr int MaxPads = 4;
// Fast runs (replays at full speed) give the browser its turn this often, so the page stays alive.
constexpr int FastPassesPerYield = 60;

class WebDevice;

class WebPacedDisplay : public PacedDisplay {
public:
    explicit WebPacedDisplay(WebDevice& device) : device_(device) {}
    double Now() override { return emscripten_get_now() / 1000.0; }
    void Present() override;
    void SleepUntil(double time) override {
        const double wait = (time - Now()) * 1000.0;
        if (wait > 0) PageSleep(wait);
    }
    void SetVsync(bool on) override { vsync_ = on; }
    // Browsers do not tell; the pacer measures the animation frames instead.
    int ReportedRefreshHz() override { return 0; }

private:
    WebDevice& device_;
    bool vsync_ = true;
};

class WebDevice final : public Device {
public:
    WebDevice() : display_(*this) {}
    ~WebDevice() override { Close(); }

    bool Open(const DeviceSettings& settings) override {
        if (open_ || closed_) return false;
        player_ = settings.player;
        if (!PageOpen(player_.volume, player_.muteWhileInactive ? 1 : 0)) return false;
        fast_ = PageIsFast() != 0;
        rgba_.assign(static_cast<size_t>(ScreenWidth) * ScreenHeight, 0);
        open_ = true;
        return true;
    }

    int Present(const uint32_t* pixels) override {
        if (!open_ || closed_ || pixels == nullptr) return -1;
        // The canvas wants R, G, B, A in memory order; the back buffer holds 0xAARRGGBB words.
        for (size_t i = 0; i < rgba_.size(); ++i) {
            const uint32_t p = pixels[i];
            rgba_[i] = 0xFF000000u | (p & 0x0000FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
        }
        fresh_ = true;
        ++presents_;
        if (fast_) {
            Draw();
            if (presents_ % FastPassesPerYield == 0) PageSleep(0);
        } else {
            pacer_.Flip(display_);
        }
        // What the kit presents now is what the previous pass drew.
        if (PageWantsPause(presents_ - 1)) PagePause(presents_ - 1);
        return 0;
    }

    int Pump(uint8_t keys[256]) override {
        if (!open_ || closed_) return -1;
        if (!PageIsActive()) PageWaitUntilActive();
        uint8_t scancodes[SDL_NUM_SCANCODES] = {};
        PageReadKeys(scancodes, SDL_NUM_SCANCODES);
        uint8_t physical[256] = {};
        for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
            if (scancodes[scancode] != 0)
                if (const uint8_t code = DirectInputCodeFor(scancode)) physical[code] = 1;
        // F11 switches fullscreen in the page; it is no key press for the game.
        physical[FullscreenKeyCode] = 0;
        MapKeyboard(player_.keys, physical, keys);
        int16_t pads[MaxPads * PadFields] = {};
        const int count = PageReadPads(pads, MaxPads);
        for (int i = 0; i < count; ++i) {
            const int16_t* p = pads + i * PadFields;
            PadState pad;
            pad.dpadUp = p[0] != 0;
            pad.dpadDown = p[1] != 0;
            pad.dpadLeft = p[2] != 0;
            pad.dpadRight = p[3] != 0;
            pad.south = p[4] != 0;
            pad.back = p[5] != 0;
            pad.leftX = p[6];
            pad.leftY = p[7];
            MapPad(pad, keys);
        }
        return 0;
    }

    int LoadSound(const uint8_t* wav, size_t size, int copies) override {
        if (!open_ || copies < 1) return -1;
        int id = -1;
        Decode(wav, size, [&](const float* samples, int frames, int channels, int rate) {
            id = PageLoadSound(samples, frames, channels, rate, copies);
        });
        return id;
    }

    int LoadSoundLater(const char* path, int copies) override {
        if (!open_ || closed_ || copies < 1 || path == nullptr) return -1;
        return PageLoadSoundLater(path, copies);
    }

    int ArrivedSound() override { return open_ && !closed_ ? PageArrivedSound() : -1; }

    bool FillSound(int id, const uint8_t* wav, size_t size) override {
        if (!open_ || closed_ || id < 0) return false;
        return Decode(wav, size, [&](const float* samples, int frames, int channels, int rate) {
            PageFillSound(id, samples, frames, channels, rate);
        });
    }

    void PlaySound(int id, bool loop) override {
        if (open_ && !closed_ && id >= 0) PagePlaySound(id, loop ? 1 : 0);
    }
    void StopSound(int id) override {
        if (open_ && !closed_ && id >= 0) PageStopSound(id);
    }

    // Standard error is the browser's console, which players do not open: the page shows it.
    void TellPlayer(const std::string& text) override {
        if (open_ && !closed_) PageTell(text.c_str());
    }

    void Close() override {
        if (!open_) return;
        PageClose();
        open_ = false;
        closed_ = true;
    }

    // Puts the converted frame on the canvas, once however often it is presented.
    void Draw() {
        if (!fresh_) return;
        PageDraw(reinterpret_cast<const uint8_t*>(rgba_.data()));
        fresh_ = false;
    }

private:
    // Hands a WAV file's samples to `use` as 32-bit floats, interleaved, which is what Web Audio
    // takes; SDL converts whatever the file holds, at its own rate. False when the bytes are no
    // WAV it can play.
    template <typename Use>
    static bool Decode(const uint8_t* wav, size_t size, Use use) {
        if (!IsPlayableWav(wav, size)) return false;
        SDL_AudioSpec format{};
        Uint8* samples = nullptr;
        Uint32 length = 0;
        if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(wav, static_cast<int>(size)), 1, &format, &samples, &length))
            return false;
        SDL_AudioCVT convert;
        const int built = SDL_BuildAudioCVT(&convert, format.format, format.channels, format.freq, AUDIO_F32SYS,
                                            format.channels, format.freq);
        bool decoded = false;
        if (built >= 0 && length <= static_cast<Uint32>(INT_MAX / (convert.len_mult > 0 ? convert.len_mult : 1))) {
            std::vector<uint8_t> buffer(static_cast<size_t>(length) * static_cast<size_t>(convert.len_mult));
            std::memcpy(buffer.data(), samples, length);
            convert.buf = buffer.data();
            convert.len = static_cast<int>(length);
            if (built == 0 || SDL_ConvertAudio(&convert) == 0) {
                const int bytes = built == 0 ? static_cast<int>(length) : convert.len_cvt;
                const int frames = bytes / static_cast<int>(sizeof(float)) / format.channels;
                use(reinterpret_cast<const float*>(buffer.data()), frames, format.channels, format.freq);
                decoded = true;
            }
        }
        SDL_FreeWAV(samples);
        return decoded;
    }

    bool open_ = false;
    bool closed_ = false;
    bool fast_ = false;
    bool fresh_ = false;
    int presents_ = 0;
    PlayerSettings player_;
    std::vector<uint32_t> rgba_;
    FramePacer pacer_;
    WebPacedDisplay display_;
};

void WebPacedDisplay::Present() {
    // "Vsync": the browser shows what was drawn at its next animation frame, which comes at the
    // display's rate and not at all while the page is hidden.
    if (vsync_) PageWaitFrame();
    device_.Draw();
}

}  // namespace

std::unique_ptr<Device> MakeSystemDevice() { return std::make_unique<WebDevice>(); }

bool BeginBrowserSave() {
    // Asked first, so that a page without the lock does not wait a turn of the browser's loop.
    if (!PageMergesSaves()) return false;
    PageBeginSave();
    return true;
}

void EndBrowserSave() { PageEndSave(); }

void FlushBrowserStorage() { PageFlush(); }

void ShowBrowserRankingScreen(bool shown) { PageRankingScreen(shown ? 1 : 0); }
