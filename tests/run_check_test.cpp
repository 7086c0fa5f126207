// Checking a recording sent by someone else, in memory: what a ranking server ranks and refuses.
#include <gtest/gtest.h>

#include "tests/recording_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/game.h"
#include "game/run_check.h"
#include "game/session.h"

namespace {

// The level-4 run: it ends in pass 3565 with 3321, and the recording 150 passes later.
const std::string& Level4Recording() {
    // Built on the first call and kept for the program's life, so the replay is recorded once and
    // each later call returns a reference to the same text. The 3715 passes are the run's last
    // pass, 3565, plus the 150 recorded after it.
    static const std::string recorded = Record(Level4Replay(), 3715);
    return recorded;
}

RecordingCheck Check(const std::string& text, const RecordingLimits& limits = Untimed()) {
    return CheckRecording(text, TUMBLERUN_SOURCE_DIR, limits);
}

TEST(RunCheck, EachRecordingGetsItsVerdict) {
    const std::string& recorded = Level4Recording();
    // The rows below move this key press, so it must be there to replace. The newlines on both
    // sides tie the match to a whole line: "1263 +Z" would not count.
    ASSERT_NE(recorded.find("\n263 +Z\n"), std::string::npos);
    // Drops everything from the first line of pass 3000 on, the score line of pass 3565 included.
    // If no such line existed, find would give npos, substr would keep the whole text, and the
    // "cut short" row would fail.
    std::string cutShort = recorded.substr(0, recorded.find("\n3000 "));
    // Already true before any check starts, which is why the "stopped" row expects 0 of 3715
    // passes. The limits hold only its address, so it has to outlive the loop over the cases.
    const std::atomic<bool> stopped{true};
    RecordingLimits stop = Untimed();
    stop.stop = &stopped;
    RecordingLimits short1000 = Untimed();
    short1000.maxPasses = 1000;
    RecordingLimits noTime;
    // A limit of zero seconds is still noticed only after some passes: the row that uses it
    // expects 63 of 3715.
    noTime.maxSeconds = 0;
    // However fast the machine, 100 passes a second reach no run within a twentieth of a second.
    RecordingLimits paced;
    // At this pace 0.05 seconds cover about 5 passes, while the run ends at pass 3565, more than
    // 35 seconds in. The expected reason for this row leaves out the count of passes, which hangs
    // on timing.
    paced.passesPerSecond = 100;
    paced.maxSeconds = 0.05;

    // Each row holds two verdicts because inspection passes recordings that the full check then
    // refuses: a moved jump, a raised score, a cut text or a recording without a finished run all
    // inspect as Verified.
    struct Case {
        const char* name;
        std::string text;
        RecordingLimits limits;
        RecordingVerdict inspected;  // what InspectRecording says
        RecordingVerdict checked;    // what CheckRecording says
        uint32_t pass;               // Differs: the pass named
        // Looked for anywhere in the check's reason. An empty string is found in every text, so
        // the "verified" row proves nothing about its reason; that is compared with "" after the
        // loop.
        const char* reason;          // part of the reason
    };
    // Rows with default limits, written {}, are all refused by inspection already. The "bytes" row
    // gives its length, 16, because the text holds zero bytes and would otherwise end at the first
    // of them.
    const Case cases[] = {
        {"verified", recorded, Untimed(), RecordingVerdict::Verified, RecordingVerdict::Verified, 0, ""},
        {"a jump moved by a pass", Replaced(recorded, "\n263 +Z\n", "\n264 +Z\n"), Untimed(), RecordingVerdict::Verified,
         RecordingVerdict::Differs, 263, "pass 263 differs: "},
        {"a raised score", Replaced(recorded, "\n3565 score 3321\n", "\n3565 score 3400\n"), Untimed(),
         RecordingVerdict::Verified, RecordingVerdict::Differs, 3565, "scored 3321; in the recording 3400"},
        {"another game version",
         Replaced(recorded, "tumblerun-replay 2 tumblerun " + std::string(GameVersion), "tumblerun-replay 2 tumblerun 0.0.1"),
         {}, RecordingVerdict::OtherVersion, RecordingVerdict::OtherVersion, 0, "recorded by tumblerun 0.0.1"},
        {"a newer format", Replaced(recorded, "tumblerun-replay 2 ", "tumblerun-replay 3 "), {},
         RecordingVerdict::NewerFormat, RecordingVerdict::NewerFormat, 0, "line 1: recorded in replay format 3"},
        {"a format-1 replay", Level4Replay(), {}, RecordingVerdict::NothingToCheck, RecordingVerdict::NothingToCheck, 0,
         "from before recordings checked themselves"},
        {"no replay at all", "<!doctype html>\n<p>hello</p>\n", {}, RecordingVerdict::NotARecording,
         RecordingVerdict::NotARecording, 0, "line 1: '<!doctype' is not a pass number"},
        {"an empty text", "", {}, RecordingVerdict::NotARecording, RecordingVerdict::NotARecording, 0, "no replay line"},
        {"bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}, RecordingVerdict::NotARecording,
         RecordingVerdict::NotARecording, 0, "is not a pass number"},
        {"a line past its length", recorded + std::string(5000, '7') + "\n", {}, RecordingVerdict::NotARecording,
         RecordingVerdict::NotARecording, 0, "longer than 4096 characters"},
        {"too long", recorded, short1000, RecordingVerdict::TooLong, RecordingVerdict::TooLong, 0,
         "3715 passes long, more than the 1000"},
        {"cut short", cutShort, Untimed(), RecordingVerdict::Verified, RecordingVerdict::Unfinished, 0, "without its end"},
        {"stopped", recorded, stop, RecordingVerdict::Verified, RecordingVerdict::TimedOut, 0, "stopped after 0 of 3715"},
        {"out of time", recorded, noTime, RecordingVerdict::Verified, RecordingVerdict::TimedOut, 0,
         "ran past its 0 seconds after 63 of 3715"},
        {"paced past its time", recorded, paced, RecordingVerdict::Verified, RecordingVerdict::TimedOut, 0,
         "the check ran past its 0.05 seconds after "},
        {"no run ended", Record(Level4Replay(), 800), Untimed(), RecordingVerdict::Verified, RecordingVerdict::NoRun, 0,
         "no run ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCheck inspected = InspectRecording(c.text, c.limits);
        // The names are compared rather than the enum values, so a failure prints words. With
        // std::string on one side the comparison goes by content, not by pointer.
        EXPECT_EQ(RecordingVerdictName(inspected.verdict), std::string(RecordingVerdictName(c.inspected))) << inspected.reason;
        RecordingCheck checked = Check(c.text, c.limits);
        EXPECT_EQ(RecordingVerdictName(checked.verdict), std::string(RecordingVerdictName(c.checked))) << checked.reason;
        EXPECT_NE(checked.reason.find(c.reason), std::string::npos) << checked.reason;
        if (c.checked == RecordingVerdict::Differs) {
            EXPECT_EQ(checked.pass, c.pass) << checked.reason;
        }
        // A refused recording must carry no result. In the "raised score" row the reason names
        // 3321, yet the score field stays 0 and the events stay empty.
        if (c.checked != RecordingVerdict::Verified) {
            EXPECT_EQ(checked.score, 0u);
            EXPECT_EQ(checked.runEvents, "");
        }
    }

    RecordingCheck verified = Check(recorded);
    EXPECT_EQ(verified.gameVersion, GameVersion);
    EXPECT_EQ(verified.passes, 3715u);
    EXPECT_EQ(verified.score, 3321u);
    // The pass where the run ended, not the recording's length: 3565 against 3715 passes.
    EXPECT_EQ(verified.scorePass, 3565u);
    EXPECT_EQ(verified.reason, "");
}

// The events of one run, however the file that carries it is written and whatever follows the run.
TEST(RunCheck, TheSameRunGivesTheSameEvents) {
    const std::string& recorded = Level4Recording();
    const RecordingCheck original = Check(recorded);
    // Stops here on failure, because a refused recording has empty events and the comparisons
    // below would then say nothing.
    ASSERT_EQ(original.verdict, RecordingVerdict::Verified) << original.reason;
    // rfind with position 0 can match only at the very start, so this tests a prefix without
    // searching the whole text.
    EXPECT_EQ(original.runEvents.rfind("60 +Z\n60 time 1765800000\n61 -Z\n219 +Z\n219 +LEFT\n", 0), 0u)
        << original.runEvents.substr(0, 200);
    EXPECT_EQ(original.runEvents.find("\n3566 "), std::string::npos);  // nothing after the run's end

    std::string crlf;
    for (char c : recorded) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // A key named by its code, a key pressed twice, a clock value set again, a comment and a blank line.
    const std::string respelt = Replaced(Replaced(Replaced(recorded, "\n219 +LEFT\n", "\n219 +203\n# left\n\n219 +LEFT\n"),
                                                  "\n61 -Z\n", "\n61 -Z\n61 time 1765800000\n"),
                                         "\n263 +Z\n", "\n263 +Z\n263 +Z\n");
    // The same input, recorded for longer: another ending, more passes, the same run.
    const std::string longer = Record(Level4Replay(), 3900);
    for (const std::string& text : {crlf, respelt, longer}) {
        RecordingCheck check = Check(text);
        ASSERT_EQ(check.verdict, RecordingVerdict::Verified) << check.reason;
        EXPECT_EQ(check.score, original.score);
        EXPECT_EQ(check.scorePass, original.scorePass);
        // The events must match byte for byte, so spelling is gone from them: "+203" comes out as
        // "+LEFT", and the second "263 +Z" leaves no trace.
        EXPECT_EQ(check.runEvents, original.runEvents);
    }
    // The length still tells the two recordings apart, though their runs are equal.
    EXPECT_EQ(Check(longer).passes, 3900u);
}

// A server checks runs in several threads at once: each check comes to what it comes to alone.
TEST(RunCheck, ChecksInFourThreadsAtOnceAgreeWithOneAtATime) {
    const std::string levels = ReadText(TUMBLERUN_SOURCE_DIR "/tests/data/levels.replay");
    // A mix of outcomes: verified, differing early at pass 263, differing late at pass 3565, no
    // run ended, and verified with three runs.
    const std::vector<std::string> recordings = {
        Level4Recording(),
        Replaced(Level4Recording(), "\n263 +Z\n", "\n264 +Z\n"),
        Replaced(Level4Recording(), "\n3565 score 3321\n", "\n3565 score 3400\n"),
        Record(Level4Replay(), 800),
        Record(levels, 16113),  // three runs, through every level
    };
    std::vector<RecordingCheck> alone;
    // Finished before any thread starts; from then on these results are only read.
    for (const std::string& text : recordings) alone.push_back(Check(text));
    // The last of the three runs is the one ranked.
    EXPECT_EQ(alone.back().verdict, RecordingVerdict::Verified) << alone.back().reason;
    EXPECT_EQ(alone.back().score, 5012u);
    EXPECT_EQ(alone.back().scorePass, 15963u);

    constexpr int Threads = 4;
    constexpr int Rounds = 2;
    // Sized up front, so the outer vector never moves and each thread appends only to its own
    // element. That is why no lock is needed.
    std::vector<std::vector<RecordingCheck>> together(Threads);
    std::vector<std::thread> threads;
    // The lambda takes t by value, since the loop goes on changing it; the rest is shared by
    // reference.
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // Each thread in its own order, so that different recordings overlap.
            for (size_t i = 0; i < Rounds * recordings.size(); ++i)
                together[t].push_back(Check(recordings[(i + static_cast<size_t>(t)) % recordings.size()]));
        });
    // Joining comes before the results are read, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t)
        for (size_t i = 0; i < together[t].size(); ++i) {
            const RecordingCheck& mine = together[t][i];
            // Must use the same formula as the threads: thread 3 begins with recording 3, then 4,
            // then 0, so its check 2 is compared with alone[0].
            const RecordingCheck& expected = alone[(i + static_cast<size_t>(t)) % recordings.size()];
            SCOPED_TRACE("thread " + std::to_string(t) + ", check " + std::to_string(i));
            EXPECT_EQ(mine.verdict, expected.verdict) << mine.reason;
            EXPECT_EQ(mine.reason, expected.reason);
            EXPECT_EQ(mine.pass, expected.pass);
            EXPECT_EQ(mine.passes, expected.passes);
            EXPECT_EQ(mine.score, expected.score);
            EXPECT_EQ(mine.scorePass, expected.scorePass);
            // A mismatch reports only that the events differ, without printing both long texts.
            EXPECT_TRUE(mine.runEvents == expected.runEvents);
        }
}

}  // namespace
