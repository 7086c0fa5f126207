// The settings file's text through ParseSettings. Whatever the text, the settings stay within
// what the window and the sound can take (scale 1 to 4, volume 0 to 100, each key bound once,
// only to a game key, never F11); every complaint names the file and a line the text has; and the
// settings written back as a settings file read again, without a complaint, to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

const char* GameKeyName(uint8_t code) {
    for (const GameKey& key : GameKeys)
        if (key.code == code) return key.name;
    return nullptr;
}

std::string WriteBack(const PlayerSettings& settings) {
    auto onOff = [](bool on) { return on ? "on" : "off"; };
    std::string text = "scale = " + std::to_string(settings.scale) + "\n";
    text += std::string("fullscreen = ") + onOff(settings.fullscreen) + "\n";
    text += "volume = " + std::to_string(settings.volume) + "  # percent\n";
    text += std::string("mute_while_inactive = ") + onOff(settings.muteWhileInactive) + "\n";
    text += std::string("default_keys = ") + onOff(settings.keys.defaultKeys) + "\n";
    for (const KeyBinding& binding : settings.keys.extra)
        text += std::string("key ") + PhysicalKeyName(binding.physicalCode) + " = " + GameKeyName(binding.gameCode) + "\n";
    return text;
}

bool Same(const PlayerSettings& a, const PlayerSettings& b) {
    if (a.scale != b.scale || a.fullscreen != b.fullscreen || a.volume != b.volume ||
        a.muteWhileInactive != b.muteWhileInactive || a.keys.defaultKeys != b.keys.defaultKeys ||
        a.keys.extra.size() != b.keys.extra.size())
        return false;
    for (size_t i = 0; i < a.keys.extra.size(); ++i)
        if (a.keys.extra[i].physicalCode != b.keys.extra[i].physicalCode ||
            a.keys.extra[i].gameCode != b.keys.extra[i].gameCode)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string fileName = "tumblerun.ini";
    PlayerSettings settings;
    std::vector<std::string> complaints;
    ParseSettings(text, fileName, settings, complaints);

    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    for (const std::string& complaint : complaints) {
        // "tumblerun.ini:LINE: why"
        if (complaint.rfind(fileName + ":", 0) != 0) abort();
        size_t at = fileName.size() + 1;
        uint64_t line = 0;
        size_t digits = 0;
        while (at < complaint.size() && complaint[at] >= '0' && complaint[at] <= '9' && digits < 20) {
            line = line * 10 + static_cast<uint64_t>(complaint[at++] - '0');
            ++digits;
        }
        if (digits == 0 || line < 1 || line > lines || complaint.compare(at, 2, ": ") != 0) abort();
    }
    if (settings.scale < 1 || settings.scale > MaxWindowScale || settings.volume < 0 || settings.volume > 100) abort();
    bool bound[256] = {};
    for (const KeyBinding& binding : settings.keys.extra) {
        if (binding.physicalCode == 0 || binding.physicalCode == FullscreenKeyCode || bound[binding.physicalCode]) abort();
        if (PhysicalKeyName(binding.physicalCode) == nullptr || GameKeyName(binding.gameCode) == nullptr) abort();
        bound[binding.physicalCode] = true;
    }

    PlayerSettings again;
    std::vector<std::string> none;
    ParseSettings(WriteBack(settings), fileName, again, none);
    if (!none.empty() || !Same(again, settings)) abort();
    return 0;
}
