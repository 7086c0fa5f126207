/*
 * Judges a recording held in memory by playing it again and comparing. InspectRecording settles
 * whatever the text alone can decide; CheckRecording calls it first, then reads the text a second
 * time, plays it in a headless kit and turns the outcome into one verdict. During play a
 * PassWatcher enforces the limits before each pass and notes the score and input of a run that
 * ends, while the RunVerifier does the comparing. The order of the tests matters in both
 * functions, as the first one that applies decides the verdict.
 */
#include "game/run_check.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "game/game.h"
#include "game/play_loop.h"
#include "game/replay.h"
#include "game/verify.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

namespace {

// What the file says is shown in ASCII: a reason quotes the file, which may hold any bytes, and a
// server puts reasons into JSON, which takes only valid UTF-8.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return text;
}

// Takes the check by value, so whatever the caller has filled in (passes, score, differing pass)
// goes out with the verdict. The version is cleaned only here; comparisons with it before this
// call see the bytes as the file has them.
RecordingCheck Verdict(RecordingCheck check, RecordingVerdict verdict, const std::string& reason) {
    check.verdict = verdict;
    check.reason = Printable(reason);
    check.gameVersion = Printable(check.gameVersion);
    return check;
}

// The run's own input, as the game read it pass by pass (the recorder's rule: a key's change, a
// clock value the game read that differs from the last one, the window's close), however the
// file spelt it: key codes or names, repeated or unread events, line ends, comments, checks.
class InputLines {
public:
    InputLines() { text_.reserve(64 * 1024); }
    void Add(uint32_t pass, const InputTaps& taps) {
        // Most passes change no key, and this one comparison spares them the loop over 256 codes.
        // keys_ holds only 0 and 1, hence the conversion of each key below before it is compared.
        if (std::memcmp(taps.keys, keys_, sizeof keys_) != 0) {
            for (int code = 0; code < 256; ++code) {
                uint8_t down = taps.keys[code] ? 1 : 0;
                if (down == keys_[code]) continue;
                keys_[code] = down;
                Line(pass, down ? "+" : "-");
                const char* name = nullptr;
                // A code found in GameKeys is written by its name, any other as its number: "120
                // +Z", but "120 +200" if 200 has no name there.
                for (const GameKey& key : GameKeys)
                    if (key.code == code) name = key.name;
                text_ += name ? std::string(name) : std::to_string(code);
                text_ += '\n';
            }
        }
        // clock_ starts at 0, the value a replay has before any time event, so a first reading of
        // 0 adds no line.
        if (taps.clockRead && taps.clockValue != clock_) {
            clock_ = taps.clockValue;
            Line(pass, "time ");
            text_ += std::to_string(clock_) + "\n";
        }
        if (taps.closedThisPass) {
            Line(pass, "close\n");
        }
    }
    const std::string& Text() const { return text_; }

private:
    void Line(uint32_t pass, const char* what) {
        text_ += std::to_string(pass);
        text_ += ' ';
        text_ += what;
    }
    std::string text_;
    uint8_t keys_[256] = {};
    int64_t clock_ = 0;
};

// Watches a check as it plays: its limits, the runs that end and the input.
class CheckWatcher final : public PassWatcher {
public:
    // Keeps a reference to the limits, which must outlive the watcher. The time limit and the pace
    // both count from this construction.
    explicit CheckWatcher(const RecordingLimits& limits) : limits_(limits), start_(std::chrono::steady_clock::now()) {}

    bool Starting(uint32_t pass) override {
        if (limits_.stop && limits_.stop->load(std::memory_order_relaxed)) {
            stoppedBy_ = "the check was stopped";
            return false;
        }
        // The limit itself is still played: with maxPasses 1000, pass 1000 starts and 1001 is
        // refused. This sets a flag instead of stoppedBy_ because it leads to a different verdict.
        if (pass > limits_.maxPasses) {
            tooLong_ = true;
            return false;
        }
        // A pace of 0 means full speed. KeepPace looks at the time limit only while it waits, so a
        // check lagging behind its pace relies on the test below.
        if (limits_.passesPerSecond > 0 && !KeepPace(pass)) return false;
        // A pass takes microseconds; the clock is read every 64 of them.
        if (pass % 64 == 0 && std::chrono::steady_clock::now() - start_ > std::chrono::duration<double>(limits_.maxSeconds)) {
            stoppedBy_ = "the check ran past its " + FormatSeconds(limits_.maxSeconds);
            return false;
        }
        return true;
    }

