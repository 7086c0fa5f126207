// Checking a recording sent by someone else, in memory: no window, no sound device, no file
// written. What a ranking server runs for every run it is sent; the same play and the same
// checks as --verify. Safe to call from several threads at once: each call has its own game
// and kit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct RecordingLimits {
    uint32_t maxPasses = 108000;  // 30 minutes at 60 passes a second
    double maxSeconds = 10;       // wall time of the whole check
    // Set by the caller (a server shutting down): the check gives up at its next pass.
    const std::atomic<bool>* stop = nullptr;
    // At most this many passes a second (0: as fast as the machine goes), for a server that must
    // leave its cores to other work; the time spent waiting counts against `maxSeconds`.
    uint32_t passesPerSecond = 0;
};

enum class RecordingVerdict {
    Verified,       // every check matched and a run ended in it: `score` is the last run's
    NotARecording,  // not a replay file, or a malformed line (`reason` names it)
    NothingToCheck, // a replay from before recordings checked themselves, or its checks left out
    NewerFormat,    // a replay format this game does not know
    OtherVersion,   // recorded by another version of the game
    TooLong,        // more passes than `maxPasses`
    Unfinished,     // stops without its end line
    NoRun,          // matched every check, but no run ended in it
    Differs,        // `pass` is the first pass found to differ; `reason` says what
    TimedOut,       // ran past `maxSeconds`, or was stopped
};

struct RecordingCheck {
    RecordingVerdict verdict = RecordingVerdict::NotARecording;
    std::string reason;       // one sentence for people, e.g. "pass 1234 differs: the player, objects"
    std::string gameVersion;  // the version the recording names, "" when it names none
    uint32_t pass = 0;        // Differs: the first pass that differs
    uint32_t passes = 0;      // passes played (or, for InspectRecording, the recording's length)
    uint32_t score = 0;       // Verified: the score of the last run that ended in the recording
    uint32_t scorePass = 0;   // Verified: the pass that run ended in
    // Verified: the input events up to `scorePass`, one canonical line each. The same run gives the
    // same text whatever else the file holds (its checks, line ends, what came after), so a hash of
    // it tells a run sent twice.
    std::string runEvents;
};

// Reads the text only (format, versions, length): what a server can answer at once. Verified
// here means only "worth playing".
RecordingCheck InspectRecording(const std::string& text, const RecordingLimits& limits);

// Inspects, then plays the recording headless to its recorded end, checking every check line.
// `homeFolder` holds the game's data/ (its pictures and sounds), as the game's own folder does.
RecordingCheck CheckRecording(const std::string& text, const std::string& homeFolder, const RecordingLimits& limits);

// "verified", "not-a-recording", "nothing-to-check", "newer-format", "other-version", "too-long",
// "unfinished", "no-run", "differs", "timed-out": stable names for files and answers.
const char* RecordingVerdictName(RecordingVerdict verdict);
