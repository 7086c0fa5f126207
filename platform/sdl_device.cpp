// The window, keyboard and sound output on SDL2 and SDL_mixer. Every SDL type stays in this file.
//
//   Open      lock against a second copy, window, renderer, one streaming texture, mixer
//   Present   upload the back buffer, then let the frame pacer present it in step, enlarged
//             by a whole multiple and centred
//   Pump      drain events (fullscreen keys, gamepads coming and going); while inactive block
//             in SDL_WaitEvent; read the keyboard and the gamepads into one snapshot. Game
//             controllers are looked for at the first pump after a frame was shown: the scan
//             loads udev and walks the input devices, which the first picture need not wait for
//   Sounds    each sound owns `copies` consecutive mixer channels, started in turn
//
// SDL_mixer is loaded when the sound output opens, not linked: it pulls in a codec stack of some
// fifty shared libraries, and loading those took a third of the start-up of runs that play no
// sound at all (headless runs, tests, the archive tool's checks).
#include <SDL.h>
#include <SDL_loadso.h>
#include <SDL_mixer.h>

#ifdef _WIN32
#include "base/windows_strings.h"
#else
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/frame_pacer.h"
#include "platform/image.h"
#include "platform/input_map.h"
#include "platform/instance_lock.h"
#include "platform/key_map.h"
#include "platform/wav_check.h"
#include "platform/window_geometry.h"

#if !defined(TUMBLERUN_MIXER_STATIC) && !defined(TUMBLERUN_MIXER_LIBRARY)
#define TUMBLERUN_MIXER_LIBRARY "libSDL2_mixer-2.0.so.0"
#endif

namespace {

// The SDL_mixer functions the device calls, found in the library at run time.
#define TUMBLERUN_MIXER_FUNCTIONS(X) \
    X(OpenAudioDevice)               \
    X(CloseAudio)                    \
    X(AllocateChannels)              \
    X(MasterVolume)                  \
    X(LoadWAV_RW)                    \
    X(FreeChunk)                     \
    X(PlayChannel)                   \
    X(HaltChannel)                   \
    X(Pause)                         \
    X(Resume)

class MixerLibrary {
public:
#define TUMBLERUN_MIXER_POINTER(name) decltype(&Mix_##name) name = nullptr;
    TUMBLERUN_MIXER_FUNCTIONS(TUMBLERUN_MIXER_POINTER)
#undef TUMBLERUN_MIXER_POINTER

#ifdef TUMBLERUN_MIXER_STATIC
    // Linked into the program (the Windows build is one .exe): nothing to load.
    static constexpr const char* Name = "SDL_mixer";
    bool Load() {
#define TUMBLERUN_MIXER_TAKE(name) name = &Mix_##name;
        TUMBLERUN_MIXER_FUNCTIONS(TUMBLERUN_MIXER_TAKE)
#undef TUMBLERUN_MIXER_TAKE
        return true;
    }
#else
    static constexpr const char* Name = TUMBLERUN_MIXER_LIBRARY;
    // False, with SDL's error set, when the library or one of its functions is missing.
    bool Load() {
        if (handle_ != nullptr) return true;
        handle_ = SDL_LoadObject(TUMBLERUN_MIXER_LIBRARY);
        if (handle_ == nullptr) return false;
        bool complete = true;
#define TUMBLERUN_MIXER_LOOKUP(name)                                                              \
    name = reinterpret_cast<decltype(&Mix_##name)>(SDL_LoadFunction(handle_, "Mix_" #name)); \
    complete = complete && name != nullptr;
        TUMBLERUN_MIXER_FUNCTIONS(TUMBLERUN_MIXER_LOOKUP)
#undef TUMBLERUN_MIXER_LOOKUP
        if (!complete) Unload();
        return complete;
    }

    void Unload() {
        if (handle_ != nullptr) SDL_UnloadObject(handle_);
        handle_ = nullptr;
#define TUMBLERUN_MIXER_CLEAR(name) name = nullptr;
        TUMBLERUN_MIXER_FUNCTIONS(TUMBLERUN_MIXER_CLEAR)
#undef TUMBLERUN_MIXER_CLEAR
    }

private:
    void* handle_ = nullptr;
#endif
};

// SDL_mixer's channel table is one array for all sounds; this bounds what one bad load can ask.
constexpr int MaxChannels = 1024;

// The mixer runs in the format the game's sounds are recorded in (22,050 Hz, mono, 16-bit), so
// loading a sound converts nothing: at 44.1 kHz stereo the 21-second music alone was resampled
// into a buffer four times its size at every start. SDL converts the mixed stream to what the
// output device wants as it plays; a sound in another format is still converted at load.
constexpr int MixFrequency = 22050;
constexpr int MixChannels = 1;
// 512 samples at 22,050 Hz: the same 23 ms per buffer as 1024 at 44.1 kHz.
constexpr int MixBufferSamples = 512;

void Complain(const std::string& line) { std::fprintf(stderr, "tumblerun: %s\n", line.c_str()); }

// Whether the kernel offers a GPU render node (/dev/dri/renderD128 and up). Windows always has
// a Direct3D device, if only Microsoft's software one, which starts fast.
bool HasRenderNode() {
#ifdef _WIN32
    return true;
#else
    for (int node = 128; node < 192; ++node) {
        const std::string path = "/dev/dri/renderD" + std::to_string(node);
        if (access(path.c_str(), F_OK) == 0) return true;
    }
    return false;
#endif
}

#ifdef _WIN32
// A game started by a double-click has no console, so standard error reaches nobody; a message
// box does. It waits for a click, so it is shown only over a real window: never with a dummy or
// offscreen video driver, whatever a smoke test sets.
void ShowMessageBox(SDL_Window* window, const std::string& title, const std::string& text) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (window == nullptr || driver == nullptr || std::strcmp(driver, "windows") != 0) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title.c_str(), Utf8FromWide(WideFromAnsi(text)).c_str(), window);
}
#endif

