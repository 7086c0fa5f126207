// tumblerun-autoplay: plays TumbleRun by looking ahead, and writes the run as a replay file.
//
// The game runs headless in-process, pass by pass, exactly as a replay would drive it. During
// Playing the bot plans the keys a few frames at a time: a beam search over short key segments,
// simulated on copies of the field, keeps the plans that stay alive longest and end in a safe
// place; the first segment of the best one is played, then the search starts again from the real
// game. After the requested number of Playing frames the bot lets go of the keys, so the run ends
// and the ranking screen appears; then Z goes back to the title.
//
// The look-ahead runs the game's own Playing step without its drawing (drawing changes nothing),
// and every segment played on the real game is checked against what the look-ahead predicted.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/decimal.h"
#include "game/game.h"
#include "game/replay.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

namespace {

struct AutoplayOptions {
    int64_t seedClock = 1765800000;
    uint32_t survive = 3300;           // Playing frames to stay alive before letting go
    uint32_t framesAfterGameOver = 120;  // ranking frames before Z goes back to the title
    uint32_t titleFrames = 30;           // title frames after that; 0: stay on the ranking
    uint32_t runs = 1;                   // runs one after another, each with its own clock
    std::string outPath;
    bool quiet = false;
};

// --- The look-ahead -------------------------------------------------------------------------

// What one Playing frame reads and changes, apart from the drawing and the flow counters that
// only matter once the run is over.
struct PlayState {
    Field field;
    Random random;
    int32_t phase = 0;
    uint32_t score = 0;
    int32_t zCount = 0, leftCount = 0, rightCount = 0;  // the hold counters of the three play keys
    uint32_t frames = 0;                                // frames simulated since the plan began
    bool hit = false;
};

struct FrameKeys {
    bool z = false, left = false, right = false;
};

PlayState StateOf(const Game& game) {
    PlayState state;
    state.field = game.field;
    state.random = game.random;
    state.phase = game.phase;
    state.score = game.score;
    state.zCount = game.keys.count[KeyCode::Z];
    state.leftCount = game.keys.count[KeyCode::Left];
    state.rightCount = game.keys.count[KeyCode::Right];
    return state;
}

// One Playing frame, as the game itself steps it, for a run that is still alive.
void StepPlayState(PlayState& state, FrameKeys keys) {
    state.zCount = keys.z ? state.zCount + 1 : 0;
    state.leftCount = keys.left ? state.leftCount + 1 : 0;
    state.rightCount = keys.right ? state.rightCount + 1 : 0;
    KeyHoldCounters counters;
    counters.count[KeyCode::Z] = state.zCount;
    counters.count[KeyCode::Left] = state.leftCount;
    counters.count[KeyCode::Right] = state.rightCount;
    SoundCueQueue cues;
    RankingTable ranking;  // the look-ahead never reaches the end of a run it would rank
    StepPlaying(state.field, state.random, state.phase, state.score, ranking, counters, cues);
    ++state.frames;
    if (IsKnockedOut(state.field.player)) state.hit = true;
}

// A segment of the plan: an arrow held for SegmentFrames frames, and whether Z is pressed on the
// first frame of the segment on which the character stands.
constexpr int SegmentFrames = 4;
struct Action {
    int8_t horizontal = 0;  // −1 Left, 0 none, 1 Right
    bool jump = false;
};
constexpr Action Actions[] = {{-1, false}, {0, false}, {1, false}, {-1, true}, {0, true}, {1, true}};

// Plays one segment; `played`, when given, receives the keys of each frame.
void StepSegment(PlayState& state, Action action, std::vector<FrameKeys>* played) {
    bool jumped = false;
    for (int i = 0; i < SegmentFrames && !state.hit; ++i) {
        FrameKeys keys;
        keys.left = action.horizontal < 0;
        keys.right = action.horizontal > 0;
        // Z counts as a press only when it was up on the frame before.
        if (action.jump && !jumped && state.zCount == 0 && state.field.player.jumpState == JumpState::Standing) {
            keys.z = true;
            jumped = true;
        }
        StepPlayState(state, keys);
        if (played) played->push_back(keys);
    }
}

// How promising a live state is for the frames beyond the look-ahead.
double Promise(const PlayState& state) {
    const PlayerState& player = state.field.player;
    double value = 0;
    if (player.jumpState == JumpState::Standing) {
        value += 40;
        // The carry takes a standing character to the left edge, where its platform leaves it.
        value += std::min(player.x - 20, 300.0) * 0.15;
    } else if (player.velocityY > 0 && player.y > 373) {
        value -= 2000;  // below the lowest platform and falling: only the floor is left
    }
    value -= std::abs(player.x - 360) * 0.1;
    if (player.y > 250) value -= (player.y - 250) * 0.15;
    for (const PlayObject& bomb : state.field.objects.slots) {
        if (!IsActive(bomb) || bomb.kind != ObjectKind::Bomb) continue;
        double dx = player.x - bomb.leftX, dy = player.y - bomb.y;
        if (dx < -120 || dx > 60) continue;
        double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < 90) value -= (90 - distance) * 1.5;
    }
    return value;
}

