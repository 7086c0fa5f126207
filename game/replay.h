// Replay files: the keyboard, clock and window close of a session, pass by pass.
//
//   tumblerun-replay 2 tumblerun 0.1.0   the format line: the format's version and the game's
//                                        (only as the first line; files without it are version 1)
//   # comment            blank lines and lines starting with '#' are ignored
//   1 +ESC               pass number (from 1, never decreasing), then the event:
//   120 +Z               +KEY / -KEY: the key goes down / up; KEY is ESC Z UP DOWN LEFT RIGHT
//   124 -Z                            or a key code 0 to 255
//   130 time 1765800000  from this pass on, the clock reads this value (0 before any time event)
//   900 close            the window is closed during this pass's message processing
//
// and what the run must come to, which a recording writes and --verify checks (game/run_digest.h):
//   1 loaded S0 ... S9   the ranking the game started from
//   60 digest ...        the state of the passes up to this one
//   3565 score 3321      a run ended in this pass and put this score into the ranking
//   3716 ranking S0 ... S9, 3716 end frames: the ranking and the reason when the loop ended
//   3565 end run         or: the recording was cut where a run ended in this pass, the game going
//                        on (data/last.replay); the pass runs, its ranking is checked after it
// Each check comes at most once a pass, and nothing follows the end.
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

#include "game/game.h"
#include "game/run_digest.h"

struct ScriptedInput;
struct InputTaps;

enum class ReplayEventKind { KeyDown, KeyUp, Time, Close, Loaded, Digest, Score, Ranking, End };
// What a run is checked against rather than driven by.
inline bool IsCheck(ReplayEventKind kind) { return kind >= ReplayEventKind::Loaded; }

struct ReplayEvent {
    uint32_t pass = 0;
    ReplayEventKind kind = ReplayEventKind::Close;
    int key = 0;                  // KeyDown, KeyUp
    int64_t clock = 0;            // Time
    uint32_t score = 0;           // Score
    RankingTable ranking;         // Loaded, Ranking
    StateDigest digest;           // Digest
    LoopEnd end = LoopEnd::None;  // End (None: the --frames limit, or a run's end)
    bool atRunEnd = false;        // End: "end run", the recording cut at a run's end
};

// The format this game writes: 2 added the format line and the checks.
constexpr uint32_t ReplayFormatVersion = 2;
struct ReplayFormat {
    uint32_t version = 1;     // 1: no format line
    std::string gameVersion;  // of the game that recorded the file; empty for version 1
};
// The format line a recording starts with, with its newline.
std::string ReplayFormatLine();

// Far longer than any line the game writes or a person types; a longer one means the file is
// not a replay, and refusing it keeps the reader's memory fixed.
constexpr size_t MaxReplayLineLength = 4096;
// Ten hours of play record to a few MB; a replay past this is no recording (an endless pipe, say),
// and refusing it bounds both the wait before the game starts and the copy a pipe is kept in.
constexpr uint64_t MaxReplayBytes = uint64_t{64} << 20;

// What reading a replay carries from one line to the next.
struct ReplayLineState {
    int line = 0;                 // lines read so far
    ReplayFormat format;          // from the format line
    uint32_t lastPass = 0;        // of the previous event (0 before the first)
    unsigned checksThisPass = 0;  // the check kinds met in lastPass, a bit each
    bool ended = false;           // the end line was read
};

enum class ReplayLineKind { Nothing, Format, Event, Malformed };
// The next line, without its line break. Nothing for blank and comment lines, Format for the
// format line (now in `state.format`); Malformed with `message` saying what is wrong (without file
// and line) when the line cannot be read.
ReplayLineKind ParseReplayLine(std::string_view line, ReplayLineState& state, ReplayEvent& event, std::string& message);

// A replay held in memory: for tests and tools that make replays as text.
struct Replay {
    ReplayFormat format;
    std::vector<ReplayEvent> events;  // in file order, passes never decreasing
    size_t next = 0;                  // the first event not yet applied
};

// Parses replay text. On a malformed line returns false with `error` naming the line
// ("replay.txt:3: unknown key 'Q'").
bool ParseReplay(const std::string& text, const std::string& fileName, Replay& replay, std::string& error);

// Applies the events of `pass` to the kit's scripted input (and ends a close of the last pass);
// checks are passed over.
void ApplyReplayEvents(Replay& replay, uint32_t pass, ScriptedInput& input);

// A check line as a recording writes it, with its newline.
void AppendCheckLine(std::string& out, const ReplayEvent& check);

// The input lines of a recording: what the game read in a pass that differs from what it read
// before (a key's change, the clock's value, the window's close), appended to `out`.
class RecordingInput {
public:
    void AddPass(uint32_t pass, const InputTaps& taps, std::string& out);

private:
    uint8_t keys_[256] = {};
    int64_t clock_ = 0;
};