struct DeviceSound {
    Mix_Chunk* chunk = nullptr;  // null while playing silently
    int firstChannel = 0;
    int copies = 1;
    int next = 0;  // the copy the next start uses
};

class SdlDevice;

// What the pacer drives: this device's renderer and the monotonic clock.
class SdlPacedDisplay : public PacedDisplay {
public:
    explicit SdlPacedDisplay(SdlDevice& device) : device_(device) {}
    double Now() override;
    void Present() override;
    void SleepUntil(double time) override;
    void SetVsync(bool on) override;
    int ReportedRefreshHz() override;

private:
    SdlDevice& device_;
};

class SdlDevice : public Device {
public:
    SdlDevice() : display_(*this) {}
    ~SdlDevice() override { Close(); }

    bool Open(const DeviceSettings& settings) override;
    int Present(const uint32_t* pixels) override;
    int Pump(uint8_t keys[256]) override;
    int LoadSound(const uint8_t* wav, size_t size, int copies) override;
    void PlaySound(int id, bool loop) override;
    void StopSound(int id) override;
    void TellPlayer(const std::string& text) override;
    void Close() override;

private:
    friend class SdlPacedDisplay;

    bool OpenWindow(const DeviceSettings& settings);
    void SetIcon(const Image* icon);
    void OpenAudio();
    void OpenControllers();
    void AddController(int joystickIndex);
    void RemoveController(SDL_JoystickID instance);
    void ReadControllers(uint8_t keys[256]);
    void HandleEvent(const SDL_Event& event);
    void HandleKey(const SDL_KeyboardEvent& key);
    void ToggleFullscreen();
    bool IsActive() const { return focused_ && !minimised_; }
    void ShowTexture();
    const DeviceSound* FindSound(int id) const;