// Longer survival always wins; the promise only orders plans that live equally long.
double Rating(const PlayState& state) {
    if (state.hit) return state.frames * 10000.0 - 1e9;
    return Promise(state);
}

// When the run is to end: a bomb met on screen, the sooner the better, so that the knock-out
// plays in view; the floor only when no bomb can be reached.
double EndingRating(const PlayState& state) {
    const PlayerState& player = state.field.player;
    if (state.hit) return (player.y < 460 ? 2e9 : 1e9) - state.frames * 1000.0;
    double nearest = 1000;
    for (const PlayObject& bomb : state.field.objects.slots) {
        if (!IsActive(bomb) || bomb.kind != ObjectKind::Bomb || bomb.leftX < 40) continue;
        double dx = player.x - bomb.leftX, dy = player.y - bomb.y;
        nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy));
    }
    return -nearest + (player.jumpState == JumpState::Standing ? 20 : 0);
}

struct Node {
    PlayState state;
    std::vector<Action> plan;
    double rating = 0;
};

struct Planner {
    int beamWidth = 48;
    int depth = 14;  // segments: 56 frames ahead
    bool ending = false;  // look for the end of the run instead of avoiding it

    double Rate(const PlayState& state) const { return ending ? EndingRating(state) : Rating(state); }

    std::vector<Action> Plan(const PlayState& start, const std::vector<Action>& previous) {
        std::vector<Node> beam(1);
        beam[0].state = start;
        std::vector<Node> next;
        std::unordered_set<uint64_t> seen;
        for (int level = 0; level < depth; ++level) {
            next.clear();
            seen.clear();
            for (const Node& node : beam) {
                if (node.state.hit) {
                    next.push_back(node);
                    continue;
                }
                for (Action action : Actions) {
                    Node child;
                    child.state = node.state;
                    StepSegment(child.state, action, nullptr);
                    // Different keys that lead to the same character state are one choice.
                    const PlayerState& p = child.state.field.player;
                    uint64_t key = static_cast<uint64_t>(std::llround(p.x * 8)) * 1000003u ^
                                   static_cast<uint64_t>(std::llround(p.y * 8)) * 7919u ^
                                   static_cast<uint64_t>(std::llround(p.velocityY * 64)) * 131u ^
                                   static_cast<uint64_t>(p.jumpState) * 17u ^ static_cast<uint64_t>(child.state.zCount > 0);
                    if (!child.state.hit && !seen.insert(key).second) continue;
                    child.plan = node.plan;
                    child.plan.push_back(action);
                    child.rating = Rate(child.state);
                    next.push_back(std::move(child));
                }
            }
            size_t keep = std::min<size_t>(next.size(), static_cast<size_t>(beamWidth));
            std::partial_sort(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(keep), next.end(),
                              [](const Node& a, const Node& b) { return a.rating > b.rating; });
            next.resize(keep);
            beam.swap(next);
        }
        Node best = beam.front();

        // The rest of the last plan, extended by one segment, is kept if it still does better: a
        // plan once found is never lost to the beam's pruning.
        if (previous.size() > 1) {
            for (Action last : Actions) {
                Node node;
                node.state = start;
                node.plan.assign(previous.begin() + 1, previous.end());
                node.plan.push_back(last);
                for (Action action : node.plan) {
                    if (node.state.hit) break;
                    StepSegment(node.state, action, nullptr);
                }
                node.rating = Rate(node.state);
                if (node.rating > best.rating) best = node;
            }
        }
        return best.plan;
    }
};

