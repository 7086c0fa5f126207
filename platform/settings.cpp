/*
 * Loading gets the whole text into memory first, either from disk or from the built-in default
 * text when no file exists, and then hands it to one line parser. The parser cuts the text at
 * newlines and passes each line to a reader that writes straight into the caller's settings, or
 * appends a complaint and moves on. Each way of ending as Missing comes before any parsing, so the
 * settings then keep exactly what the caller put in them.
 */
#include "platform/settings.h"

#include "base/decimal.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Carriage return is stripped only at the end, which is what lets files with CRLF line ends parse,
// since lines are cut at the newline alone. The result is a view into the same characters, not a
// copy.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through
// unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Leaves `out` untouched when the word is unknown, so a bad line keeps the earlier value.
bool ParseSwitch(std::string_view value, bool& out) {
    const std::string word = Lower(value);
    if (word == "on" || word == "yes" || word == "true" || word == "1") {
        out = true;
        return true;
    }
    if (word == "off" || word == "no" || word == "false" || word == "0") {
        out = false;
        return true;
    }
    return false;
}

// Holds references to the caller's objects, so it must not outlive the call that made it. The line
// table starts empty for each text parsed.
struct LineReader {
    const std::string& fileName;
    PlayerSettings& settings;
    std::vector<std::string>& complaints;
    std::vector<int> boundOnLine = std::vector<int>(256, 0);  // physical code → line of its binding

    // Gives for example "settings.txt:7: no value after '='; line ignored".
    void Complain(int line, const std::string& why) {
        complaints.push_back(fileName + ":" + std::to_string(line) + ": " + why + "; line ignored");
    }

    // Checks everything before changing anything: a rejected line neither adds a binding nor
    // occupies its key, so a later correct line for the same key is still accepted.
    void ReadBinding(int line, std::string_view keyName, std::string_view value) {
        const uint8_t physical = PhysicalKeyCodeNamed(keyName);
        if (physical == 0) {
            Complain(line, "no key is called '" + std::string(keyName) + "'");
            return;
        }
        if (physical == FullscreenKeyCode) {
            Complain(line, "F11 switches fullscreen and cannot press a game key");
            return;
        }
        const uint8_t game = GameKeyCodeNamed(value);
        if (game == 0) {
            Complain(line, "'" + std::string(value) + "' is no game key (ESC, Z, UP, DOWN, LEFT or RIGHT)");
            return;
        }
        // Lines count from 1, so 0 means not bound yet. Unlike the other settings, the first
        // binding of a physical key wins and a second is refused, even if it names the same game
        // key. Two physical keys may press one game key.
        if (boundOnLine[physical] != 0) {
            Complain(line, std::string(PhysicalKeyName(physical)) + " is already bound on line " +
                               std::to_string(boundOnLine[physical]));
            return;
        }
        boundOnLine[physical] = line;
        settings.keys.extra.push_back(KeyBinding{physical, game});
    }

    void Read(int line, std::string_view text) {
        // Tested before comments are cut off, so a NUL inside a comment is reported too.
        if (text.find('\0') != std::string_view::npos) {
            Complain(line, "a NUL byte is no text");
            return;
        }
        // The comment goes before the search for '=', so "# key W = UP" becomes empty and is
        // skipped silently, and "scale = 2 # big" leaves "scale = 2".
        if (size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        text = Trim(text);
        if (text.empty()) return;
        // The first '=' splits the line; any further one stays in the value.
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            Complain(line, "expected 'name = value'");
            return;
        }
        const std::string_view name = Trim(text.substr(0, equals));
        const std::string_view value = Trim(text.substr(equals + 1));
        if (name.empty()) {
            Complain(line, "no name before '='");
            return;
        }
        if (value.empty()) {
            Complain(line, "no value after '='");
            return;
        }
        const std::string key = Lower(name);
        // A blank must follow "key", so "keyboard" or a bare "key" ends as an unknown setting. The
        // name is already trimmed, so something other than a blank remains after the prefix. It is
        // taken from `name`, not `key`, to keep the player's spelling in a complaint.
        if (key.rfind("key", 0) == 0 && key.size() > 3 && (key[3] == ' ' || key[3] == '\t')) {
            ReadBinding(line, Trim(name.substr(3)), value);
            return;
        }
        if (key == "scale") {
            if (!ParseDecimalInRange(value, 1, MaxWindowScale, settings.scale))
                Complain(line, "scale must be a whole number from 1 to " + std::to_string(MaxWindowScale));
        } else if (key == "fullscreen") {
            if (!ParseSwitch(value, settings.fullscreen)) Complain(line, "fullscreen must be on or off");
        } else if (key == "volume") {
            if (!ParseDecimalInRange(value, 0, 100, settings.volume)) Complain(line, "volume must be a whole number from 0 to 100");
        } else if (key == "mute_while_inactive") {
            if (!ParseSwitch(value, settings.muteWhileInactive))
                Complain(line, "mute_while_inactive must be on or off");
        } else if (key == "default_keys") {
            if (!ParseSwitch(value, settings.keys.defaultKeys)) Complain(line, "default_keys must be on or off");
        } else {
            Complain(line, "unknown setting '" + std::string(name) + "'");
        }
    }
};

}  // namespace