    InstanceLock lock_;
    bool videoStarted_ = false;
    bool audioStarted_ = false;
    bool controllersStarted_ = false;
    bool controllersScanned_ = false;
    bool mixerOpen_ = false;
    SDL_Window* window_ = nullptr;
    std::string title_;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    Uint32 windowId_ = 0;
    bool open_ = false;
    bool closed_ = false;
    // A freshly created window normally has the focus; drivers that never report focus
    // (dummy, offscreen) must not leave Pump blocked for good.
    bool focused_ = true;
    bool minimised_ = false;
    bool framePresented_ = false;
    // Return went down with Alt and switched fullscreen: it is no key press until released.
    bool returnSwallowed_ = false;
    PlayerSettings player_;
    std::vector<SDL_GameController*> controllers_;
    FramePacer pacer_;
    SdlPacedDisplay display_;
    std::vector<DeviceSound> sounds_;
    int channelsUsed_ = 0;
    MixerLibrary mix_;
};

double SdlPacedDisplay::Now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void SdlPacedDisplay::Present() { device_.ShowTexture(); }

void SdlPacedDisplay::SleepUntil(double time) {
    // Sleeps can wake late by a millisecond or more; sleep short of the deadline, then yield
    // the rest so the pass starts on time.
    constexpr double Margin = 0.0015;
    const double now = Now();
    if (time - now > Margin) {
        std::this_thread::sleep_for(std::chrono::duration<double>(time - now - Margin));
    }
    while (Now() < time) std::this_thread::yield();
}

void SdlPacedDisplay::SetVsync(bool on) {
    if (device_.renderer_ != nullptr) SDL_RenderSetVSync(device_.renderer_, on ? 1 : 0);
}

int SdlPacedDisplay::ReportedRefreshHz() {
    if (device_.window_ == nullptr) return 0;
    const int index = SDL_GetWindowDisplayIndex(device_.window_);
    SDL_DisplayMode mode{};
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

void SdlDevice::SetIcon(const Image* icon) {
    if (!icon || icon->width <= 0 || icon->pixels.empty()) return;
    // The icon's words are 0xAARRGGBB, which SDL reads in place; it copies them for the window.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon->pixels.data()), icon->width,
                                                              icon->height, 32, icon->width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
}

bool SdlDevice::OpenWindow(const DeviceSettings& settings) {
    // SDL would ask the compositor to unredirect the window, which makes desktops flicker.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The game takes no text (text input is stopped below), yet on X11 the input method SDL
    // opens parses the locale's whole Compose table first (15 ms of CPU in a measured start).
    // Without the table keys arrive the same; a table the player names in XCOMPOSEFILE is still
    // used.
#ifndef _WIN32
    setenv("XCOMPOSEFILE", "/dev/null", 0);
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Complain(std::string("no display to open the window on (") + SDL_GetError() + ")");
        return false;
    }
    videoStarted_ = true;
    // With no display SDL falls back to drivers that show nothing and never report focus or
    // close: the player could see no game and stop none. Only take them when asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        (requested == nullptr || SDL_strcasestr(requested, driver) == nullptr)) {
        Complain(std::string("no display to open the window on (SDL found only its ") + driver +
                 " driver)");
        return false;
    }

    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    const int scale = FittingWindowScale(settings.player.scale, usable.w, usable.h);
    if (scale != settings.player.scale)
        Complain("a window " + std::to_string(settings.player.scale) + " times as large does not fit the display; using " +
                 std::to_string(scale) + " times");
    // High-density displays then give the renderer their real pixels, and the picture is
    // enlarged by a whole multiple of those instead of being blurred by the desktop.
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
    if (!settings.windowed || settings.player.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow(settings.titleUtf8.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                               SDL_WINDOWPOS_CENTERED_DISPLAY(0), ScreenWidth * scale, ScreenHeight * scale, flags);
    if (window_ == nullptr) {
        Complain(std::string("cannot open the window (") + SDL_GetError() + ")");
        return false;
    }
    windowId_ = SDL_GetWindowID(window_);
    SetIcon(settings.icon);
    // Text input is on by default; with an input method active it swallows the key events.
    SDL_StopTextInput();

    // Without a GPU, OpenGL is Mesa's llvmpipe: starting it costs a quarter of a second or more,
    // and every frame then goes through a texture upload in software. SDL's software renderer on
    // the window's own surface (shared memory on X11) shows the same pixels at once. A GPU is
    // taken to exist when the kernel offers a render node; SDL_RENDER_DRIVER and
    // SDL_FRAMEBUFFER_ACCELERATION in the environment still override the choice.
    if (!HasRenderNode()) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
        Complain(std::string("cannot draw into the window (") + SDL_GetError() + ")");
        return false;
    }
    // Enlarged game pixels stay sharp squares.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 ScreenWidth, ScreenHeight);
    if (texture_ == nullptr) {
        Complain(std::string("cannot draw into the window (") + SDL_GetError() + ")");
        return false;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    return true;
}

