#include <cstring>

#include "platform/device.h"
#include "platform/wav_check.h"

namespace {

// Draws nowhere, plays nothing and never waits: the kit's own back buffer is the picture.
class HeadlessDevice final : public Device {
public:
    bool Open(const DeviceSettings&) override { return true; }
    int Present(const uint32_t*) override { return 0; }
    int Pump(uint8_t keys[256]) override {
        std::memset(keys, 0, 256);
        return 0;
    }
    int LoadSound(const uint8_t* wav, size_t size, int) override {
        return IsPlayableWav(wav, size) ? soundCount_++ : -1;
    }
    void PlaySound(int, bool) override {}
    void StopSound(int) override {}
    void Close() override {}

private:
    int soundCount_ = 0;
};

}  // namespace

std::unique_ptr<Device> MakeHeadlessDevice() { return std::make_unique<HeadlessDevice>(); }
