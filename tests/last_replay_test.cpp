// data/last.replay: a run a person played is kept in the game folder as a recording that checks
// itself, replaced at the end of every run; a run a file drives is not kept.
#include <gtest/gtest.h>

#include "tests/recording_support.h"
#include "tests/temp_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/run_check.h"
#include "game/session.h"
#include "game/verify.h"
#include "platform/device.h"
#include "platform/wav_check.h"

// Every request made of operator new, to see that a run allocates nothing between its frames.
// AddressSanitizer keeps its own operator new, so sanitizer builds leave the count out.
static std::atomic<uint64_t> allocations{0};
#if !defined(__SANITIZE_ADDRESS__)
#define TUMBLE_COUNT_ALLOCATIONS 1

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    ++allocations;
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
#endif

namespace {

namespace fs = std::filesystem;

constexpr int KeyZ = 44;
constexpr int KeyEscape = 1;
constexpr int KeyLeft = 203;

// A player at the keyboard of a window that draws nowhere: taps Z to start a run, lets the
// character fall, and when the run's end has put the file in the game folder reads it, taps Z
// back to the title and plays a second run, holding Left this time; then Escape. It looks at the
// folder once a pass, as it is asked for the keys, allocating nothing until the file is there
// (or has grown), and notes how many allocations the game had made by then.
class PlayerAtTheKeys final : public Device {
public:
    explicit PlayerAtTheKeys(fs::path lastReplay) : lastReplay_(std::move(lastReplay)), name_(lastReplay_.string()) {
        allocationsAtPass.reserve(30000);
    }

    bool Open(const DeviceSettings&) override { return true; }
    int Present(const uint32_t*) override { return 0; }
    int Pump(uint8_t keys[256]) override {
        std::memset(keys, 0, 256);
        ++pass_;
        if (allocationsAtPass.size() < allocationsAtPass.capacity()) allocationsAtPass.push_back(allocations.load());
        Play(keys);
        return 0;
    }
    int LoadSound(const uint8_t* wav, size_t size, int) override {
        return IsPlayableWav(wav, size) ? sounds_++ : -1;
    }
    void PlaySound(int, bool) override {}
    void StopSound(int) override {}
    void Close() override {}

    std::vector<std::string> kept;  // the file as found after each run
    std::vector<uint32_t> startPasses, keptPasses;  // the passes Z started a run in, and those it was kept by
    std::vector<uint64_t> allocationsAtPass;  // [pass - 1]: the allocations before that pass's keys

private:
    void Play(uint8_t keys[256]) {
        const bool waitingForRun = step_ == 1 || step_ == 4;
        if (waitingForRun) {
            // The run is over once the folder holds a new file: one there first, or a longer one.
            struct stat info;
            if (stat(name_.c_str(), &info) != 0 || static_cast<uint64_t>(info.st_size) == keptSize_) {
                if (step_ == 4) keys[KeyLeft] = 1;
                return;
            }
            keptSize_ = static_cast<uint64_t>(info.st_size);
            std::string text = ReadText(lastReplay_);
            if (!text.empty() && (kept.empty() || text != kept.back())) {
                kept.push_back(text);
                keptPasses.push_back(pass_);
                at_ = pass_ + 30;
                ++step_;
            }
            if (step_ == 4) keys[KeyLeft] = 1;
            return;
        }
        if (pass_ < at_) return;
        switch (step_) {
            case 0:  // the title: Start
            case 2:  // the ranking: back to the title
            case 3:  // the title: Start again
                keys[KeyZ] = 1;
                if (step_ != 2) startPasses.push_back(pass_);
                at_ = pass_ + 30;
                ++step_;
                break;
            case 5: keys[KeyEscape] = 1; break;
            default: break;
        }
    }

    fs::path lastReplay_;
    std::string name_;
    uint64_t keptSize_ = 0;
    uint32_t pass_ = 0;
    uint32_t at_ = 30;
    int step_ = 0;
    int sounds_ = 0;
};

std::vector<uint32_t> RankingFile(const fs::path& path) {
    std::string bytes = ReadText(path);
    std::vector<uint32_t> scores;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t score = 0;
        for (int b = 3; b >= 0; --b) score = score << 8 | static_cast<uint8_t>(bytes[i + b]);
        if (score != 0) scores.push_back(score);
    }
    return scores;
}

