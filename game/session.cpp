#include "game/session.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <algorithm>
#include <iterator>

#include "base/decimal.h"
#include "game/game.h"
#include "game/home_folder.h"
#include "game/last_run.h"
#include "game/play_loop.h"
#include "game/ranking_keep.h"
#include "game/replay.h"
#include "game/small_file.h"
#include "game/submit.h"
#include "game/trace.h"
#include "game/verify.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

namespace {

// Refuses 0, which frees 0 in Options::frames and Options::scale to mean that the option was not
// given.
bool ParsePassNumber(const std::string& text, uint32_t& value) {
    return ParseDecimalInRange<uint32_t>(text, 1, UINT32_MAX, value);
}

// Every file the run writes must differ from the replay it reads and from each other: a
// recording over the replay being played would destroy it before its first line is read.
bool CheckOutputFiles(const Options& options, std::string& error) {
    struct Named {
        std::string option;
        const std::string& path;
    };
    std::vector<Named> files;
    // A recording being verified is played as a replay is.
    if (!options.replayPath.empty())
        files.push_back({options.verifyPath.empty() ? "--replay" : "--verify", options.replayPath});
    if (!options.recordPath.empty()) files.push_back({"--record", options.recordPath});
    if (!options.tracePath.empty() && options.tracePath != "-") files.push_back({"--trace", options.tracePath});
    for (const Screenshot& shot : options.screenshots) files.push_back({"--screenshot", shot.path});
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j) {
            // Two screenshots into one file only waste a picture; nothing is lost.
            if (files[i].option == "--screenshot" && files[j].option == "--screenshot") continue;
            if (!IsSameFile(CommandLineNameInUtf8(files[i].path), CommandLineNameInUtf8(files[j].path))) continue;
            error = files[j].option + " " + files[j].path + " would overwrite " + files[i].option + " " +
                    files[i].path + ": they are the same file";
            return false;
        }
    return true;
}


}  // namespace

const char* UsageText() {
    return "Usage: tumblerun [OPTION]...\n"
           "A little platform game: jump across the platforms, dodge the bombs.\n"
           "Keys: arrows to walk and choose, Z to jump and confirm, Escape to quit.\n"
           "\n"
           "  --headless            no window and no sound; needs --frames\n"
           "  --frames N            stop after N frames (the ranking is saved as usual)\n"
           "  --replay FILE         take keys, clock and window close from a replay file\n"
           "  --record FILE         record this session as a replay that checks itself: the\n"
           "                        format and game versions, a digest of the state every 60\n"
           "                        frames, the scores and the final ranking\n"
           "  --verify FILE         play a recording headless to its end and check every digest,\n"
           "                        score and the ranking: exit 0 when all match, 1 at the first\n"
           "                        difference (named), 3 when the file holds nothing to check\n"
           "  --trace FILE          write one JSON line per frame ('-': standard output)\n"
           "  --screenshot N:FILE   save what frame N drew as a PNG (may be repeated)\n"
           "  --scale N             window 1 to 4 times 640 x 480 (default: tumblerun.ini, else 1)\n"
           "  --fullscreen          fill the display; Alt+Enter or F11 switches while playing\n"
           "  --windowed            play in a window even if tumblerun.ini says fullscreen\n"
           "  --submit URL --name NAME [FILE]\n"
           "                        send a recording (default: data/last.replay, the last run\n"
           "                        played) to a ranking server, which plays it itself; prints\n"
           "                        its verdict and place. Nothing is sent without it\n"
           "  --help                show this help\n"
           "  --version             show the version\n";
}

const char* VersionText() {
    static const std::string text = std::string("tumblerun ") + GameVersion + "\n";
    return text.c_str();
}

bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& error) {
    options = Options{};
    bool submitting = false, named = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool hasValue = false;
        if (size_t equals = option.find('='); option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
            hasValue = true;
        }
        auto takeValue = [&](const char* what) {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                error = option + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (option == "--headless" || option == "--help" || option == "--version" || option == "--fullscreen" ||
            option == "--windowed") {
            if (hasValue) {
                error = option + " takes no value";
                return false;
            }
            if (option == "--headless") options.headless = true;
            if (option == "--fullscreen") options.fullscreen = 1;
            if (option == "--windowed") options.fullscreen = 0;
            if (option == "--help") options.help = true;
            if (option == "--version") options.version = true;
        } else if (option == "--frames") {
            if (!takeValue("a number of frames")) return false;
            if (!ParsePassNumber(value, options.frames)) {
                error = "--frames: '" + value + "' is not a number of frames (1 or more)";
                return false;
            }
        } else if (option == "--scale") {
            if (!takeValue("a window scale")) return false;
            uint32_t scale = 0;
            if (!ParsePassNumber(value, scale) || scale > MaxWindowScale) {
                error = "--scale: '" + value + "' is not a window scale (1 to " + std::to_string(MaxWindowScale) + ")";
                return false;
            }
            options.scale = static_cast<int>(scale);
        } else if (option == "--replay" || option == "--record" || option == "--trace" || option == "--verify") {
            if (!takeValue("a file name")) return false;
            if (value.empty()) {
                error = option + " needs a file name";
                return false;
            }
            (option == "--replay"   ? options.replayPath
             : option == "--record" ? options.recordPath
             : option == "--trace"  ? options.tracePath
                                    : options.verifyPath) = value;
        } else if (option == "--screenshot") {
            if (!takeValue("N:FILE")) return false;
            size_t colon = value.find(':');
            Screenshot shot;
            if (colon == std::string::npos || !ParsePassNumber(value.substr(0, colon), shot.pass) ||
                colon + 1 == value.size()) {
                error = "--screenshot: '" + value + "' is not N:FILE (a frame number from 1, a colon, a file name)";
                return false;
            }
            shot.path = value.substr(colon + 1);
            options.screenshots.push_back(shot);
        } else if (option == "--submit" || option == "--name") {
            const bool isSubmit = option == "--submit";
            if (!takeValue(isSubmit ? "the ranking server's address (http://... or https://...)" : "a player name"))
                return false;
            (isSubmit ? options.submitUrl : options.submitName) = value;
            (isSubmit ? submitting : named) = true;
        } else if (submitting && options.submitReplay.empty() && !option.empty() && option[0] != '-') {
            options.submitReplay = option;  // the recording to send
        } else {
            error = "unknown option '" + std::string(argv[i]) + "' (see --help)";
            return false;
        }
    }
    if (options.help || options.version) return true;
    if (submitting) {
        // Sending plays nothing: what a run would take has no meaning here.
        const char* clash = options.headless                  ? "--headless"
                            : options.frames != 0             ? "--frames"
                            : !options.replayPath.empty()     ? "--replay"
                            : !options.recordPath.empty()     ? "--record"
                            : !options.tracePath.empty()      ? "--trace"
                            : !options.verifyPath.empty()     ? "--verify"
                            : !options.screenshots.empty()    ? "--screenshot"
                            : options.scale != 0              ? "--scale"
                            : options.fullscreen == 1         ? "--fullscreen"
                            : options.fullscreen == 0         ? "--windowed"
                                                              : nullptr;
        if (clash) {
            error = std::string("--submit sends a recording and plays nothing: it takes no ") + clash;
            return false;
        }
        if (!named) {
            error = "--submit needs --name NAME, the name the ranking shows";
            return false;
        }
        RankingServer server;
        std::string name;
        if (!ParseRankingServer(options.submitUrl, server, error) ||
            !CheckPlayerName(CommandLineNameInUtf8(options.submitName), name, error))
            return false;
        options.submitName = name;
        return true;
    }
    if (named) {
        error = "--name goes with --submit URL";
        return false;
    }
    if (!options.verifyPath.empty()) {
        // The recording says what the run is: its input, its length and its ranking.
        const char* clash = !options.replayPath.empty() ? "--replay"
                            : !options.recordPath.empty() ? "--record"
                            : options.frames != 0         ? "--frames"
                                                          : nullptr;
        if (clash) {
            error = std::string("--verify plays the recording to its end: it takes no ") + clash;
            return false;
        }
        options.headless = true;
        return true;
    }
    if (options.headless && options.frames == 0) {
        error = "--headless needs --frames N (a headless game would otherwise never end)";
        return false;
    }
    return true;
}