// --- The real game ----------------------------------------------------------------------------

struct Driver {
    Kit kit{KitOptions{.headless = true, .player = {}, .device = nullptr, .folder = {}}};
    Game game;
    Replay replay;
    uint32_t pass = 0;
    std::vector<std::string> lines;  // the replay's events
    FrameKeys held;                  // the play keys as the replay has them

    Driver() {
        // The bot plays with an empty ranking and never saves it.
        game.scorePath = "/nonexistent/tumblerun-autoplay/score.dat";
        Scripted(kit).active = true;
        SetUpKit(kit);
    }

    void Event(const std::string& text) {
        lines.push_back(std::to_string(pass + 1) + " " + text);
        std::string error;
        Replay one;
        if (!ParseReplay(lines.back(), "autoplay", one, error)) {
            std::fprintf(stderr, "tumblerun-autoplay: internal error: %s\n", error.c_str());
            std::exit(1);
        }
        replay.events.push_back(one.events.front());
    }

    void SetKey(bool& state, bool down, const char* name) {
        if (state == down) return;
        state = down;
        Event(std::string(down ? "+" : "-") + name);
    }

    void SetPlayKeys(FrameKeys keys) {
        SetKey(held.z, keys.z, "Z");
        SetKey(held.left, keys.left, "LEFT");
        SetKey(held.right, keys.right, "RIGHT");
    }

    // Runs the next pass with the events given so far; false if the loop ended.
    bool Step() {
        ++pass;
        BeginPass(kit);
        ApplyReplayEvents(replay, pass, Scripted(kit));
        end = RunPass(game, kit);
        if (end != LoopEnd::None) return false;
        checkText.clear();
        checks.AfterPass(pass, game, kit, checkText);
        AddCheckLines();
        return true;
    }

    // The recording's last lines, once the bot has played all it meant to: the loop then ends
    // in the next pass, by the --frames limit the replay is played with.
    void Finish() {
        checkText.clear();
        checks.AtEnd(end == LoopEnd::None ? pass + 1 : pass, end, game, checkText);
        AddCheckLines();
    }

    void AddCheckLines() {
        for (size_t at = 0, next; at < checkText.size(); at = next + 1) {
            next = checkText.find('\n', at);
            lines.push_back(checkText.substr(at, next - at));
        }
    }

    RecordingChecks checks;
    std::string checkText;
    LoopEnd end = LoopEnd::None;
};

bool SamePlayer(const PlayerState& a, const PlayerState& b) {
    return a.x == b.x && a.y == b.y && a.velocityY == b.velocityY && a.jumpState == b.jumpState && a.dying == b.dying;
}

bool ParseNumber(const char* text, int64_t low, int64_t& value) {
    return ParseDecimalInRange(std::string_view(text), low, INT64_MAX, value);
}

const char* UsageText() {
    return "Usage: tumblerun-autoplay --out FILE [OPTION]...\n"
           "Plays TumbleRun by looking ahead and writes the run as a replay file.\n"
           "Run it where the game runs: it reads the pictures and sounds from data/dat.\n"
           "\n"
           "  --out FILE                  the replay file to write\n"
           "  --seed-clock T              the clock when Z starts the run (default 1765800000)\n"
           "  --survive N                 Playing frames to stay alive before letting go (default 3300)\n"
           "  --frames-after-gameover N   ranking frames before Z goes back to the title (default 120)\n"
           "  --title-frames N            title frames after that; 0 stays on the ranking (default 30)\n"
           "  --runs N                    play N runs one after another, the clock 7919 s apart (default 1)\n"
           "  --quiet                     no progress lines\n"
           "  --help                      show this help\n";
}

