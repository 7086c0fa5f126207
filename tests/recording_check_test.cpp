// Recordings that check themselves: what --record writes and what --verify finds in it.
#include <gtest/gtest.h>

#include "tests/game_session.h"
#include "tests/recording_support.h"
#include "tests/temp_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/replay.h"
#include "game/run_digest.h"
#include "game/session.h"
#include "game/trace.h"
#include "game/verify.h"

namespace {

// The temporary stream closes at the end of the statement, so the text is wholly on disk before a
// session opens the file. Binary mode keeps the line ends as given.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// std::getline drops the line break and yields no empty line after a final one, so JoinLines gives
// back the same text for a recording that ends in a line feed.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// std::stoul reads the leading digits and stops at the space: "3565 score 3321" gives 3565. It
// throws on a line that starts with a word, such as the format line, so callers first make sure
// that the line begins with a digit.
uint32_t PassOf(const std::string& line) { return static_cast<uint32_t>(std::stoul(line)); }
// Tells the player's input (keys, clock values, the close) from the checks recorded beside it
// (loaded, digest, score, ranking, end). The format line and comments fail the digit test.
bool IsEventLine(const std::string& line) {
    if (line.empty() || line[0] < '0' || line[0] > '9') return false;
    std::string what = line.substr(line.find(' ') + 1);
    return what[0] == '+' || what[0] == '-' || what.rfind("time ", 0) == 0 || what == "close";
}

class Recording : public ::testing::Test {
protected:
    std::string folder = MakeScratchFolder("tumblerun-recording-");
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Plays `text` as a recording under --verify and returns the session's exit status. The tests
    // here expect 0 when all agrees, 1 when the run differs or the recording lacks its end, 2 for
    // a malformed line and 3 when there is nothing to check. The report is cleared first, so
    // nothing from an earlier call in the same test shows through.
    int Verify(const std::string& text, VerifyReport& report) {
        WriteText(folder + "/checked.txt", text);
        Options options;
        options.verifyPath = folder + "/checked.txt";
        options.headless = true;
        report = VerifyReport{};
        return RunSession(options, &report);
    }
};

TEST_F(Recording, ARecordedRunVerifiesAndAnOldReplayHasNothingToCheck) {
    std::string recorded = Record(Level4Replay(), 3715);
    std::vector<std::string> lines = SplitLines(recorded);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "tumblerun-replay 2 tumblerun " + std::string(GameVersion));
    // The end carries the number of the pass after the last one played: 3715 passes, then the end
    // in 3716.
    EXPECT_EQ(lines.back(), "3716 end frames");
    EXPECT_NE(recorded.find("\n3565 score 3321\n"), std::string::npos);
    EXPECT_NE(recorded.find("\n3716 ranking 3321 0 0 0 0 0 0 0 0 0\n"), std::string::npos);

    VerifyReport report;
    EXPECT_EQ(Verify(recorded, report), 0) << report.what;
    EXPECT_EQ(report.passes, 3715u);
    EXPECT_EQ(report.digests, 62u);  // 61 of 60 passes, then the last 55
    EXPECT_EQ(report.scores, "3321");

    // The plain replay holds input but no checks, which has a status of its own rather than
    // counting as a match or a difference.
    EXPECT_EQ(Verify(Level4Replay(), report), 3);
}

