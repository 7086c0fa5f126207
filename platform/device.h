// What a backend gives the kit: somewhere to show the back buffer, the window's events, the live
// keyboard and a sound output. The kit itself draws, loads and keeps every table; a device only
// moves finished pixels and samples in and out. SDL types never leave the SDL device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/settings.h"

struct Image;

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

struct DeviceSettings {
    std::string titleUtf8 = "TumbleRun";
    bool windowed = true;
    // Windowed runs refuse to start while another copy holds the lock named after the title.
    bool singleInstance = true;
    // Window scale, fullscreen, volume, key bindings: how the window looks and what presses
    // which key, never what the game does with it. The headless device ignores them.
    PlayerSettings player;
    // Shown in the task bar and the window switcher; none when null or empty.
    const Image* icon = nullptr;
};

class Device {
public:
    virtual ~Device() = default;

    // Opens the window and the sound output. False when the game cannot run here (no display,
    // another copy running); the reason has gone to standard error. A missing sound output is
    // not a failure: sounds are then silent.
    virtual bool Open(const DeviceSettings& settings) = 0;

    // Shows 640 × 480 pixels (0xAARRGGBB, alpha ignored), paced so that successive calls come
    // 1/60 s apart on any display. −1 once the window has been closed.
    virtual int Present(const uint32_t* pixels) = 0;

    // Handles pending window events and fills `keys` with the live keyboard, one byte per
    // DirectInput scan code, 1 held, 0 not. Does not return while the window is inactive or
    // minimised. −1 once the window has been closed.
    virtual int Pump(uint8_t keys[256]) = 0;

    // A WAV file's bytes, decoded and kept with `copies` playback buffers. A device sound id
    // (0 or more), or −1 when the bytes are no WAV the device can play.
    virtual int LoadSound(const uint8_t* wav, size_t size, int copies) = 0;
    // Starts the sound from its beginning on its next buffer in turn (cutting off that buffer's
    // playback); loops without end when `loop` is set.
    virtual void PlaySound(int id, bool loop) = 0;
    // Silences every playback of the sound.
    virtual void StopSound(int id) = 0;

    // A device that fetches some sound files itself, after the start (the page: once its first
    // title frame is up, so that the start waits for nothing the title shows): a device sound id
    // for the file at `path` at once, which PlaySound and StopSound take like any other (what a
    // start before the sound is there sounds like is the device's to say); −1 when the device
    // fetches no such file, and the kit reads it now. The desktop's and the headless device
    // fetch nothing.
    virtual int LoadSoundLater(const char* /*path*/, int /*copies*/) { return -1; }
    // A LoadSoundLater id whose fetch has ended, once each: its file is then at its path, or
    // is not (the fetch failed); −1 when no fetch has ended since the last call.
    virtual int ArrivedSound() { return -1; }
    // The arrived file's bytes for that id, decoded as LoadSound decodes them; false when they
    // are no WAV the device can play (the id then stays silent).
    virtual bool FillSound(int /*id*/, const uint8_t* /*wav*/, size_t /*size*/) { return false; }

    // Shows the player a message the program cannot go without saying (a picture or sound that
    // would not load), where a player looks: a message box, the page. Standard error already
    // has it. Called at most once a run; the headless device, and any device a test makes, show
    // nothing.
    virtual void TellPlayer(const std::string& /*text*/) {}

    // Releases the window, the sound output and the lock. Safe to call twice.
    virtual void Close() = 0;
};

std::unique_ptr<Device> MakeSdlDevice();
// The device a run with a window uses on this system: the SDL window on the desktop
// (sdl_device.cpp), the page's canvas, keyboard and Web Audio in the browser (web_device.cpp).
std::unique_ptr<Device> MakeSystemDevice();
// No window, no audio device, no waiting: for --headless runs and tests.
std::unique_ptr<Device> MakeHeadlessDevice();
