// The player's settings: a small text file in the game folder, one `name = value` a line.
//
//   # comment                     blank lines and lines starting with # are ignored;
//   scale = 2                     a # after a value starts a comment too
//   fullscreen = off
//   volume = 80
//   mute_while_inactive = on
//   default_keys = on
//   key Space = Z                 a physical key (its US-layout label) presses a game key
//
// Names, key names and on/off values are read without regard to case. A setting given twice
// takes the later line. A line that cannot be used is reported with the file name and line
// number and skipped; the rest of the file still counts. Nothing in the file changes a rule of
// the game: it only decides how the window looks, how loud it is and which keys press what.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/input_map.h"

constexpr int MaxWindowScale = 4;
constexpr size_t MaxSettingsFileSize = 64 * 1024;

struct PlayerSettings {
    int scale = 1;            // window size in multiples of 640 × 480
    bool fullscreen = false;  // fill the display (largest whole multiple, black borders)
    int volume = 100;         // master volume, percent
    // The sounds pause while the window is inactive and the game stands still; off lets the
    // sounds already playing run on meanwhile.
    bool muteWhileInactive = true;
    KeyBindings keys;
};

// Reads settings text into `settings` (which keeps its values for everything the text does not
// set). Every line that is skipped adds one message "FILE:LINE: why" to `complaints`.
void ParseSettings(std::string_view text, const std::string& fileName, PlayerSettings& settings,
                   std::vector<std::string>& complaints);

// The file written on first start: every setting at its default, each explained.
std::string DefaultSettingsText();

enum class SettingsFile { Read, Created, Missing };
// Reads `path` into `settings`; when there is no such file, writes DefaultSettingsText() there
// first (Created) or, when it cannot, leaves the defaults (Missing, with a complaint). A file
// that exists but cannot be read, or is too large to be a settings file, is reported and
// ignored. Never fails the game.
SettingsFile LoadSettingsFile(const std::string& path, PlayerSettings& settings,
                              std::vector<std::string>& complaints);