// A recording whose own checks were altered: each is found at its pass, and nothing before it is.
TEST_F(Recording, AlteredChecksAreFoundWhereTheyStand) {
    const std::string recorded = Record(Level4Replay(), 3715);
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        uint32_t pass;
        const char* what;
    };
    // The moved score is expected at 3565, not at 3566 where its line now stands: the run scores
    // in 3565 and finds no score recorded there, so the difference shows a pass before the altered
    // line.
    const Case cases[] = {
        {"a raised score", "\n3565 score 3321\n", "\n3565 score 3400\n", 3565, "scored 3321; in the recording 3400"},
        {"a score moved", "\n3565 score 3321\n", "\n3566 score 3321\n", 3565, "in the recording none did"},
        {"another ranking", "\n3716 ranking 3321 0", "\n3716 ranking 3322 0", 3716, "the ranking at the end"},
        {"another start", "\n1 loaded 0 0", "\n1 loaded 9 0", 1, "'ranking'"},
        {"another end", "\n3716 end frames\n", "\n3716 end escape\n", 3716,
         "the recording ended in pass 3716 (escape); this run went on"},
        {"a digest's field", " cursor=", " cursor=0", 60, "is not the digest's field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = recorded;
        size_t at = text.find(c.from);
        // Stops the test if the recording no longer holds the line; std::string::replace would
        // throw on npos.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.from).size(), c.to);
        VerifyReport report;
        int status = Verify(text, report);
        // The added 0 makes the field's value one digit too long, so parsing fails and no pass is
        // ever compared. The case's pass and message are therefore left out of the checks.
        if (std::string(c.name) == "a digest's field") {
            EXPECT_EQ(status, 2);  // a malformed line stops it before the game starts
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(report.pass, c.pass);
        EXPECT_NE(report.what.find(c.what), std::string::npos) << report.what;
    }
}

TEST_F(Recording, ARecordingCutShortIsNotTakenForVerified) {
    std::vector<std::string> lines = SplitLines(Record(Level4Replay(), 3715));
    // The first half still starts with the format line but has lost the end line, the last of the
    // recording.
    lines.resize(lines.size() / 2);
    VerifyReport report;
    EXPECT_EQ(Verify(JoinLines(lines), report), 1);
    // Status 1 covers both a difference and a missing end; `differs` is what tells them apart.
    EXPECT_FALSE(report.differs) << report.what;  // what it holds matches; its end is missing
}

// Every pass's state as the digests take it: the trace object, the key counters, the generator.
std::vector<std::string> PassStates(const std::string& replayText, uint32_t frames) {
    // Plays the text without verifying it, which gives the test a view of the run that does not
    // depend on the digests. The entry at index p belongs to pass p + 1. The list is shorter than
    // `frames` if the session ends early.
    GameSession session(replayText);
    std::vector<std::string> states;
    while (session.pass < frames && session.Step()) {
        std::string line;
        FormatTracePass(line, session.pass, session.game, session.kit);
        states.push_back(line + "\n" + DescribeKeysAndRandom(session.game.keys, session.game.random));
    }
    return states;
}

// One input event changed, removed or moved by a pass: --verify names the first pass whose state
// differs (unless that pass's byte in its digest happens to agree), and never one after the digest
// that covers it.
TEST_F(Recording, AlteredInputIsFoundAtTheFirstPassThatDiffers) {
    constexpr uint32_t Frames = 800;  // the title, the countdown and the first 580 passes of a run
    const std::vector<std::string> lines = SplitLines(Record(Level4Replay(), Frames));
    const std::vector<std::string> original = PassStates(JoinLines(lines), Frames);
    // Indexes into `lines` of the events that can be moved either way. Leaving out pass 1 and pass
    // 800 keeps a moved event within 1 to 800; pass 0 would not parse.
    std::vector<size_t> events;
    for (size_t i = 0; i < lines.size(); ++i)
        if (IsEventLine(lines[i]) && PassOf(lines[i]) > 1 && PassOf(lines[i]) < Frames) events.push_back(i);
    // Also keeps the step of the loop below above zero: 21 events give 21 / 12 = 1, while fewer
    // than 12 would give 0 and the loop would never advance.
    ASSERT_GT(events.size(), 20u);

    // Twelve events spread over the title, the countdown and the run, four changes each.
    int mutations = 0, exact = 0;
    for (size_t n = 0; n < events.size(); n += events.size() / 12) {
        const size_t index = events[n];
        const std::string& line = lines[index];
        const uint32_t pass = PassOf(line);
        const std::string what = line.substr(line.find(' ') + 1);
        std::vector<std::vector<std::string>> variants;
        // Adds one variant: the recording without the event at `index`, and with `replacement` put
        // in its place in pass order. A null pointer means plain removal.
        auto withLine = [&](const std::string* replacement) {
            std::vector<std::string> changed = lines;
            changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(index));
            if (replacement) {
                // Among the lines of its pass, after the events already there and before its checks.
                uint32_t at = PassOf(*replacement);
                // Pass numbers may not go backwards in a replay, so the line cannot simply go
                // where the old one was. An event moved from pass 10 to 11 lands after the other
                // events of 11 but before a check of 11 or the first line of 12. The format line
                // has no leading digit and is passed over.
                auto place = std::find_if(changed.begin(), changed.end(), [&](const std::string& other) {
                    return !other.empty() && other[0] >= '0' && other[0] <= '9' &&
                           (PassOf(other) > at || (PassOf(other) == at && !IsEventLine(other)));
                });
                changed.insert(place, *replacement);
            }
            variants.push_back(changed);
        };
        withLine(nullptr);
        std::string later = std::to_string(pass + 1) + " " + what;
        std::string earlier = std::to_string(pass - 1) + " " + what;
        withLine(&later);
        withLine(&earlier);
        std::string changed = what;
        // The sign stays and only the key changes: "+Z" becomes "+UP", and "-RIGHT" becomes "-Z".
        // Z needs the exception, or it would be replaced by itself.
        if (changed[0] == '+' || changed[0] == '-') {
            changed = (changed == "+Z" || changed == "-Z") ? changed.substr(0, 1) + "UP" : changed.substr(0, 1) + "Z";
        } else if (changed.rfind("time ", 0) == 0) {
            changed = "time " + std::to_string(std::stoll(changed.substr(5)) + 1);
        }
        std::string other = std::to_string(pass) + " " + changed;
        // A close has nothing to alter, so it gets three variants instead of four.
        if (changed != what) withLine(&other);

        for (const std::vector<std::string>& variant : variants) {
            const std::string text = JoinLines(variant);
            SCOPED_TRACE(line + " -> variant " + std::to_string(mutations));
            const std::vector<std::string> states = PassStates(text, Frames);
            // Passes count from 1, so 0 can stand for no difference. A pass that only one of the
            // two runs reached counts as a difference.
            uint32_t firstDifference = 0;
            for (size_t p = 0; p < std::max(states.size(), original.size()) && firstDifference == 0; ++p)
                if (p >= states.size() || p >= original.size() || states[p] != original[p])
                    firstDifference = static_cast<uint32_t>(p + 1);
            VerifyReport report;
            int status = Verify(text, report);
            ++mutations;
            // A change may leave the state of every pass as it was; the untouched checks must then
            // still hold.
            if (firstDifference == 0) {
                EXPECT_EQ(status, 0) << report.what;
                continue;
            }
            EXPECT_EQ(status, 1);
            EXPECT_GE(report.pass, firstDifference) << report.what;
            // Rounds up to the pass whose digest covers the difference. With an interval of 60,
            // pass 61 gives 120 / 60 * 60 = 120, and pass 60 stays 60.
            uint32_t coveringDigest = (firstDifference + DigestInterval - 1) / DigestInterval * DigestInterval;
            // The last digest is a short one: a difference in pass 790 would round up to 840, past
            // the end of the run, so the limit there is the end's own pass, 801.
            EXPECT_LE(report.pass, std::min(coveringDigest, Frames + 1)) << report.what;
            // Counts the variants reported at the very pass that differs, not merely by the digest
            // that covers it.
            exact += report.pass == firstDifference;
        }
    }
    // One byte a pass agrees by chance once in 256 times.
    EXPECT_GE(exact, mutations * 9 / 10) << exact << " of " << mutations;
}