PlayerSettings SettingsForRun(const Options& options, std::vector<std::string>& complaints) {
    PlayerSettings settings;
    // Headless runs are tests and checks: what a player set up must not reach them.
    if (!options.headless) LoadSettingsFile(options.settingsPath, settings, complaints);
    if (options.scale != 0) settings.scale = options.scale;
    // --windowed stores 0, which must still override a fullscreen setting from the file; only -1
    // leaves that alone.
    if (options.fullscreen >= 0) settings.fullscreen = options.fullscreen == 1;
    return settings;
}

namespace {

// The session, with `doing` naming what it is at for a message should memory run out.
// What --verify found, on standard output; the program's exit status.
int TellVerification(const Options& options, const ReplayReader& replay, const VerifyReport& report) {
    const char* name = options.verifyPath.c_str();
    if (report.differs) {
        std::printf("%s: pass %u differs from the recording: %s\n", name, report.pass, report.what.c_str());
        if (!report.thisRun.empty()) std::printf("this run, pass %u:\n%s\n", report.pass, report.thisRun.c_str());
        return 1;
    }
    if (!replay.HasEnd()) {
        std::printf("%s: the recording stops at pass %u without its end (was the game stopped?); up to there "
                    "%u passes match it\n",
                    name, replay.LastPass(), report.passes);
        return 1;
    }
    std::printf("%s: verified: %u passes match the recording (%u digests; %s; the ranking at the end as "
                "recorded)\n",
                name, report.passes, report.digests,
                report.scores.empty() ? "no run ended" : ("the runs scored " + report.scores).c_str());
    return 0;
}

// What a session writes as it plays: the recording, the trace and the screenshots.
class SessionWatcher final : public PassWatcher {
public:
    SessionWatcher(const Options& options, const char*& doing, ReplayRecorder& recorder, LastRunKeeper& lastRun,
                   TraceWriter& trace)
        : options_(options), doing_(doing), recorder_(recorder), lastRun_(lastRun), trace_(trace) {}