void SdlDevice::OpenAudio() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Complain(std::string("no sound output (") + SDL_GetError() + "); playing silently");
        return;
    }
    audioStarted_ = true;
    if (!mix_.Load()) {
        Complain(std::string("no sound output (cannot load ") + MixerLibrary::Name + ": " + SDL_GetError() +
                 "); playing silently");
        return;
    }
    // No changes allowed: SDL converts for the device rather than handing the mixer a format
    // that every sound would have to be converted into at load.
    if (mix_.OpenAudioDevice(MixFrequency, AUDIO_S16SYS, MixChannels, MixBufferSamples, nullptr, 0) != 0) {
        Complain(std::string("no sound output (") + Mix_GetError() + "); playing silently");
        return;
    }
    mixerOpen_ = true;
    mix_.AllocateChannels(0);  // channels come with the sounds
    mix_.MasterVolume(player_.volume * MIX_MAX_VOLUME / 100);
}

void SdlDevice::OpenControllers() {
    controllersScanned_ = true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        Complain(std::string("no gamepads (") + SDL_GetError() + "); the keyboard still works");
        return;
    }
    controllersStarted_ = true;
    // Pads already plugged in are announced by CONTROLLERDEVICEADDED too; AddController skips
    // those opened here.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) AddController(i);
}

void SdlDevice::AddController(int joystickIndex) {
    if (!controllersStarted_ || !SDL_IsGameController(joystickIndex)) return;
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(joystickIndex);
    for (SDL_GameController* pad : controllers_)
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == instance) return;
    SDL_GameController* pad = SDL_GameControllerOpen(joystickIndex);
    if (pad != nullptr) controllers_.push_back(pad);
}

void SdlDevice::RemoveController(SDL_JoystickID instance) {
    for (size_t i = 0; i < controllers_.size(); ++i) {
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controllers_[i])) != instance) continue;
        SDL_GameControllerClose(controllers_[i]);
        controllers_.erase(controllers_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void SdlDevice::ReadControllers(uint8_t keys[256]) {
    for (SDL_GameController* pad : controllers_) {
        auto button = [pad](SDL_GameControllerButton which) { return SDL_GameControllerGetButton(pad, which) != 0; };
        PadState state;
        state.dpadUp = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
        state.dpadDown = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        state.dpadLeft = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
        state.dpadRight = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        state.south = button(SDL_CONTROLLER_BUTTON_A);
        state.back = button(SDL_CONTROLLER_BUTTON_BACK);
        state.leftX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        state.leftY = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
        MapPad(state, keys);
    }
}

void SdlDevice::ToggleFullscreen() {
    // Ask the window, not a flag of our own: window managers switch fullscreen too.
    const bool fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    const Uint32 mode = fullscreen ? 0u : static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (SDL_SetWindowFullscreen(window_, mode) != 0)
        Complain(std::string("cannot switch fullscreen (") + SDL_GetError() + ")");
}

void SdlDevice::HandleKey(const SDL_KeyboardEvent& key) {
    const SDL_Scancode scancode = key.keysym.scancode;
    if (key.type == SDL_KEYUP) {
        if (scancode == SDL_SCANCODE_RETURN) returnSwallowed_ = false;
        return;
    }
    if (key.repeat != 0) return;
    if (scancode == SDL_SCANCODE_F11) {
        ToggleFullscreen();
    } else if (scancode == SDL_SCANCODE_RETURN && (key.keysym.mod & KMOD_ALT) != 0) {
        returnSwallowed_ = true;
        ToggleFullscreen();
    }
}

bool SdlDevice::Open(const DeviceSettings& settings) {
    if (open_ || closed_) return false;
    // Before the window: a second copy must not flash a window of its own.
    if (settings.singleInstance && !lock_.Take(settings.titleUtf8)) return false;
    player_ = settings.player;
    title_ = settings.titleUtf8;
    if (!OpenWindow(settings)) {
        Close();
        return false;
    }
    OpenAudio();
    open_ = true;
    return true;
}

void SdlDevice::ShowTexture() {
    int outputWidth = ScreenWidth, outputHeight = ScreenHeight;
    if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0) {
        outputWidth = ScreenWidth;
        outputHeight = ScreenHeight;
    }
    const PictureRect fit = FitPicture(outputWidth, outputHeight);
    const SDL_Rect target{fit.x, fit.y, fit.width, fit.height};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);  // the borders
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
}

