// Replay files: the keyboard, clock and window close of a session, pass by pass.
//
//   # comment            blank lines and lines starting with '#' are ignored
//   1 +ESC               pass number (from 1, never decreasing), then the event:
//   120 +Z               +KEY / -KEY: the key goes down / up; KEY is ESC Z UP DOWN LEFT RIGHT
//   124 -Z                            or a key code 0 to 255
//   130 time 1765800000  from this pass on, the clock reads this value (0 before any time event)
//   900 close            the window is closed during this pass's message processing
//
// The events of pass N take effect before pass N starts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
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

struct Replay {
    std::vector<ReplayEvent> events;  // in file order, passes never decreasing
    size_t next = 0;                  // the first event not yet applied
};

// Parses replay text. On a malformed line returns false with `error` naming the line
// ("replay.txt:3: unknown key 'Q'").
bool ParseReplay(const std::string& text, const std::string& fileName, Replay& replay, std::string& error);
// Reads and parses a file; `error` names the file when it cannot be read.
bool LoadReplay(const std::string& path, Replay& replay, std::string& error);

// Applies the events of `pass` to the kit's scripted input (and ends a close of the last pass).
void ApplyReplayEvents(Replay& replay, uint32_t pass, ScriptedInput& input);

// The name the file format uses for a key code ("Z"), or null for codes without a name.
const char* ReplayKeyName(int code);

// Writes the replay of a live session as it is played.
class ReplayRecorder {
public:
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
