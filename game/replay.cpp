#include "game/replay.h"

#include <cerrno>
#include <cstring>

#include "base/decimal.h"
#include "field/field.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

namespace {

// Up to four fields: three make a line, one more is only there to be named as unexpected.
struct LineFields {
    std::string_view field[4];
    size_t count = 0;
};

LineFields SplitFields(std::string_view line) {
    LineFields fields;
    size_t i = 0;
    while (i < line.size() && fields.count < 4) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.field[fields.count++] = line.substr(start, i - start);
    }
    return fields;
}

bool ParseKey(std::string_view text, int& code) {
    for (const GameKey& key : GameKeys)
        if (text == key.name) {
            code = key.code;
            return true;
        }
    unsigned value = 0;
    if (!ParseDecimal(text, value) || value > 255) return false;
    code = static_cast<int>(value);
    return true;
}

// A field as a message shows it: control bytes would garble the terminal.
std::string Shown(std::string_view field) {
    std::string shown(field.substr(0, 40));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (field.size() > 40) shown += "...";
    return shown;
}

void ApplyEvent(const ReplayEvent& event, ScriptedInput& input) {
    switch (event.kind) {
        case ReplayEventKind::KeyDown: input.keys[event.key] = 1; break;
        case ReplayEventKind::KeyUp: input.keys[event.key] = 0; break;
        case ReplayEventKind::Time: input.clock = event.clock; break;
        case ReplayEventKind::Close: input.closeThisPass = true; break;
    }
}

}  // namespace

ReplayLineKind ParseReplayLine(std::string_view line, uint32_t lastPass, ReplayEvent& event, std::string& message) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineFields fields = SplitFields(line);
    if (fields.count == 0 || fields.field[0][0] == '#') return ReplayLineKind::Nothing;
    auto fail = [&](const std::string& text) {
        message = text;
        return ReplayLineKind::Malformed;
    };
    const std::string_view passText = fields.field[0];
    event = ReplayEvent{};
    if (!ParseDecimal(passText, event.pass) || event.pass == 0)
        return fail("'" + Shown(passText) + "' is not a pass number (1 or more)");
    if (event.pass < lastPass)
        return fail("pass " + Shown(passText) + " comes after pass " + std::to_string(lastPass) +
                    " (pass numbers never decrease)");
    if (fields.count < 2) return fail("pass " + Shown(passText) + " has no event");
    const std::string_view what = fields.field[1];
    size_t expected = 2;
    if (what[0] == '+' || what[0] == '-') {
        event.kind = what[0] == '+' ? ReplayEventKind::KeyDown : ReplayEventKind::KeyUp;
        if (!ParseKey(what.substr(1), event.key))
            return fail("unknown key '" + Shown(what.substr(1)) +
                        "' (ESC, Z, UP, DOWN, LEFT, RIGHT or a code 0 to 255)");
    } else if (what == "time") {
        event.kind = ReplayEventKind::Time;
        expected = 3;
        if (fields.count < 3) return fail("'time' needs a value");
        if (!ParseDecimal(fields.field[2], event.clock))
            return fail("'" + Shown(fields.field[2]) + "' is not a clock value (a non-negative whole number)");
    } else if (what == "close") {
        event.kind = ReplayEventKind::Close;
    } else {
        return fail("unknown event '" + Shown(what) + "' (+KEY, -KEY, time T or close)");
    }
    if (fields.count > expected) return fail("unexpected '" + Shown(fields.field[expected]) + "' after the event");
    return ReplayLineKind::Event;
}

bool ParseReplay(const std::string& text, const std::string& fileName, Replay& replay, std::string& error) {
    replay = Replay{};
    uint32_t lastPass = 0;
    int lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.size() > MaxReplayLineLength && !(line.size() == MaxReplayLineLength + 1 && line.back() == '\r')) {
            error = fileName + ":" + std::to_string(lineNumber) + ": the line is longer than " +
                    std::to_string(MaxReplayLineLength) + " characters";
            return false;
        }
        ReplayEvent event;
        std::string message;
        switch (ParseReplayLine(line, lastPass, event, message)) {
            case ReplayLineKind::Nothing: break;
            case ReplayLineKind::Malformed:
                error = fileName + ":" + std::to_string(lineNumber) + ": " + message;
                return false;
            case ReplayLineKind::Event:
                lastPass = event.pass;
                replay.events.push_back(event);
                break;
        }
    }
    return true;
}