void ParseSettings(std::string_view text, const std::string& fileName, PlayerSettings& settings,
                   std::vector<std::string>& complaints) {
    LineReader reader{fileName, settings, complaints};
    int line = 0;
    // A last line without a newline is still read, because substr with npos takes the rest. A
    // final newline leaves the text empty and adds no extra line.
    while (!text.empty()) {
        ++line;
        const size_t end = text.find('\n');
        reader.Read(line, text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The active lines must agree with the initial values in PlayerSettings, and the scale range
// written here with MaxWindowScale: nothing ties them together. The text is parsed after it is
// written, so each line has to be valid or a comment.
std::string DefaultSettingsText() {
    return "# TumbleRun settings. Lines starting with # are comments; delete the # in front of a\n"
           "# line to use it. A line the game cannot use is reported when it starts and skipped.\n"
           "# Options on the command line (--scale N, --fullscreen, --windowed) win over this file.\n"
           "\n"
           "# Window size in multiples of 640 x 480, 1 to 4. The picture is enlarged without blur.\n"
           "scale = 1\n"
           "\n"
           "# Fill the whole display (the largest whole multiple that fits, black borders).\n"
           "# Alt+Enter or F11 switches while playing.\n"
           "fullscreen = off\n"
           "\n"
           "# Loudness of all sounds, 0 (silent) to 100.\n"
           "volume = 100\n"
           "\n"
           "# While the window is not the active one the game stands still. on: its sounds pause\n"
           "# and resume with it. off: sounds already playing go on meanwhile.\n"
           "mute_while_inactive = on\n"
           "\n"
           "# Keys. The game keys are ESC, Z, UP, DOWN, LEFT and RIGHT. Keys are named by their\n"
           "# place on a US keyboard, whatever is printed on yours: on a French keyboard the key\n"
           "# labelled W is Z and the key labelled Z is W. Names: A to Z, 0 to 9, F1 to F12,\n"
           "# Space, Return, Tab, Backspace, Escape, LeftShift, RightShift, LeftCtrl, RightCtrl,\n"
           "# LeftAlt, RightAlt, Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert,\n"
           "# Delete, Minus, Equals, Comma, Period, Slash, Semicolon, Apostrophe, Grave,\n"
           "# LeftBracket, RightBracket, Backslash, Keypad0 to Keypad9, KeypadEnter, KeypadPlus,\n"
           "# KeypadMinus, KeypadMultiply, KeypadDivide, KeypadPeriod. F11 is kept for fullscreen.\n"
           "#\n"
           "# Each line below adds a key; the game's own keys keep working beside it. Set\n"
           "# default_keys = off to have only the keys listed here.\n"
           "default_keys = on\n"
           "# key Space = Z\n"
           "# key W = UP\n"
           "# key S = DOWN\n"
           "# key A = LEFT\n"
           "# key D = RIGHT\n"
           "\n"
           "# Gamepads need no settings: d-pad or left stick walk and choose, A (the lower face\n"
           "# button) jumps and confirms, Back (Select) quits.\n";
}

SettingsFile LoadSettingsFile(const std::string& path, PlayerSettings& settings,
                              std::vector<std::string>& complaints) {
    // The name is UTF-8 (on Windows a per-user folder may hold any script); a plain string would
    // be read in the ANSI code page there.
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code error;
    // The overload with an error code does not throw. A query that fails for a reason other than
    // absence gives a type that is not regular, so it is turned away below and no file is created.
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        const std::string text = DefaultSettingsText();
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
        // tested afterwards.
        out.close();
        if (!out) {
            std::filesystem::remove(file, error);  // never leave half a file behind
            complaints.push_back(path + ": cannot be created; using the default settings");
            return SettingsFile::Missing;
        }
        ParseSettings(text, path, settings, complaints);
        return SettingsFile::Created;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        complaints.push_back(path + ": not a file; using the default settings");
        return SettingsFile::Missing;
    }
    std::ifstream in(file, std::ios::binary);
    // One byte above the limit is enough to detect a file that is too large without reading it
    // all: 65536 bytes pass, while a longer file fills all 65537.
    std::string text(MaxSettingsFileSize + 1, '\0');
    if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the fail bit as well as the end-of-file bit, so only
    // failure without end of file is an error. A stream that did not open lands here too.
    if (!in && !in.eof()) {
        complaints.push_back(path + ": cannot be read; using the default settings");
        return SettingsFile::Missing;
    }
    // Cuts off the unused NUL padding, which the parser would otherwise report as a bad line. An
    // empty file leaves nothing to parse and still counts as Read.
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MaxSettingsFileSize) {
        complaints.push_back(path + ": larger than " + std::to_string(MaxSettingsFileSize / 1024) +
                             " KiB, too large for a settings file; using the default settings");
        return SettingsFile::Missing;
    }
    ParseSettings(text, path, settings, complaints);
    return SettingsFile::Read;
}