bool ParseOptions(int argc, char** argv, AutoplayOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") {
            std::fputs(UsageText(), stdout);
            std::exit(0);
        }
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tumblerun-autoplay: %s needs a value (see --help)\n", option.c_str());
            return false;
        }
        const char* value = argv[++i];
        int64_t number = 0;
        auto count = [&](uint32_t& target, int64_t low) {
            if (!ParseNumber(value, low, number) || number > 10000000) {
                std::fprintf(stderr, "tumblerun-autoplay: %s: '%s' is not a number from %lld to 10000000\n",
                             option.c_str(), value, static_cast<long long>(low));
                return false;
            }
            target = static_cast<uint32_t>(number);
            return true;
        };
        if (option == "--out") {
            options.outPath = value;
        } else if (option == "--seed-clock") {
            if (!ParseNumber(value, 0, number) || number > 0xFFFFFFFFLL) {
                std::fprintf(stderr, "tumblerun-autoplay: --seed-clock: '%s' is not a clock value\n", value);
                return false;
            }
            options.seedClock = number;
        } else if (option == "--survive") {
            if (!count(options.survive, 1)) return false;
        } else if (option == "--frames-after-gameover") {
            if (!count(options.framesAfterGameOver, 1)) return false;
        } else if (option == "--title-frames") {
            if (!count(options.titleFrames, 0)) return false;
        } else if (option == "--runs") {
            if (!count(options.runs, 1)) return false;
        } else {
            std::fprintf(stderr, "tumblerun-autoplay: unknown option '%s' (see --help)\n", option.c_str());
            return false;
        }
    }
    if (options.outPath.empty()) {
        std::fprintf(stderr, "tumblerun-autoplay: --out FILE is needed (see --help)\n");
        return false;
    }
    return true;
}

// What one run did, for the replay's header and the summary.
struct RunReport {
    int64_t seedClock = 0;
    uint32_t firstPlaying = 0, hitPass = 0, gameOverPass = 0, level4Pass = 0, score = 0, mismatches = 0;
    int levelReached = 1;
    std::vector<std::pair<uint32_t, int>> levelChanges;
};