TEST(RecordingLines, ChecksAndTheirErrors) {
    Replay replay;
    std::string error;
    // Two hex digits for each pass: 120 characters are the 60 bytes of passes 1 to 60, each 0xaa.
    std::string digest = "60 digest " + std::string(120, 'a');
    for (const char* field : DigestFieldNames) digest += std::string(" ") + field + "=0123abcd";
    ASSERT_TRUE(ParseReplay("tumblerun-replay 2 tumblerun 9.9\n1 loaded 5 4 3 2 1 0 0 0 0 0\n" + digest +
                                "\n70 score 42\n71 ranking 42 5 4 3 2 1 0 0 0 0\n71 end escape\n",
                            "r.txt", replay, error))
        << error;
    EXPECT_EQ(replay.format.version, 2u);
    EXPECT_EQ(replay.format.gameVersion, "9.9");
    // The format line fills `replay.format` and is no event; the five are loaded, digest, score,
    // ranking and end.
    ASSERT_EQ(replay.events.size(), 5u);
    EXPECT_EQ(replay.events[0].ranking.scores[0], 5u);
    EXPECT_EQ(replay.events[1].digest.passCount, 60u);
    EXPECT_EQ(replay.events[1].digest.passes[0], 0xaa);
    EXPECT_EQ(replay.events[1].digest.fields[DigestFieldCount - 1], 0x0123abcdu);
    EXPECT_EQ(replay.events[2].score, 42u);
    EXPECT_EQ(replay.events[4].end, LoopEnd::Escape);
    std::string written;
    // Writing the parsed checks back must give the same text, so that a recording reads as it was
    // written.
    for (const ReplayEvent& event : replay.events) AppendCheckLine(written, event);
    EXPECT_EQ(written, "1 loaded 5 4 3 2 1 0 0 0 0 0\n" + digest + "\n70 score 42\n71 ranking 42 5 4 3 2 1 0 0 0 0\n71 end escape\n");

    struct Case {
        std::string text;
        const char* error;
    };
    // Each case breaks one rule. 4294967296 is 2^32, one more than a 32-bit score can hold. In the
    // digest cases, "ZZ" replaces the first byte's two digits, and 122 zeros make 61 bytes where
    // pass 60 needs 60; `substr(130)` skips the 10 characters of "60 digest " and the 120 digits,
    // leaving the fields.
    const Case cases[] = {
        {"tumblerun-replay 3 tumblerun 1.0", "r.txt:1: recorded in replay format 3; this tumblerun reads formats up to 2"},
        {"tumblerun-replay 1 tumblerun 1.0", "r.txt:1: the format line needs a format version, 2 or more"},
        {"tumblerun-replay 2", "r.txt:1: the format line needs the game's version"},
        {"1 +Z\ntumblerun-replay 2 tumblerun 1.0", "r.txt:2: the format line 'tumblerun-replay' can only be the first"},
        {"1 loaded 1 2 3", "r.txt:1: 'loaded' needs 10 scores"},
        {"1 ranking 1 2 3 4 5 6 7 8 9 x", "r.txt:1: 'x' is not a score"},
        {"1 ranking 1 2 3 4 5 6 7 8 9 4294967296", "r.txt:1: '4294967296' is not a score"},
        {"5 score", "r.txt:1: 'score' needs a score"},
        {"5 score 1 2", "r.txt:1: unexpected '2' after the event"},
        {"5 end later", "r.txt:1: 'end' needs a reason"},
        {"5 end frames\n6 +Z", "r.txt:2: nothing can follow the end (pass 5)"},
        {"5 score 1\n5 +Z\n5 score 2", "r.txt:3: a second 'score' in pass 5"},
        {"60 digest abc", "r.txt:1: 'digest' needs the passes' bytes and 14 fields"},
        {"60" + digest.substr(2).replace(8, 2, "ZZ"), "r.txt:1: '"},
        {"60" + digest.substr(2) + " more", "r.txt:1: unexpected 'more' after the event"},
        {"60 digest " + std::string(122, '0') + digest.substr(130), "r.txt:1: '000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ParseReplay(c.text, "r.txt", replay, error));
        // Searching backwards from position 0 matches only at the start, so an expected error may
        // be just the beginning of the message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(RecordingLines, VerifyTakesNoOptionThatWouldChangeTheRun) {
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"tumblerun", "--verify", "a.txt", "--replay", "b.txt"}, "--verify plays the recording to its end: it takes no --replay"},
        {{"tumblerun", "--verify", "a.txt", "--record", "b.txt"}, "it takes no --record"},
        {{"tumblerun", "--verify=a.txt", "--frames", "9"}, "it takes no --frames"},
        {{"tumblerun", "--verify"}, "--verify needs a file name"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        Options options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), options, error));
        // Looks for the message anywhere in the error, since some cases give only its later part.
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    Options options;
    std::string error;
    const char* good[] = {"tumblerun", "--verify", "a.txt", "--trace", "-"};
    ASSERT_TRUE(ParseCommandLine(5, good, options, error)) << error;
    // --verify turns headless on by itself, and without the --frames that --headless asks for: the
    // recording sets the length of the run.
    EXPECT_TRUE(options.headless);
    EXPECT_EQ(options.verifyPath, "a.txt");
}

}  // namespace