int SdlDevice::Present(const uint32_t* pixels) {
    if (!open_ || closed_ || pixels == nullptr) return -1;
    SDL_UpdateTexture(texture_, nullptr, pixels, ScreenWidth * static_cast<int>(sizeof(uint32_t)));
    framePresented_ = true;
    pacer_.Flip(display_);
    return 0;
}

void SdlDevice::HandleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT: closed_ = true; return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (event.key.windowID == windowId_) HandleKey(event.key);
        return;
    case SDL_CONTROLLERDEVICEADDED: AddController(event.cdevice.which); return;
    case SDL_CONTROLLERDEVICEREMOVED: RemoveController(event.cdevice.which); return;
    default: break;
    }
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != windowId_) return;
    const bool wasActive = IsActive();
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: focused_ = true; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: focused_ = false; break;
    case SDL_WINDOWEVENT_MINIMIZED: minimised_ = true; break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED: minimised_ = false; break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: pacer_.Remeasure(); break;
    case SDL_WINDOWEVENT_EXPOSED:
        // Without a compositor an uncovered window keeps no picture; the game is not drawing
        // while inactive, so show the last frame again.
        if (!IsActive() && framePresented_) ShowTexture();
        break;
    default: break;
    }
    if (wasActive == IsActive()) return;
    // The game stands still while inactive; unless the player wants them running on, so do
    // its sounds.
    const bool pauseSounds = mixerOpen_ && player_.muteWhileInactive;
    if (IsActive()) {
        if (pauseSounds) mix_.Resume(-1);
        SDL_DisableScreenSaver();
    } else {
        if (pauseSounds) mix_.Pause(-1);
        SDL_EnableScreenSaver();
    }
}

int SdlDevice::Pump(uint8_t keys[256]) {
    if (!open_ || closed_) return -1;
    if (framePresented_ && !controllersScanned_) OpenControllers();
    SDL_Event event;
    while (!closed_ && SDL_PollEvent(&event) != 0) HandleEvent(event);
    while (!closed_ && !IsActive()) {
        if (SDL_WaitEvent(&event) == 0) break;  // the event queue broke: better run than hang
        HandleEvent(event);
    }
    if (closed_) return -1;

    uint8_t physical[256] = {};
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    for (int scancode = 0; scancode < count; ++scancode) {
        if (state[scancode] == 0) continue;
        const uint8_t code = DirectInputCodeFor(scancode);
        if (code != 0) physical[code] = 1;
    }
    // The window's own keys are no key presses for the game.
    physical[FullscreenKeyCode] = 0;
    if (returnSwallowed_) physical[ReturnKeyCode] = physical[LeftAltKeyCode] = physical[RightAltKeyCode] = 0;
    MapKeyboard(player_.keys, physical, keys);
    ReadControllers(keys);
    return 0;
}