// From the title: Z on Start with the clock fixed, the run played by the look-ahead, the ranking,
// and (with title frames) back to the title.
RunReport PlayRun(Driver& driver, const AutoplayOptions& options, int64_t seedClock) {
    RunReport report;
    report.seedClock = seedClock;
    driver.Event("time " + std::to_string(seedClock));
    driver.Event("+Z");
    driver.held.z = true;
    driver.Step();
    driver.SetKey(driver.held.z, false, "Z");
    while (driver.game.state != GameState::Playing) {
        if (!driver.Step()) break;
    }
    report.firstPlaying = driver.pass + 1;  // the Countdown hands over at the end of a pass

    Planner planner;
    std::vector<Action> plan;
    uint32_t playingFrames = 0;
    double lastLevel = driver.game.field.level;
    auto noteLevel = [&] {
        if (report.hitPass == 0 && IsKnockedOut(driver.game.field.player)) report.hitPass = driver.pass;
        if (driver.game.field.level != lastLevel) {
            lastLevel = driver.game.field.level;
            report.levelChanges.emplace_back(driver.pass, static_cast<int>(lastLevel));
            report.levelReached = std::max(report.levelReached, static_cast<int>(lastLevel));
            if (lastLevel == 4.0) report.level4Pass = driver.pass;
        }
    };

    while (driver.game.state == GameState::Playing) {
        const PlayerState& player = driver.game.field.player;
        if (playingFrames >= options.survive && !planner.ending) {
            planner.ending = true;
            plan.clear();
        }
        if (IsKnockedOut(player) || playingFrames > options.survive + 1500) {
            // The knock-out takes no keys. Should no bomb come within reach, letting go ends the
            // run too: the carry takes the character to the left edge and its platform leaves it.
            driver.SetPlayKeys(FrameKeys{});
            if (!driver.Step()) break;
            ++playingFrames;
            noteLevel();
            continue;
        }
        PlayState start = StateOf(driver.game);
        plan = planner.Plan(start, plan);
        std::vector<FrameKeys> frames;
        PlayState predicted = start;
        StepSegment(predicted, plan.front(), &frames);
        for (FrameKeys keys : frames) {
            driver.SetPlayKeys(keys);
            if (!driver.Step()) break;
            ++playingFrames;
            noteLevel();
            if (driver.game.state != GameState::Playing) break;
        }
        if (driver.game.state == GameState::Playing && !SamePlayer(predicted.field.player, driver.game.field.player)) {
            if (++report.mismatches == 1)
                std::fprintf(stderr, "tumblerun-autoplay: the look-ahead disagrees with the game at pass %u\n",
                             driver.pass);
        }
        if (!options.quiet && playingFrames % 500 < SegmentFrames)
            std::fprintf(stderr, "  playing frame %u, level %d, score %u\n", playingFrames,
                         static_cast<int>(driver.game.field.level), driver.game.score);
    }
    report.gameOverPass = driver.pass;
    report.score = driver.game.score - 1;
    driver.SetPlayKeys(FrameKeys{});

    // The ranking, then back to the title.
    uint32_t lastPass = report.gameOverPass + options.framesAfterGameOver;
    while (driver.pass < lastPass) driver.Step();
    if (options.titleFrames > 0) {
        driver.Event("+Z");
        driver.Step();
        driver.Event("-Z");
        lastPass = driver.pass + options.titleFrames - 1;
        while (driver.pass < lastPass) driver.Step();
    }
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    AutoplayOptions options;
    if (!ParseOptions(argc, argv, options)) return 2;
    auto started = std::chrono::steady_clock::now();
    // Opened first, so that a file that cannot be written costs no play.
    FILE* out = std::fopen(options.outPath.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "tumblerun-autoplay: cannot write %s (%s)\n", options.outPath.c_str(), std::strerror(errno));
        return 2;
    }

    Driver driver;
    constexpr uint32_t StartPass = 60;  // leaves the title on screen for a moment
    while (driver.pass + 1 < StartPass) driver.Step();
    std::vector<RunReport> reports;
    for (uint32_t run = 0; run < options.runs; ++run) {
        // Later runs start from the title the previous one returned to, each with its own clock.
        reports.push_back(PlayRun(driver, options, options.seedClock + 7919 * static_cast<int64_t>(run)));
        if (options.titleFrames == 0) break;
    }
    uint32_t totalPasses = driver.pass;
    driver.Finish();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::fputs(ReplayFormatLine().c_str(), out);
    for (const RunReport& report : reports) {
        std::fprintf(out, "# TumbleRun replay played by tumblerun-autoplay, clock %lld: first Playing pass %u\n",
                     static_cast<long long>(report.seedClock), report.firstPlaying);
        std::fprintf(out, "# level 4 at pass %u, hit at pass %u, game over at pass %u (score %u)\n", report.level4Pass,
                     report.hitPass, report.gameOverPass, report.score);
    }
    std::fprintf(out, "# play it with: tumblerun --replay FILE --frames %u; check it with: tumblerun --verify FILE\n",
                 totalPasses);
    for (const std::string& line : driver.lines) std::fprintf(out, "%s\n", line.c_str());
    bool written = std::ferror(out) == 0;
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "tumblerun-autoplay: cannot write %s completely\n", options.outPath.c_str());
        return 2;
    }

    uint32_t mismatches = 0;
    std::printf("passes: %u\n", totalPasses);
    for (const RunReport& report : reports) {
        std::string levelText;
        for (auto [pass, level] : report.levelChanges)
            levelText += " " + std::to_string(level) + "@" + std::to_string(pass);
        if (reports.size() > 1) std::printf("run with clock %lld:\n", static_cast<long long>(report.seedClock));
        std::printf("score: %u (Playing frames alive %u)\n", report.score, report.score);
        std::printf("level reached: %d\n", report.levelReached);
        std::printf("first Playing pass: %u\n", report.firstPlaying);
        std::printf("level changes (level@pass):%s\n", levelText.c_str());
        std::printf("hit pass: %u\n", report.hitPass);
        std::printf("game over pass: %u\n", report.gameOverPass);
        std::printf("look-ahead mismatches: %u\n", report.mismatches);
        mismatches += report.mismatches;
    }
    std::printf("time: %.1f s\n", seconds);
    return mismatches == 0 ? 0 : 1;
}