    // Waits until this pass's time has come at the pace asked for, in short steps so that a stop
    // or the time limit still ends the check at once. False when one of them did.
    bool KeepPace(uint32_t pass) {
        using Clock = std::chrono::steady_clock;
        // Pass 1 is due at once; at 60 passes a second, pass 61 is due one second after the start.
        // Counting from start_ and not from the previous pass keeps oversleeping from adding up:
        // late passes run without a wait until they have caught up.
        const Clock::time_point due =
            start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         static_cast<double>(pass - 1) / static_cast<double>(limits_.passesPerSecond)));
        const Clock::time_point limit =
            start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.maxSeconds));
        for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
            if (limits_.stop && limits_.stop->load(std::memory_order_relaxed)) {
                stoppedBy_ = "the check was stopped";
                return false;
            }
            if (now >= limit) {
                stoppedBy_ = "the check ran past its " + FormatSeconds(limits_.maxSeconds);
                return false;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(10)));
        }
        return true;
    }
    void Ran(uint32_t pass, const Game&, const Kit& kit) override { input_.Add(pass, Taps(kit)); }
    void Finished(uint32_t pass, const Game& game, const Kit&) override {
        // Only the step from Playing to GameOver counts, so staying in GameOver does not count
        // again. A later run overwrites these fields, which leaves the last run that ended.
        if (lastState_ == GameState::Playing && game.state == GameState::GameOver) {
            score_ = game.lastRunScore;
            scorePass_ = pass;
            // An offset is enough, since the text is only ever appended to. It takes in this
            // pass's own input only if Ran is called before Finished.
            eventsAtScore_ = input_.Text().size();
            ranRuns_ = true;
        }
        lastState_ = game.state;
    }

    // std::to_string gives six decimals: 600 becomes "600.000000", then "600.", then "600"; 0.5
    // becomes "0.5". The point stops the trimming before it reaches the zeros of a whole number.
    static std::string FormatSeconds(double seconds) {
        std::string text = std::to_string(seconds);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text + (text == "1" ? " second" : " seconds");
    }

    std::string stoppedBy_;
    bool tooLong_ = false;
    bool ranRuns_ = false;
    uint32_t score_ = 0;
    uint32_t scorePass_ = 0;
    size_t eventsAtScore_ = 0;
    InputLines input_;

private:
    const RecordingLimits& limits_;
    std::chrono::steady_clock::time_point start_;
    GameState lastState_ = GameState::Loading;
};

}  // namespace

// Verified from here means only that nothing speaks against playing the recording; no pass has run
// yet.
RecordingCheck InspectRecording(const std::string& text, const RecordingLimits& limits) {
    RecordingCheck check;
    ReplayReader replay;
    std::string error;
    const bool read = replay.OpenText(text, "", error);
    check.gameVersion = replay.Format().gameVersion;
    // A text that fails to read but announces a format above ReplayFormatVersion is reported as
    // newer, not as something other than a recording.
    if (!read)
        return Verdict(check,
                       replay.Format().version > ReplayFormatVersion ? RecordingVerdict::NewerFormat
                                                                     : RecordingVerdict::NotARecording,
                       error);
    // Empty text or bare comments read without error as version 1 with last pass 0. This has to
    // come before the count of checks, which would call them NothingToCheck.
    if (replay.Format().version < 2 && replay.LastPass() == 0)
        return Verdict(check, RecordingVerdict::NotARecording, "it holds no replay line");
    if (replay.CheckCount() == 0)
        return Verdict(check, RecordingVerdict::NothingToCheck,
                       replay.Format().version < 2
                           ? "a replay from before recordings checked themselves: it has nothing to check against"
                           : "its checks were left out: it has nothing to check against");
    if (check.gameVersion != GameVersion)
        return Verdict(check, RecordingVerdict::OtherVersion,
                       "recorded by tumblerun " + (check.gameVersion.empty() ? std::string("of unknown version") : check.gameVersion) +
                           "; this is tumblerun " + GameVersion);
    check.passes = RecordedPasses(replay);
    if (check.passes > limits.maxPasses)
        return Verdict(check, RecordingVerdict::TooLong,
                       "it is " + std::to_string(check.passes) + " passes long, more than the " +
                           std::to_string(limits.maxPasses) + " taken");
    return Verdict(check, RecordingVerdict::Verified, "");
}