int SdlDevice::LoadSound(const uint8_t* wav, size_t size, int copies) {
    if (!open_ || copies < 1 || copies > MaxChannels - channelsUsed_) return -1;
    if (!IsPlayableWav(wav, size)) return -1;
    DeviceSound sound;
    sound.copies = copies;
    if (mixerOpen_) {
        // freesrc = 1: SDL_mixer converts into its own buffer and closes the stream.
        sound.chunk = mix_.LoadWAV_RW(SDL_RWFromConstMem(wav, static_cast<int>(size)), 1);
        if (sound.chunk == nullptr) return -1;
        if (mix_.AllocateChannels(channelsUsed_ + copies) != channelsUsed_ + copies) {
            mix_.FreeChunk(sound.chunk);
            return -1;
        }
    }
    sound.firstChannel = channelsUsed_;
    channelsUsed_ += copies;
    sounds_.push_back(sound);
    return static_cast<int>(sounds_.size()) - 1;
}

const DeviceSound* SdlDevice::FindSound(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= sounds_.size()) return nullptr;
    return &sounds_[static_cast<size_t>(id)];
}

void SdlDevice::PlaySound(int id, bool loop) {
    if (closed_ || FindSound(id) == nullptr) return;
    DeviceSound& sound = sounds_[static_cast<size_t>(id)];
    const int channel = sound.firstChannel + sound.next;
    sound.next = (sound.next + 1) % sound.copies;
    if (sound.chunk == nullptr) return;
    // A busy channel is halted first, so the start after the last copy cuts off the oldest.
    mix_.PlayChannel(channel, sound.chunk, loop ? -1 : 0);
}

void SdlDevice::StopSound(int id) {
    const DeviceSound* sound = FindSound(id);
    if (closed_ || sound == nullptr || sound->chunk == nullptr) return;
    for (int i = 0; i < sound->copies; ++i) mix_.HaltChannel(sound->firstChannel + i);
}

// On Linux a player who starts the game from a file manager has no terminal either, but the
// desktop's own message tools differ from one desktop to the next; standard error it is.
void SdlDevice::TellPlayer(const std::string& text) {
#ifdef _WIN32
    if (open_ && !closed_) ShowMessageBox(window_, title_, text);
#else
    (void)text;
#endif
}

void SdlDevice::Close() {
    std::thread audioClosing;
    if (mixerOpen_) {
        mix_.HaltChannel(-1);
        for (DeviceSound& sound : sounds_) {
            if (sound.chunk != nullptr) mix_.FreeChunk(sound.chunk);
            sound.chunk = nullptr;
        }
        // Closing the output waits for SDL's audio thread to finish the buffer it is playing (up
        // to 23 ms): that wait runs beside the closing of the window instead of before it.
        try {
            audioClosing = std::thread([this] { mix_.CloseAudio(); });
        } catch (const std::system_error&) {
            mix_.CloseAudio();
        }
        mixerOpen_ = false;
    }
    for (SDL_GameController* pad : controllers_) SDL_GameControllerClose(pad);
    controllers_.clear();
    if (controllersStarted_) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        controllersStarted_ = false;
    }
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (videoStarted_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        videoStarted_ = false;
    }
    if (audioClosing.joinable()) audioClosing.join();
    // The library stays loaded until the process ends: unloading its codec libraries saves
    // nothing, and whatever their constructors keep would be reported as leaks with no name.
    if (audioStarted_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioStarted_ = false;
    }
    lock_.Release();
    if (open_) closed_ = true;
    open_ = false;
}

}  // namespace

std::unique_ptr<Device> MakeSdlDevice() { return std::make_unique<SdlDevice>(); }
std::unique_ptr<Device> MakeSystemDevice() { return MakeSdlDevice(); }