std::string LastLine(const std::string& text) {
    size_t end = text.find_last_not_of('\n');
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

struct GameFolder {
    fs::path folder = MakeScratchFolder("tumblerun-last-replay-");
    GameFolder() { fs::create_directory(folder / "data"); }
    ~GameFolder() { fs::remove_all(folder); }

    // A session as a player starts it (headless only so that it needs no display), in this folder.
    Options PlayerOptions() const {
        Options options;
        options.headless = true;
        options.frames = 20000;  // never reached: the player ends with Escape
        options.scorePath = (folder / "data" / "score.dat").string();
        options.lastRunPath = (folder / "data" / "last.replay").string();
        return options;
    }
};

TEST(LastReplay, EachRunAPersonPlayedIsKeptAndVerifiesWithItsScore) {
    GameFolder home;
    Options options = home.PlayerOptions();
    PlayerAtTheKeys player(options.lastRunPath);
    options.device = &player;
    ASSERT_EQ(RunSession(options), 0);
    ASSERT_EQ(player.kept.size(), 2u) << "the file after each of the two runs";

    const std::vector<uint32_t> ranked = RankingFile(options.scorePath);
    ASSERT_EQ(ranked.size(), 2u);
    std::vector<uint32_t> checkedScores;
    for (size_t run = 0; run < 2; ++run) {
        SCOPED_TRACE("after run " + std::to_string(run + 1));
        const std::string& text = player.kept[run];
        EXPECT_EQ(text.rfind("tumblerun-replay 2 tumblerun ", 0), 0u);
        const std::string last = LastLine(text);
        EXPECT_EQ(last.substr(last.find(' ')), " end run");
        const RecordingCheck check = CheckRecording(text, TUMBLERUN_SOURCE_DIR, Untimed());
        EXPECT_EQ(check.verdict, RecordingVerdict::Verified) << check.reason;
        EXPECT_EQ(check.scorePass, std::stoul(last));
        checkedScores.push_back(check.score);
    }
    const std::vector<uint32_t> checkedScoresInOrder = checkedScores;
    // The file is the session so far: the first run's recording is where the second's began.
    const std::string& first = player.kept[0];
    const std::string firstSession = first.substr(0, first.rfind(" score "));
    EXPECT_EQ(player.kept[1].compare(0, firstSession.size(), firstSession), 0);
    // Each file's score is its own run's: the two the ranking took.
    std::vector<uint32_t> ranking = ranked;
    std::sort(ranking.begin(), ranking.end());
    std::sort(checkedScores.begin(), checkedScores.end());
    EXPECT_EQ(checkedScores, ranking);
    EXPECT_EQ(ReadText(options.lastRunPath), player.kept[1]);
    // From the frame after Start to the frame the run ended in, when the file is written, a run
    // allocates nothing: the kept session grows in room it took at start.
#ifdef TUMBLE_COUNT_ALLOCATIONS
    ASSERT_EQ(player.startPasses.size(), 2u);
    ASSERT_EQ(player.keptPasses.size(), 2u);
    for (size_t run = 0; run < 2; ++run) {
        const uint32_t from = player.startPasses[run] + 1, to = player.keptPasses[run] - 1;
        ASSERT_LT(from + 100, to);
        ASSERT_LE(to, player.allocationsAtPass.size());
        for (uint32_t pass = from; pass < to; ++pass)
            ASSERT_EQ(player.allocationsAtPass[pass], player.allocationsAtPass[from - 1])
                << "run " << run + 1 << ": an allocation in pass " << pass;
    }
#endif
    // And as `tumblerun --verify data/last.replay` checks it.
    Options verify;
    std::string error;
    const std::string lastRun = options.lastRunPath;
    const char* const argv[] = {"tumblerun", "--verify", lastRun.c_str()};
    ASSERT_TRUE(ParseCommandLine(3, argv, verify, error)) << error;
    verify.scorePath = options.scorePath;
    VerifyReport report;
    EXPECT_EQ(RunSession(verify, &report), 0) << report.what;
    EXPECT_EQ(report.scores, std::to_string(checkedScoresInOrder[0]) + " " + std::to_string(checkedScoresInOrder[1]));
    // Nothing half-written is left beside it.
    for (const fs::directory_entry& entry : fs::directory_iterator(home.folder / "data"))
        EXPECT_TRUE(entry.path().filename() == "score.dat" || entry.path().filename() == "last.replay")
            << entry.path();
}

// A file cut at a run's end claims no more than the run gave: each change to its end is found.
TEST(LastReplay, ACutRecordingThatClaimsMoreIsRefused) {
    GameFolder home;
    Options options = home.PlayerOptions();
    PlayerAtTheKeys player(options.lastRunPath);
    options.device = &player;
    ASSERT_EQ(RunSession(options), 0);
    ASSERT_FALSE(player.kept.empty());
    const std::string& kept = player.kept[0];
    const std::string end = LastLine(kept);
    const std::string pass = end.substr(0, end.find(' '));
    const size_t rankingAt = kept.rfind("\n" + pass + " ranking ") + 1;
    const std::string ranking = kept.substr(rankingAt, kept.find('\n', rankingAt) - rankingAt);
    const size_t scoreAt = kept.rfind("\n" + pass + " score ") + 1;
    const std::string score = kept.substr(scoreAt, kept.find('\n', scoreAt) - scoreAt);
    const std::string later = std::to_string(std::stoul(pass) + 5);
    struct Case {
        const char* name;
        std::string text;
        RecordingVerdict verdict;
        const char* reason;
    };
    const Case cases[] = {
        {"as kept", kept, RecordingVerdict::Verified, ""},
        {"a higher score", Replaced(kept, score, score + "0"), RecordingVerdict::Differs, "scored"},
        {"another ranking", Replaced(kept, ranking, pass + " ranking 99999 0 0 0 0 0 0 0 0 0"), RecordingVerdict::Differs,
         "the ranking at the end is"},
        {"no ranking", Replaced(kept, ranking + "\n", ""), RecordingVerdict::Differs, "no ranking at its end"},
        {"the end later", Replaced(Replaced(kept, ranking, later + ranking.substr(pass.size())), end, later + " end run"),
         RecordingVerdict::Differs, "here no run ended"},
        {"no end", Replaced(kept, end + "\n", ""), RecordingVerdict::Unfinished, "without its end"},
        {"no score", Replaced(kept, score + "\n", ""), RecordingVerdict::Differs, "in the recording none did"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCheck check = CheckRecording(c.text, TUMBLERUN_SOURCE_DIR, Untimed());
        EXPECT_EQ(RecordingVerdictName(check.verdict), std::string(RecordingVerdictName(c.verdict))) << check.reason;
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
    }
}

// A run a file drives, or one the player records where they chose, keeps nothing; a file that
// cannot be written is said and costs nothing else.
TEST(LastReplay, KeptOnlyWhenAPersonPlaysAndNeverAtTheRankingsCost) {
    struct Case {
        const char* name;
        std::function<void(Options&, const fs::path&)> set;
        bool kept;
    };
    const Case cases[] = {
        {"played", [](Options&, const fs::path&) {}, true},
        {"--replay",
         [](Options& options, const fs::path& folder) {
             std::ofstream(folder / "run.txt") << "30 +Z\n31 -Z\n";
             options.replayPath = (folder / "run.txt").string();
             options.frames = 400;
         },
         false},
        {"--record", [](Options& options, const fs::path& folder) { options.recordPath = (folder / "rec.txt").string(); },
         false},
        {"no folder for it",
         [](Options& options, const fs::path& folder) { options.lastRunPath = (folder / "none" / "last.replay").string(); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder home;
        Options options = home.PlayerOptions();
        c.set(options, home.folder);
        PlayerAtTheKeys player(options.lastRunPath);
        options.device = &player;
        // The player gives up after one run: with nothing kept there is nothing to wait for.
        options.frames = std::min<uint32_t>(options.frames, 400);
        EXPECT_EQ(RunSession(options), 0);
        EXPECT_EQ(fs::exists(options.lastRunPath), c.kept);
        EXPECT_EQ(RankingFile(options.scorePath).size(), 1u) << "the run's score is saved";
    }
}

}  // namespace