// The check lines of a recording, made as the game is played: by the recorder of a session and
// by the autoplay bot, so that both write the same. In a pass, after its input events:
//   1 loaded ...     once the game has read its ranking
//   P digest ...     every DigestInterval passes, and at the end for the passes left
//   P score S        when a run ended in the pass
//   E ranking ...    and E end REASON, when the loop ended in pass E
class RecordingChecks {
public:
    // After pass `pass` has reached its last step: its check lines appended to `out`. True when
    // a run ended in the pass (its score line is among them).
    bool AfterPass(uint32_t pass, const Game& game, const Kit& kit, std::string& out);
    // After the loop ended in pass `pass`.
    void AtEnd(uint32_t pass, LoopEnd end, const Game& game, std::string& out);
    // After AfterPass of a pass a run ended in: the lines that end a recording there (the digest
    // of the passes left, the ranking, "end run"). The recording itself goes on unchanged.
    void AtRunEnd(uint32_t pass, const Game& game, std::string& out) const;

private:
    RunDigest digest_;
    GameState lastState_ = GameState::Loading;
    bool loadedWritten_ = false;
};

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
    // The same for a recording held in memory (one sent to a server, say), which must outlive the
    // reader. `name` starts every message; empty, they name only the line ("line 3: ...").
    bool OpenText(std::string_view text, const std::string& name, std::string& error);
    // Applies the events of every pass up to `pass` to the kit's scripted input, and keeps the
    // checks of `pass` for Checks.
    void Apply(uint32_t pass, ScriptedInput& input);

    // What Open found in the whole file.
    const ReplayFormat& Format() const { return format_; }
    uint32_t CheckCount() const { return checkCount_; }
    bool HasEnd() const { return hasEnd_; }
    uint32_t EndPass() const { return endPass_; }    // with HasEnd
    LoopEnd EndReason() const { return endReason_; }  // with HasEnd
    bool EndsAtRun() const { return endsAtRun_; }     // with HasEnd: "end run"
    uint32_t LastPass() const { return lastPassInFile_; }
    // The checks of the pass last applied, in file order.
    int Checks(const ReplayEvent*& checks) const {
        checks = checks_;
        return checkCountThisPass_;
    }

    // At most one of each kind in a pass.
    static constexpr int MaxChecksInPass = 5;

private:
    // Checks every line, then goes back to the start for the run.
    bool CheckAll(std::string& error);
    // The next byte of the file or the text, or EOF.
    int NextByte() {
        if (file_) return getc(file_);
        return textAt_ < text_.size() ? static_cast<unsigned char>(text_[textAt_++]) : EOF;
    }
    // "NAME:LINE" or "line LINE", to start a message.
    std::string Where(int line) const;

    // The next event of the file; false at its end (or on a line that stopped making sense
    // since Open checked it, which is reported once).
    bool ReadEvent(ReplayEvent& event, std::string& error);
    // Reads one line into buffer_, without its line break: 1, 0 at the end of the file, -1 with
    // `error` set.
    int ReadLine(std::string& error);

    FILE* file_ = nullptr;
    std::string_view text_;  // without a file: the text read
    size_t textAt_ = 0;
    FILE* copy_ = nullptr;  // while Open checks a pipe: where its lines are kept
    size_t length_ = 0;     // of the line in buffer_
    uint64_t bytesRead_ = 0;
    std::string name_;
    ReplayLineState state_;
    ReplayFormat format_;
    uint32_t checkCount_ = 0;
    bool hasEnd_ = false;
    uint32_t endPass_ = 0;
    LoopEnd endReason_ = LoopEnd::None;
    bool endsAtRun_ = false;
    uint32_t lastPassInFile_ = 0;
    ReplayEvent checks_[MaxChecksInPass];
    int checkCountThisPass_ = 0;
    ReplayEvent pending_;
    bool hasPending_ = false;
    bool ended_ = false;
    char buffer_[MaxReplayLineLength + 2] = {};  // a line, its CR, and the LF of its copy
};

// Writes the replay of a live session as it is played, with the checks that let --verify prove it.
class ReplayRecorder {
public:
    ReplayRecorder() = default;
    ReplayRecorder(const ReplayRecorder&) = delete;
    ReplayRecorder& operator=(const ReplayRecorder&) = delete;
    ~ReplayRecorder() { Close(); }
    bool Open(const std::string& path, std::string& error);
    // The same for a recording held in memory (one sent to a server, say), which must outlive the
    // reader. `name` starts every message; empty, they name only the line ("line 3: ...").
    bool OpenText(std::string_view text, const std::string& name, std::string& error);
    // After every pass that started: what the game read from the input during it.
    void RecordPass(uint32_t pass, const InputTaps& taps);
    // After a pass that reached its last step, and after the loop ended in `pass`.
    void RecordState(uint32_t pass, const Game& game, const Kit& kit);
    void RecordEnd(uint32_t pass, LoopEnd end, const Game& game);
    bool Close();  // false when a write failed

private:
    void Write(const std::string& text);

    FILE* file_ = nullptr;
    RecordingInput input_;
    RecordingChecks checks_;
    std::string lines_;  // reused for every pass
    bool failed_ = false;
};