    bool Starting(uint32_t pass) override {
        if (pass == 2) doing_ = "playing";
        return true;
    }
    void Ran(uint32_t pass, const Game&, const Kit& kit) override {
        recorder_.RecordPass(pass, Taps(kit));
        lastRun_.RecordPass(pass, Taps(kit));
    }
    void Finished(uint32_t pass, const Game& game, const Kit& kit) override {
        trace_.WritePass(pass, game, kit);
        recorder_.RecordState(pass, game, kit);
        lastRun_.RecordState(pass, game, kit);
        for (const Screenshot& shot : options_.screenshots)
            if (shot.pass == pass && !WriteScreenshot(kit, shot.path.c_str()))
                std::fprintf(stderr, "tumblerun: cannot write the screenshot %s\n", shot.path.c_str());
    }

private:
    const Options& options_;
    const char*& doing_;
    ReplayRecorder& recorder_;
    LastRunKeeper& lastRun_;
    TraceWriter& trace_;
};

int PlaySession(const Options& given, const char*& doing, VerifyReport* verifyReport) {
    Options options = given;
    const bool verifying = !options.verifyPath.empty();
    // A recording being verified is played as a replay, from the game's home like any other.
    if (verifying) options.replayPath = options.verifyPath;
    PlaceHomeFolder(options);
    ReplayReader replay;
    ReplayRecorder recorder;
    TraceWriter trace;
    std::string error;
    // Checked before any output is opened: opening one empties it.
    if (!CheckOutputFiles(options, error) ||
        (!options.replayPath.empty() && !replay.Open(options.replayPath, error)) ||
        (!options.tracePath.empty() && !trace.Open(options.tracePath, error)) ||
        (!options.recordPath.empty() && !recorder.Open(options.recordPath, error))) {
        std::fprintf(stderr, "tumblerun: %s\n", error.c_str());
        return 2;
    }
    RunVerifier verifier;
    if (verifying) {
        if (replay.CheckCount() == 0) {
            std::printf("%s carries nothing to check against: it has no digests, scores or ranking (%s); it can "
                        "only be played, with --replay\n",
                        options.verifyPath.c_str(),
                        replay.Format().version < 2 ? "a replay from before recordings checked themselves"
                                                    : "its checks were left out");
            return 3;
        }
        if (replay.Format().gameVersion != GameVersion)
            std::fprintf(stderr, "tumblerun: %s was recorded by tumblerun %s; this is tumblerun %s\n",
                         options.verifyPath.c_str(),
                         replay.Format().gameVersion.empty() ? "of unknown version" : replay.Format().gameVersion.c_str(),
                         GameVersion);
        options.frames = RecordedPasses(replay);
    }

    doing = "starting";
    std::vector<std::string> complaints;
    KitOptions kitOptions;
    kitOptions.headless = options.headless;
    kitOptions.player = SettingsForRun(options, complaints);
    kitOptions.device = options.device;
    // A check reads the record of what was drawn, never the pixels, unless a picture is asked for.
    kitOptions.paint = !(verifying && options.screenshots.empty());
    for (const std::string& complaint : complaints) std::fprintf(stderr, "tumblerun: %s\n", complaint.c_str());
    auto kit = std::make_unique<Kit>(kitOptions);
    auto game = std::make_unique<Game>();
    game->scorePath = options.scorePath;
    game->rankingGiven = verifying;
    bool replaying = !options.replayPath.empty();
    Scripted(*kit).active = replaying;
    SetUpKit(*kit);

    // A run someone played at the keys (of the window, or of a test's device) is kept; one a file
    // drives, one recorded where the player asked, and a headless run, with no one at any keys,
    // are not.
    LastRunKeeper lastRun;
    const bool someonePlays = !replaying && options.recordPath.empty() && (!options.headless || options.device);
    if (someonePlays && !options.lastRunPath.empty()) lastRun.Start(options.lastRunPath);

    doing = "loading the pictures, sounds and ranking";
    SessionWatcher watcher(options, doing, recorder, lastRun, trace);
    PlayInput input;
    input.frames = options.frames;
    input.replay = replaying ? &replay : nullptr;
    input.verifier = verifying ? &verifier : nullptr;
    const PlayedLoop played = PlayPasses(*game, *kit, input, watcher);
    const uint32_t pass = played.pass;
    recorder.RecordEnd(pass, played.end, *game);
    trace.WriteEnd(LoopEndName(played.end), pass);
    for (const Screenshot& shot : options.screenshots)
        if (shot.pass >= pass)
            std::fprintf(stderr, "tumblerun: no screenshot %s: the game ended in frame %u\n", shot.path.c_str(), pass);

    doing = "shutting down";
    ShutDown(*game, *kit);
    bool written = trace.Close();
    written = recorder.Close() && written;
    if (!written) std::fprintf(stderr, "tumblerun: the trace or recording could not be written completely\n");
    if (!verifying) return 0;
    if (verifyReport) *verifyReport = verifier.Report();
    return TellVerification(options, replay, verifier.Report());
}

}  // namespace

int RunSession(const Options& options, VerifyReport* report) {
    const char* doing = "opening the replay and the output files";
    try {
        return PlaySession(options, doing, report);
    } catch (const std::bad_alloc&) {
        // Unwinding has closed the kit and the files; the ranking on disk is left as it was.
        std::fprintf(stderr, "tumblerun: out of memory while %s\n", doing);
        return 1;
    }
}
