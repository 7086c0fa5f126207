// Gamepads through the SDL device, with SDL's virtual joystick standing in for a real pad and
// SDL's dummy video driver for the display: no display or sound device is needed.
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/input_map.h"
#include "tests/virtual_pad.h"

namespace {

constexpr uint8_t Esc = 0x01, Z = 0x2C, Up = 0xC8, Left = 0xCB;

class GamepadTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // SDL drops pad input while none of its windows has the keyboard focus, and the dummy
        // driver's window never gets it.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        // The device's single-instance lock, away from a game a developer may be playing.
        lockFolder_ = std::filesystem::temp_directory_path() / ("tumblerun-pad-" + std::to_string(getpid()));
        std::filesystem::create_directories(lockFolder_);
        setenv("XDG_RUNTIME_DIR", lockFolder_.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    }
    void TearDown() override {
        if (device_) device_->Close();
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        std::filesystem::remove_all(lockFolder_);
    }

    // A pad with the standard layout; its joystick handle for setting buttons and axes.
    SDL_Joystick* AttachPad() {
        SDL_Joystick* pad = AttachVirtualPad("test pad");
        EXPECT_NE(pad, nullptr) << SDL_GetError();
        return pad;
    }

    bool OpenDevice() {
        device_ = MakeSdlDevice();
        DeviceSettings settings;
        settings.titleUtf8 = "TumbleRun pad test";
        return device_->Open(settings);
    }

    void Pump() { ASSERT_EQ(device_->Pump(keys_), 0); }
    // Pads are looked for at the first pump after a frame was shown.
    void ShowFrame() {
        static const std::vector<uint32_t> black(640 * 480, 0xFF000000u);
        ASSERT_EQ(device_->Present(black.data()), 0);
    }

    std::filesystem::path lockFolder_;
    std::unique_ptr<Device> device_;
    uint8_t keys_[256] = {};
};

TEST_F(GamepadTest, APadPluggedInBeforeTheStartPressesTheGameKeys) {
    SDL_Joystick* pad = AttachPad();
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(OpenDevice());
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    Pump();
    EXPECT_EQ(keys_[Z], 0) << "before the first frame no pad is read";
    ShowFrame();
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    Pump();
    EXPECT_EQ(keys_[Z], 0);

    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32000);
    Pump();
    EXPECT_EQ(keys_[Z], 1);
    EXPECT_EQ(keys_[Left], 1);
    EXPECT_EQ(keys_[Up], 0);

    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 3000);  // inside the dead zone
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_BACK, 1);
    Pump();
    EXPECT_EQ(keys_[Z], 0);
    EXPECT_EQ(keys_[Left], 0);
    EXPECT_EQ(keys_[Up], 1);
    EXPECT_EQ(keys_[Esc], 1);
    SDL_JoystickClose(pad);
}

TEST_F(GamepadTest, PadsComeAndGoWhileTheGameRuns) {
    ASSERT_TRUE(OpenDevice());
    ShowFrame();
    Pump();
    SDL_Joystick* pad = AttachPad();
    ASSERT_NE(pad, nullptr);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    Pump();
    EXPECT_EQ(keys_[Z], 1) << "a pad plugged in during play works at once";

    SDL_JoystickClose(pad);
    ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
    Pump();
    EXPECT_EQ(keys_[Z], 0) << "a pad pulled out holds no key";

    SDL_Joystick* again = AttachPad();
    ASSERT_NE(again, nullptr);
    SDL_JoystickSetVirtualButton(again, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    Pump();
    EXPECT_EQ(keys_[Left], 1);
    SDL_JoystickClose(again);
}

}  // namespace
