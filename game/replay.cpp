#include "game/replay.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "field/field.h"
#include "platform/kit.h"

namespace {

struct NamedKey {
    const char* name;
    int code;
};
// The six keys the game reads; a recording names only these.
constexpr NamedKey NamedKeys[] = {{"ESC", KeyCode::Escape}, {"Z", KeyCode::Z},        {"UP", KeyCode::Up},
                                  {"DOWN", KeyCode::Down},  {"LEFT", KeyCode::Left}, {"RIGHT", KeyCode::Right}};

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

template <typename Number>
bool ParseDecimal(const std::string& text, Number& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;  // no sign, no space
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseKey(const std::string& text, int& code) {
    for (const NamedKey& key : NamedKeys)
        if (text == key.name) {
            code = key.code;
            return true;
        }
    unsigned value = 0;
    if (!ParseDecimal(text, value) || value > 255) return false;
    code = static_cast<int>(value);
    return true;
}

}  // namespace

const char* ReplayKeyName(int code) {
    for (const NamedKey& key : NamedKeys)
        if (key.code == code) return key.name;
    return nullptr;
}

bool ParseReplay(const std::string& text, const std::string& fileName, Replay& replay, std::string& error) {
    replay = Replay{};
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    uint32_t lastPass = 0;
    auto fail = [&](const std::string& message) {
        error = fileName + ":" + std::to_string(lineNumber) + ": " + message;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields = SplitFields(line);
        if (fields.empty() || fields[0][0] == '#') continue;
        ReplayEvent event;
        if (!ParseDecimal(fields[0], event.pass) || event.pass == 0)
            return fail("'" + fields[0] + "' is not a pass number (1 or more)");
        if (event.pass < lastPass)
            return fail("pass " + fields[0] + " comes after pass " + std::to_string(lastPass) +
                        " (pass numbers never decrease)");
        if (fields.size() < 2) return fail("pass " + fields[0] + " has no event");
        const std::string& what = fields[1];
        size_t expected = 2;
        if (what[0] == '+' || what[0] == '-') {
            event.kind = what[0] == '+' ? ReplayEventKind::KeyDown : ReplayEventKind::KeyUp;
            if (!ParseKey(what.substr(1), event.key))
                return fail("unknown key '" + what.substr(1) + "' (ESC, Z, UP, DOWN, LEFT, RIGHT or a code 0 to 255)");
        } else if (what == "time") {
            event.kind = ReplayEventKind::Time;
            expected = 3;
            if (fields.size() < 3) return fail("'time' needs a value");
            if (!ParseDecimal(fields[2], event.clock))
                return fail("'" + fields[2] + "' is not a clock value (a non-negative whole number)");
        } else if (what == "close") {
            event.kind = ReplayEventKind::Close;
        } else {
            return fail("unknown event '" + what + "' (+KEY, -KEY, time T or close)");
        }
        if (fields.size() > expected) return fail("unexpected '" + fields[expected] + "' after the event");
        lastPass = event.pass;
        replay.events.push_back(event);
    }
    return true;
}

bool LoadReplay(const std::string& path, Replay& replay, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot open the replay (" + std::strerror(errno) + ")";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = path + ": cannot read the replay";
        return false;
    }
    return ParseReplay(text.str(), path, replay, error);
}

void ApplyReplayEvents(Replay& replay, uint32_t pass, ScriptedInput& input) {
    input.closeThisPass = false;
    while (replay.next < replay.events.size() && replay.events[replay.next].pass <= pass) {
        const ReplayEvent& event = replay.events[replay.next++];
        switch (event.kind) {
            case ReplayEventKind::KeyDown: input.keys[event.key] = 1; break;
            case ReplayEventKind::KeyUp: input.keys[event.key] = 0; break;
            case ReplayEventKind::Time: input.clock = event.clock; break;
            case ReplayEventKind::Close: input.closeThisPass = true; break;
        }
    }
}

bool ReplayRecorder::Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = path + ": cannot write the recording (" + std::strerror(errno) + ")";
        return false;
    }
    std::fputs("# TumbleRun replay\n", file_);
    return true;
}

void ReplayRecorder::RecordPass(uint32_t pass, const InputTaps& taps) {
    if (!file_) return;
    for (const NamedKey& key : NamedKeys) {
        uint8_t down = taps.keys[key.code] ? 1 : 0;
        if (down == keys_[key.code]) continue;
        keys_[key.code] = down;
        if (std::fprintf(file_, "%u %c%s\n", pass, down ? '+' : '-', key.name) < 0) failed_ = true;
    }
    if (taps.clockRead && taps.clockValue != clock_) {
        clock_ = taps.clockValue;
        if (std::fprintf(file_, "%u time %lld\n", pass, static_cast<long long>(clock_)) < 0) failed_ = true;
    }
    if (taps.closedThisPass && std::fprintf(file_, "%u close\n", pass) < 0) failed_ = true;
}

bool ReplayRecorder::Close() {
    if (!file_) return true;
    bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}
