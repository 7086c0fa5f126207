// Replay files: the keyboard, clock and window close of a session, pass by pass.
//
//   # comment            blank lines and lines starting with '#' are ignored
//   1 +ESC               pass number (from 1, never decreasing), then the event:
//   120 +Z               +KEY / -KEY: the key goes down / up; KEY is ESC Z UP DOWN LEFT RIGHT
//   124 -Z                            or a key code 0 to 255
//   130 time 1765800000  from this pass on, the clock reads this value (0 before any time event)
//   900 close            the window is closed during this pass's message processing
//
// The events of pass N take effect before pass N starts. A line holds at most
// MaxReplayLineLength characters (its line break, LF or CR LF, not counted), and a replay at most
// MaxReplayBytes bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct ScriptedInput;
struct InputTaps;

enum class ReplayEventKind { KeyDown, KeyUp, Time, Close };

struct ReplayEvent {
    uint32_t pass = 0;
    ReplayEventKind kind = ReplayEventKind::Close;
    int key = 0;          // KeyDown, KeyUp
    int64_t clock = 0;    // Time
};

// Far longer than any line the game writes or a person types; a longer one means the file is
// not a replay, and refusing it keeps the reader's memory fixed.
constexpr size_t MaxReplayLineLength = 4096;
// Ten hours of play record to a few MB; a replay past this is no recording (an endless pipe, say),
// and refusing it bounds both the wait before the game starts and the copy a pipe is kept in.
constexpr uint64_t MaxReplayBytes = uint64_t{64} << 20;

enum class ReplayLineKind { Nothing, Event, Malformed };
// One line, without its line break. Nothing for blank and comment lines; Malformed with
// `message` saying what is wrong (without file and line) when the line cannot be read.
// `lastPass` is the pass of the previous event (0 before the first).
ReplayLineKind ParseReplayLine(std::string_view line, uint32_t lastPass, ReplayEvent& event, std::string& message);

// A replay held in memory: for tests and tools that make replays as text.
struct Replay {
    std::vector<ReplayEvent> events;  // in file order, passes never decreasing
    size_t next = 0;                  // the first event not yet applied
};

// Parses replay text. On a malformed line returns false with `error` naming the line
// ("replay.txt:3: unknown key 'Q'").
bool ParseReplay(const std::string& text, const std::string& fileName, Replay& replay, std::string& error);

// Applies the events of `pass` to the kit's scripted input (and ends a close of the last pass).
void ApplyReplayEvents(Replay& replay, uint32_t pass, ScriptedInput& input);

// A replay file read as the run goes: one line is held at a time, so a file of any length takes
// the same memory, and nothing is allocated while the game plays.
class ReplayReader {
public:
    ReplayReader() = default;
    ReplayReader(const ReplayReader&) = delete;
    ReplayReader& operator=(const ReplayReader&) = delete;
    ~ReplayReader();

    // Opens the file and checks every line of it, so a broken line stops the program before the
    // game starts. False with `error` naming the file (and the line).
    bool Open(const std::string& path, std::string& error);
    // Applies the events of every pass up to `pass` to the kit's scripted input.
    void Apply(uint32_t pass, ScriptedInput& input);

private:
    // The next event of the file; false at its end (or on a line that stopped making sense
    // since Open checked it, which is reported once).
    bool ReadEvent(ReplayEvent& event, std::string& error);
    // Reads one line into buffer_, without its line break: 1, 0 at the end of the file, -1 with
    // `error` set.
    int ReadLine(std::string& error);

    FILE* file_ = nullptr;
    FILE* copy_ = nullptr;  // while Open checks a pipe: where its lines are kept
    size_t length_ = 0;     // of the line in buffer_
    uint64_t bytesRead_ = 0;
    std::string name_;
    int line_ = 0;
    uint32_t lastPass_ = 0;
    ReplayEvent pending_;
    bool hasPending_ = false;
    bool ended_ = false;
    char buffer_[MaxReplayLineLength + 2] = {};  // a line, its CR, and the LF of its copy
};

// Writes the replay of a live session as it is played.
class ReplayRecorder {
public:
    ReplayRecorder() = default;
    ReplayRecorder(const ReplayRecorder&) = delete;
    ReplayRecorder& operator=(const ReplayRecorder&) = delete;
    ~ReplayRecorder() { Close(); }
    bool Open(const std::string& path, std::string& error);
    // After every pass that started: what the game read from the input during it.
    void RecordPass(uint32_t pass, const InputTaps& taps);
    bool Close();  // false when a write failed

private:
    FILE* file_ = nullptr;
    uint8_t keys_[256] = {};
    int64_t clock_ = 0;
    bool failed_ = false;
};