void ApplyReplayEvents(Replay& replay, uint32_t pass, ScriptedInput& input) {
    input.closeThisPass = false;
    while (replay.next < replay.events.size() && replay.events[replay.next].pass <= pass)
        ApplyEvent(replay.events[replay.next++], input);
}

ReplayReader::~ReplayReader() {
    if (file_) std::fclose(file_);
    if (copy_) std::fclose(copy_);
}

bool ReplayReader::Open(const std::string& path, std::string& error) {
    name_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = path + ": cannot open the replay (" + std::strerror(errno) + ")";
        return false;
    }
    // A pipe (--replay <(...)) can be read only once: its lines are kept in a temporary file
    // while they are checked, and the run reads that.
    if (std::fseek(file_, 0, SEEK_SET) != 0) {
        copy_ = std::tmpfile();
        if (!copy_) {
            error = path + ": cannot keep the replay while it is checked (" + std::strerror(errno) + ")";
            return false;
        }
    }
    ReplayEvent event;
    error.clear();
    while (ReadEvent(event, error)) {
    }
    if (copy_) {
        if (std::fflush(copy_) != 0 && error.empty())
            error = path + ": cannot keep the replay while it is checked (" + std::strerror(errno) + ")";
        std::fclose(file_);
        file_ = copy_;
        copy_ = nullptr;
    }
    if (!error.empty()) return false;
    std::rewind(file_);
    line_ = 0;
    bytesRead_ = 0;
    lastPass_ = 0;
    hasPending_ = false;
    ended_ = false;
    return true;
}

int ReplayReader::ReadLine(std::string& error) {
    auto tooLong = [&] {
        error = name_ + ":" + std::to_string(line_ + 1) + ": the line is longer than " +
                std::to_string(MaxReplayLineLength) + " characters";
        return -1;
    };
    size_t length = 0;
    int c;
    while ((c = getc(file_)) != EOF) {
        if (++bytesRead_ > MaxReplayBytes) {
            error = name_ + ": the replay is longer than " + std::to_string(MaxReplayBytes >> 20) +
                    " MiB, more than any recording holds; it is not read further";
            return -1;
        }
        if (c == '\n') break;
        // One byte more than a line holds: the CR of a CR LF.
        if (length == MaxReplayLineLength + 1) return tooLong();
        buffer_[length++] = static_cast<char>(c);
    }
    if (length == MaxReplayLineLength + 1 && buffer_[MaxReplayLineLength] != '\r') return tooLong();
    if (c == EOF && std::ferror(file_)) {
        error = name_ + ": cannot read the replay (" + std::strerror(errno) + ")";
        return -1;
    }
    if (c == EOF && length == 0) return 0;
    ++line_;
    length_ = length;
    if (copy_) {
        buffer_[length] = '\n';
        if (std::fwrite(buffer_, 1, length + 1, copy_) != length + 1) {
            error = name_ + ": cannot keep the replay while it is checked (" + std::strerror(errno) + ")";
            return -1;
        }
    }
    return 1;
}

bool ReplayReader::ReadEvent(ReplayEvent& event, std::string& error) {
    for (;;) {
        int got = ReadLine(error);
        if (got <= 0) return false;
        std::string message;
        switch (ParseReplayLine(std::string_view(buffer_, length_), lastPass_, event, message)) {
            case ReplayLineKind::Nothing: break;
            case ReplayLineKind::Malformed:
                error = name_ + ":" + std::to_string(line_) + ": " + message;
                return false;
            case ReplayLineKind::Event: lastPass_ = event.pass; return true;
        }
    }
}

void ReplayReader::Apply(uint32_t pass, ScriptedInput& input) {
    input.closeThisPass = false;
    while (!ended_) {
        if (!hasPending_) {
            std::string error;
            if (!ReadEvent(pending_, error)) {
                // Open read the whole file; a line that breaks now was changed under the run.
                if (!error.empty()) std::fprintf(stderr, "tumblerun: %s; the replay stops here\n", error.c_str());
                ended_ = true;
                break;
            }
            hasPending_ = true;
        }
        if (pending_.pass > pass) break;
        ApplyEvent(pending_, input);
        hasPending_ = false;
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
    for (const GameKey& key : GameKeys) {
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