RecordingCheck CheckRecording(const std::string& text, const std::string& homeFolder, const RecordingLimits& limits) {
    RecordingCheck check = InspectRecording(text, limits);
    if (check.verdict != RecordingVerdict::Verified) return check;
    const uint32_t length = check.passes;
    // From here on passes counts what was really played, not the length the file claims.
    check.passes = 0;

    ReplayReader replay;
    std::string error;
    if (!replay.OpenText(text, "", error)) return Verdict(check, RecordingVerdict::NotARecording, error);
    KitOptions kitOptions;
    kitOptions.headless = true;
    kitOptions.folder = homeFolder;
    kitOptions.paint = false;  // the checks read what was drawn, not the pixels
    // Both are large; a server's threads have small stacks.
    auto kit = std::make_unique<Kit>(kitOptions);
    auto game = std::make_unique<Game>();
    game->rankingGiven = true;  // the recording's own ranking: no score file is read or written
    Scripted(*kit).active = true;
    SetUpKit(*kit);

    RunVerifier verifier;
    CheckWatcher watcher(limits);
    PlayInput input;
    // The loop gets the recorded length as its limit, so a recording without an end line stops
    // too.
    input.frames = length;
    input.replay = &replay;
    input.verifier = &verifier;
    const PlayedLoop played = PlayPasses(*game, *kit, input, watcher);
    // Done before any verdict, so the returns below need no cleanup of their own.
    ShutDown(*game, *kit);

    const VerifyReport& report = verifier.Report();
    // The pass that was refused did not run: stopped at pass 501, the count is 500.
    check.passes = played.pass - 1;
    // Starting refuses this case as well but leaves stoppedBy_ empty, so it is tested ahead of the
    // general stop.
    if (watcher.tooLong_)
        return Verdict(check, RecordingVerdict::TooLong,
                       "it runs past the " + std::to_string(limits.maxPasses) + " passes taken");
    if (played.stopped)
        return Verdict(check, RecordingVerdict::TimedOut,
                       watcher.stoppedBy_ + " after " + std::to_string(check.passes) + " of " +
                           std::to_string(length) + " passes");
    // A difference outranks a missing end or a missing run.
    if (report.differs) {
        check.pass = report.pass;
        return Verdict(check, RecordingVerdict::Differs, "pass " + std::to_string(report.pass) + " differs: " + report.what);
    }
    check.passes = report.passes;
    if (!replay.HasEnd())
        return Verdict(check, RecordingVerdict::Unfinished,
                       "the recording stops at pass " + std::to_string(replay.LastPass()) +
                           " without its end; up to there it matches");
    if (!watcher.ranRuns_) return Verdict(check, RecordingVerdict::NoRun, "it matches, but no run ended in it");
    // The score comes from the game just played, not from the file's score line.
    check.score = watcher.score_;
    check.scorePass = watcher.scorePass_;
    // Input after the run's end is dropped, so a recording cut there and one that went on without
    // ending another run give the same text.
    check.runEvents = watcher.input_.Text().substr(0, watcher.eventsAtScore_);
    return Verdict(check, RecordingVerdict::Verified, "");
}

const char* RecordingVerdictName(RecordingVerdict verdict) {
    switch (verdict) {
        case RecordingVerdict::Verified: return "verified";
        case RecordingVerdict::NotARecording: return "not-a-recording";
        case RecordingVerdict::NothingToCheck: return "nothing-to-check";
        case RecordingVerdict::NewerFormat: return "newer-format";
        case RecordingVerdict::OtherVersion: return "other-version";
        case RecordingVerdict::TooLong: return "too-long";
        case RecordingVerdict::Unfinished: return "unfinished";
        case RecordingVerdict::NoRun: return "no-run";
        case RecordingVerdict::Differs: return "differs";
        case RecordingVerdict::TimedOut: return "timed-out";
    }
    // Reached only by a value that is none of the enumerators above.
    return "unknown";
}
