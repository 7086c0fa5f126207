// Command line, replay files, recording and traces, through the parser and through the program.
#include <gtest/gtest.h>

#include "tests/limited_run.h"
#include "tests/temp_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/replay.h"
#include "game/session.h"
#include "game/trace.h"
#include "platform/image.h"

namespace {

// One text packs in what the parser has to skip or tolerate: a comment, an empty line, a CRLF line
// end and a last line of blanks. Five events must remain, in file order, and two of them may share
// pass 130.
TEST(ReplayFile, ParsesEventsAndComments) {
    Replay replay;
    std::string error;
    ASSERT_TRUE(ParseReplay("# a comment\n\n1 +ESC\r\n120 +Z\n124 -200\n130 time 1765800000\n130 close\n  \t\n", "r.txt",
                            replay, error))
        << error;
    // An assertion, not an expectation, because the checks below index up to events[4].
    ASSERT_EQ(replay.events.size(), 5u);
    EXPECT_EQ(replay.events[0].key, 1);
    EXPECT_EQ(replay.events[2].kind, ReplayEventKind::KeyUp);
    // The sign in "-200" is the event kind and not part of the number, so the line means key 200
    // goes up.
    EXPECT_EQ(replay.events[2].key, 200);
    EXPECT_EQ(replay.events[3].clock, 1765800000);
    EXPECT_EQ(replay.events[4].kind, ReplayEventKind::Close);
}

TEST(ReplayFile, MalformedLinesNameFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"0 +Z", "r.txt:1: '0' is not a pass number"},
        {"x +Z", "r.txt:1: 'x' is not a pass number"},
        {"-3 +Z", "r.txt:1: '-3' is not a pass number"},
        {"5 +Z\n4 -Z", "r.txt:2: pass 4 comes after pass 5"},
        {"5", "r.txt:1: pass 5 has no event"},
        {"5 +Q", "r.txt:1: unknown key 'Q'"},
        {"5 +256", "r.txt:1: unknown key '256'"},
        {"5 *Z", "r.txt:1: unknown event '*Z'"},
        {"5 time", "r.txt:1: 'time' needs a value"},
        {"5 time -1", "r.txt:1: '-1' is not a clock value"},
        {"5 time 99999999999999999999", "r.txt:1: '99999999999999999999' is not a clock value"},
        {"# ok\n5 close now", "r.txt:2: unexpected 'now' after the event"},
        {"99999999999 +Z", "r.txt:1: '99999999999' is not a pass number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Replay replay;
        std::string error;
        EXPECT_FALSE(ParseReplay(c.text, "r.txt", replay, error));
        // rfind with position 0 can match at the very start only, so this is a "starts with" test.
        // The message may go on after the expected part, and the whole of it is printed on
        // failure.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// Options are accepted both as two arguments and as one with '=', and --screenshot may be
// repeated, keeping its order. The second half lists refusals, each of which must name the option
// at fault.
TEST(CommandLine, OptionsAndTheirErrors) {
    Options options;
    std::string error;
    const char* good[] = {"tumblerun", "--headless", "--frames", "30", "--trace=-", "--screenshot", "5:a.png",
                          "--screenshot=7:b.png"};
    // The count must match the array above: the program name plus seven arguments. Adding an
    // argument there without raising the 8 would leave it unparsed.
    ASSERT_TRUE(ParseCommandLine(8, good, options, error)) << error;
    EXPECT_EQ(options.frames, 30u);
    EXPECT_EQ(options.tracePath, "-");
    ASSERT_EQ(options.screenshots.size(), 2u);
    // "7:b.png" splits at the colon into pass 7 and the path b.png.
    EXPECT_EQ(options.screenshots[1].pass, 7u);
    EXPECT_EQ(options.screenshots[1].path, "b.png");

    struct Case {
        std::vector<const char*> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{"tumblerun", "--headless"}, "--headless needs --frames"},
        {{"tumblerun", "--frames", "0"}, "--frames: '0'"},
        {{"tumblerun", "--frames"}, "--frames needs a number"},
        {{"tumblerun", "--frames", "ten"}, "--frames: 'ten'"},
        {{"tumblerun", "--screenshot", "5"}, "--screenshot: '5'"},
        {{"tumblerun", "--screenshot", "0:x.png"}, "--screenshot: '0:x.png'"},
        {{"tumblerun", "--replay"}, "--replay needs a file name"},
        {{"tumblerun", "--fast"}, "unknown option '--fast'"},
        {{"tumblerun", "--headless=1", "--frames", "2"}, "--headless takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The same Options object is used again and still holds 30 frames from the accepted line.
        // The first row therefore also demands that an old value does not satisfy --headless,
        // which must find --frames among its own arguments.
        EXPECT_FALSE(ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), options, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// A number must be written with as few digits as read back to the same double. 0.15000000000000002
// may not be cut to 0.15, which is a different double, while 195.3f shows its float rounding once
// widened and so needs the long form.
TEST(TraceNumbers, ShortestRoundTrip) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{20, "20"}, Case{200.05, "200.05"}, Case{0.15000000000000002, "0.15000000000000002"},
                          Case{-9.95, "-9.95"}, Case{static_cast<double>(195.3f), "195.3000030517578"}}) {
        // A new string for each case, so the comparison covers the whole text and not the end of a
        // growing one.
        std::string out;
        AppendNumber(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

// The program itself, run in a folder of the test's own.
class Program : public ::testing::Test {
protected:
    // The process id and the test name together keep test processes that run side by side out of
    // each other's folders. The initializer runs when the fixture is built for a test, when
    // GoogleTest already knows which test is current.
    std::string folder = TempFolder() + "tumblerun-program-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();

    void SetUp() override {
        // The first rm clears what a killed run with the same process id may have left. data is a
        // real folder, so rankings are written here, while data/dat is a link into the source tree
        // and needs no copying. The link is made last because its parent must exist.
        ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data' && ln -s '" +
                               TUMBLERUN_SOURCE_DIR "/data/dat' '" + folder + "/data/dat'")
                                  .c_str()),
                  0);
    }
    // rm -rf deletes the data/dat link itself and does not follow it, so the source tree's data
    // stays.
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    // Runs the program in the folder; returns its exit status, standard output in `out`. A run
    // that hangs is stopped (status 124) rather than stalling the suite.
    int Run(const std::string& arguments, std::string* out = nullptr) {
        int status = Shell("timeout 100 \"$GAME\" " + arguments + " > out.txt 2> err.txt");
        if (out) *out = Read("out.txt");
        return status;
    }
    // Runs a shell command in the folder, the program's path in $GAME; returns its exit status.
    int Shell(const std::string& command) {
        int status = std::system(("cd '" + folder + "' && GAME='" TUMBLERUN_BINARY "' && " + command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The program's peak memory in kilobytes for a run with these arguments.
    long PeakKilobytes(const std::string& arguments) {
        pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c",
                    ("cd '" + folder + "' && exec '" TUMBLERUN_BINARY "' " + arguments + " >/dev/null 2>&1").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments;
        return usage.ru_maxrss;
    }
    // Starts the program in the folder with its trace (--trace -) going into a pipe; the read end
    // in `trace`, standard error in `errName`. The process id, or -1.
    pid_t StartTracing(const std::string& arguments, const std::string& errName, int& trace) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ends[1], 1);
            ::close(ends[0]);
            ::close(ends[1]);
            ::execl("/bin/sh", "sh", "-c",
                    ("cd '" + folder + "' && exec '" TUMBLERUN_BINARY "' " + arguments + " --trace - 2> " + errName).c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        trace = ends[0];
        return child;
    }
    std::vector<uint32_t> Ranking(const std::string& name = "data/score.dat") {
        std::string bytes = Read(name);
        std::vector<uint32_t> scores;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            scores.push_back(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                             static_cast<uint8_t>(bytes[i + 2]) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 24);
        return scores;
    }
    std::string Read(const std::string& name) {
        std::ifstream file(folder + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }
};

// Starts a run and leaves the keys alone: the character falls, the game is over in pass 306 with a
// score of 82, and the ranking holds it from then on.
constexpr const char* ShortRun = "3 time 1765800000\n10 +Z\n11 -Z\n";
// Ten places of four bytes each, which is the 40-byte file size the other tests look for.
const std::vector<uint32_t> ShortRunRanking = {82, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(Program, ThreeHeadlessFrames) {
    std::string out;
    ASSERT_EQ(Run("--headless --frames 3 --trace -", &out), 0);
    std::vector<std::string> lines = Lines(out);
    // Three passes and one closing record. The lines are indexed below, so a wrong count must stop
    // the test here.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("\"pass\":1,\"state\":1,"), std::string::npos);
    EXPECT_NE(lines[0].find("\"draws\":[]}"), std::string::npos);
    EXPECT_NE(lines[2].find("\"pass\":3,\"state\":1,"), std::string::npos);
    // The closing record carries the number of the pass that would have come next: 4 after three
    // finished ones.
    EXPECT_EQ(lines[3], "{\"end\":\"frames\",\"pass\":4}");
    // The folder began without a ranking, so even a run that scores nothing writes a full one.
    EXPECT_EQ(Read("data/score.dat").size(), 40u);
}

// Escape in pass 1 ends the run before that pass leaves a trace record, so the closing record is
// the whole output. The odd-sized ranking must survive byte for byte, although a run that goes on
// rewrites a file of the wrong size.
TEST_F(Program, EscapeInTheFirstPassLeavesTheRankingFileAlone) {
    std::string ranking = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";  // 44 bytes, not a ranking we wrote
    Write("data/score.dat", ranking);
    Write("esc.txt", "1 +ESC\n");
    std::string out;
    ASSERT_EQ(Run("--headless --frames 10 --replay esc.txt --trace -", &out), 0);
    EXPECT_EQ(out, "{\"end\":\"escape\",\"pass\":1}\n");
    EXPECT_EQ(Read("data/score.dat"), ranking);
}

TEST_F(Program, ARankingThatCannotBeReadIsNotOverwritten) {
    ASSERT_EQ(::mkdir((folder + "/data/score.dat").c_str(), 0700), 0);  // reads fail with EISDIR
    // An unusable ranking is a warning on standard error and not a failure: the exit status stays
    // 0.
    ASSERT_EQ(Run("--headless --frames 3"), 0);
    struct stat info;
    ASSERT_EQ(::stat((folder + "/data/score.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_NE(Read("err.txt").find("the ranking was not saved"), std::string::npos) << Read("err.txt");
}

// A recording made while a replay plays must lead to the same trace when it is played in turn.
// Escape in pass 300 ends both runs well before the limit of 400.
TEST_F(Program, RecordingAReplayReproducesItsTrace) {
    Write("play.txt", "3 time 1765800000\n10 +Z\n11 -Z\n200 +RIGHT\n230 +Z\n231 -Z\n260 -RIGHT\n262 +LEFT\n300 +ESC\n");
    ASSERT_EQ(Run("--headless --frames 400 --replay play.txt --trace first.jsonl --record again.txt"), 0);
    ASSERT_EQ(Run("--headless --frames 400 --replay again.txt --trace second.jsonl"), 0);
    std::string first = Read("first.jsonl");
    // Two missing traces would read as two empty strings and compare equal. Asking for more than
    // 250 lines rules that out.
    EXPECT_GT(Lines(first).size(), 250u);
    EXPECT_EQ(first, Read("second.jsonl"));
    // play.txt sets the clock in pass 3, but the recording notes it in pass 10, the pass of the
    // first key. The recording is thus not a plain copy of the replay, and the equal traces say
    // something about both.
    EXPECT_NE(Read("again.txt").find("10 time 1765800000"), std::string::npos);
}

// A long run played by the autoplay bot: if anything in the simulation changes by one frame or
// one bit, the run goes elsewhere and these passes move.
TEST_F(Program, RecordedRunToLevelFourPlaysTheSame) {
    std::string out;
    ASSERT_EQ(Run("--headless --frames 3715 --replay '" TUMBLERUN_SOURCE_DIR "/tests/data/level4.replay' --trace -", &out), 0);
    std::vector<std::string> lines = Lines(out);
    // 3715 passes plus the closing record. The fixed index 3564 further down relies on this size.
    ASSERT_EQ(lines.size(), 3716u);
    // Trace records start at pass 1 while the vector starts at 0, hence i + 1. Text that is never
    // found gives 0, which is no pass number, so the comparison fails plainly.
    auto firstPassWith = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i + 1;
        return size_t{0};
    };
    EXPECT_EQ(firstPassWith("\"state\":3,"), 218u);  // the last countdown pass; 219 is the first run pass
    EXPECT_EQ(firstPassWith("\"level\":4,"), 3062u);
    EXPECT_EQ(firstPassWith("\"state\":4,"), 3565u);
    // Index 3564 is pass 3565, the first with state 4. Its score is 3322 while its ranking already
    // lists 3321, and both numbers are held here as they stand.
    EXPECT_NE(lines[3564].find("\"score\":3322,"), std::string::npos);
    EXPECT_NE(lines[3564].find("\"ranking\":[3321,0,"), std::string::npos);
    // F9 0C is 0x0CF9 = 3321 in little-endian order, so the file agrees with the ranking in the
    // trace. The explicit length of 4 is needed because the literal contains NUL bytes.
    EXPECT_EQ(Read("data/score.dat").substr(0, 4), std::string("\xf9\x0c\0\0", 4));
}

// Unusable input has exit status 2 and a message of its own. The cases share one folder, so
// anything a refused run left behind would still be there for the next.
TEST_F(Program, BadInputStopsBeforeTheGameStarts) {
    Write("bad.txt", "1 +Z\n2 jump\n");
    const std::pair<std::string, std::string> cases[] = {
        {"--headless --frames 5 --replay bad.txt", "bad.txt:2: unknown event 'jump'"},
        {"--headless --frames 5 --replay missing.txt", "missing.txt: cannot open the replay"},
        {"--headless --frames 5 --trace no/such/folder.jsonl", "no/such/folder.jsonl: cannot write the trace"},
        {"--bogus", "unknown option '--bogus'"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Run(arguments), 2);
        EXPECT_NE(Read("err.txt").find(message), std::string::npos) << Read("err.txt");
        struct stat info;
        // stat must fail here. A run that gets as far as playing writes this file even without a
        // score, so its absence shows that the game never started.
        EXPECT_NE(::stat((folder + "/data/score.dat").c_str(), &info), 0);
    }
}

TEST_F(Program, ScreenshotIsWhatThePassDrew) {
    // Pass 2 lies within the three frames and pass 9 does not. The picture that could not be taken
    // is reported, yet the run still succeeds.
    ASSERT_EQ(Run("--headless --frames 3 --screenshot 2:title.png --screenshot 9:late.png"), 0);
    // A PNG file opens with one non-ASCII byte followed by the letters PNG, so the comparison
    // starts at offset 1.
    EXPECT_EQ(Read("title.png").substr(1, 3), "PNG");
    EXPECT_NE(Read("err.txt").find("no screenshot late.png"), std::string::npos);
}

// A check paints nothing unless a picture is asked for; then it is the same picture as the replay's.
TEST_F(Program, AScreenshotDuringACheckIsTheReplaysPicture) {
    Write("play.txt", "3 time 1765800000\n10 +Z\n11 -Z\n200 +RIGHT\n260 -RIGHT\n300 +ESC\n");
    ASSERT_EQ(Run("--headless --frames 400 --replay play.txt --record rec.txt --screenshot 250:replayed.png"), 0);
    ASSERT_EQ(Run("--verify rec.txt --screenshot 250:checked.png"), 0) << Read("err.txt");
    const std::string picture = Read("replayed.png");
    EXPECT_EQ(picture.substr(1, 3), "PNG");
    EXPECT_EQ(picture, Read("checked.png"));
}

TEST_F(Program, ARankingThatIsNoRegularFileIsLeftAloneWithoutWaiting) {
    // A FIFO would block the first read until some writer came, which never happens.
    ASSERT_EQ(::mkfifo((folder + "/data/score.dat").c_str(), 0600), 0);
    // Had the program blocked on the FIFO, the timeout in Run would end it with status 124 and
    // this check would fail.
    ASSERT_EQ(Run("--headless --frames 10"), 0);
    EXPECT_NE(Read("err.txt").find("data/score.dat (not a regular file)"), std::string::npos) << Read("err.txt");
    struct stat info;
    // lstat and the file type together show that the FIFO is still there and was not replaced by a
    // saved ranking.
    ASSERT_EQ(::lstat((folder + "/data/score.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(Program, AReaderThatStopsEarlyEndsTheTraceNotTheGame) {
    Write("run.txt", ShortRun);
    // A pipeline's status is that of its last command, here head, so the program's own status is
    // put in a file. head leaves after 100 bytes, and later trace writes meet a closed pipe.
    ASSERT_EQ(Shell("{ \"$GAME\" --headless --frames 320 --replay run.txt --trace - 2> err.txt; echo $? > status.txt; } "
                    "| head -c 100 > out.txt"),
              0);
    EXPECT_EQ(Read("status.txt"), "0\n");
    EXPECT_EQ(Read("out.txt").size(), 100u);
    EXPECT_EQ(Read("err.txt"), "");  // the reader wanted no more; that is no error
    // The score of 82 exists only if play went on to the end of the game in pass 306, long after
    // the reader had gone. The 320 frames leave room for that.
    EXPECT_EQ(Ranking(), ShortRunRanking);
}

// Outputs are compared with the replay, and with each other, by the file they lead to and not by
// spelling. The cases go through the same name, a "./" prefix, a symbolic link and a hard link.
TEST_F(Program, OutputsThatWouldOverwriteTheReplayAreRefused) {
    const std::string replay = std::string("# my best run, with notes\n") + ShortRun;
    Write("x.rpl", replay);
    // A relative link target is resolved from the link's own folder, so the bare name is right
    // here.
    ASSERT_EQ(::symlink("x.rpl", (folder + "/link.rpl").c_str()), 0);
    // A hard link is a second name for the same file with nothing in its path to give that away,
    // so comparing resolved paths would not catch it.
    ASSERT_EQ(::link((folder + "/x.rpl").c_str(), (folder + "/hard.rpl").c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"--replay x.rpl --record x.rpl", "--record x.rpl would overwrite --replay x.rpl: they are the same file"},
        {"--replay x.rpl --record ./x.rpl", "--record ./x.rpl would overwrite --replay x.rpl"},
        {"--replay link.rpl --record x.rpl", "--record x.rpl would overwrite --replay link.rpl"},
        {"--replay x.rpl --trace hard.rpl", "--trace hard.rpl would overwrite --replay x.rpl"},
        {"--replay x.rpl --screenshot 2:x.rpl", "--screenshot x.rpl would overwrite --replay x.rpl"},
        {"--record new.txt --trace ./new.txt", "--trace ./new.txt would overwrite --record new.txt"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Run("--headless --frames 5 " + arguments), 2);
        EXPECT_NE(Read("err.txt").find(message), std::string::npos) << Read("err.txt");
        // Checked after each case: the refusal has to come before an output is opened, since
        // opening one for writing would already have emptied the replay.
        EXPECT_EQ(Read("x.rpl"), replay);
        // In the last case neither name exists yet, so the clash must be found without a file to
        // look at, and finding it may not create one.
        EXPECT_FALSE(std::filesystem::exists(folder + "/new.txt"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/data/score.dat"));
    }
    // Distinct files are fine, and so are two pictures into one file.
    EXPECT_EQ(Run("--headless --frames 5 --replay x.rpl --record y.rpl --screenshot 2:a.png --screenshot 3:a.png"), 0)
        << Read("err.txt");
}

TEST_F(Program, SavesNeedNoFixedTemporaryName) {
    Write("run.txt", ShortRun);
    // A stray folder where a fixed temporary name would go blocks nothing.
    ASSERT_EQ(::mkdir((folder + "/data/score.dat.tmp").c_str(), 0700), 0);
    ASSERT_EQ(Run("--headless --frames 320 --replay run.txt"), 0) << Read("err.txt");
    EXPECT_EQ(Ranking(), ShortRunRanking);
    // Copies that end at the same moment each save whole, and leave no temporary file behind.
    for (int round = 0; round < 10; ++round) {
        // Each round starts without a ranking, so all three copies have one to write.
        std::remove((folder + "/data/score.dat").c_str());
        // The copies run in the background and a bare wait returns 0 whatever they returned, so
        // trouble shows only in err.txt. It is opened for appending so that no copy wipes out
        // another's message.
        ASSERT_EQ(Shell("for i in 1 2 3; do \"$GAME\" --headless --frames 2 2>> err.txt & done; wait"), 0);
        EXPECT_EQ(Read("err.txt"), "") << "round " << round;
        EXPECT_EQ(Read("data/score.dat").size(), 40u);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/data"))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with the fixed list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dat", "score.dat", "score.dat.tmp"}));
}

// Two copies in one folder, each started before the other saved: each saves the ranking it finds
// on the disk with its own score added, not the ranking it read at its start.
TEST_F(Program, TwoCopiesEndingTogetherKeepBothScores) {
    const std::string run = "--headless --frames 3715 --replay '" TUMBLERUN_SOURCE_DIR "/tests/data/level4.replay'";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every other round starts from a ranking of the player's; the others from none.
        std::vector<uint32_t> expected = {3321, 3321, 0, 0, 0, 0, 0, 0, 0, 0};
        std::remove((folder + "/data/score.dat").c_str());
        if (round % 2 == 1) {
            Write("data/score.dat", std::string("\x88\x13\0\0", 4) + std::string("\x64\0\0\0", 4) + std::string(32, '\0'));
            expected = {5000, 3321, 3321, 100, 0, 0, 0, 0, 0, 0};
        }
        int traces[2] = {-1, -1};
        pid_t copies[2];
        for (int i = 0; i < 2; ++i) {
            copies[i] = StartTracing(run, "err" + std::to_string(i) + ".txt", traces[i]);
            ASSERT_GE(copies[i], 0);
        }
        // A copy's first trace bytes come after its first pass, which read the ranking; until the
        // test reads on, the copy waits on its full pipe, its save 3 MB of trace away. So once
        // both have sent something, both have read the ranking and neither has saved.
        char bytes[65536];
        size_t traced[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            ssize_t n = ::read(traces[i], bytes, sizeof bytes);
            ASSERT_GT(n, 0);
            traced[i] += static_cast<size_t>(n);
        }
        // Then both run on together to their ends.
        for (int open = 2; open > 0;) {
            struct pollfd waiting[2];
            for (int i = 0; i < 2; ++i) waiting[i] = {traces[i], POLLIN, 0};
            ASSERT_GT(::poll(waiting, 2, -1), 0);
            for (int i = 0; i < 2; ++i) {
                if (traces[i] < 0 || !(waiting[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(traces[i], bytes, sizeof bytes);
                if (n > 0) {
                    traced[i] += static_cast<size_t>(n);
                    continue;
                }
                ::close(traces[i]);
                traces[i] = -1;
                --open;
            }
        }
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            ASSERT_EQ(::waitpid(copies[i], &status, 0), copies[i]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_GT(traced[i], 1000000u);  // far more than a pipe holds
            EXPECT_EQ(Read("err" + std::to_string(i) + ".txt"), "");
        }
        EXPECT_EQ(Read("data/score.dat").size(), 40u);
        EXPECT_EQ(Ranking(), expected);
    }
}

// A save killed half way leaves its temporary; the next save removes it, but never one that a
// live process may be writing, nor anything else in the folder.
TEST_F(Program, StaleTemporariesOfGoneProcessesAreRemoved) {
    Write("run.txt", ShortRun);
    // No Linux process can have a number of 2^22 or more: that process is gone.
    const std::string gone = "data/score.dat.tmp-4194304-0", alive = "data/score.dat.tmp-" + std::to_string(::getpid()) + "-0";
    const std::string kept[] = {alive, "data/score.dat.tmp-notes", "data/score.dat.tmp-4194304-x",
                                "data/other.dat.tmp-4194304-0"};
    Write(gone, "half a ranking");
    for (const std::string& name : kept) Write(name, "not ours to remove");
    ASSERT_EQ(::mkdir((folder + "/data/score.dat.tmp-4194304-1").c_str(), 0700), 0);  // no file at all
    ASSERT_EQ(Run("--headless --frames 320 --replay run.txt"), 0) << Read("err.txt");
    EXPECT_EQ(Ranking(), ShortRunRanking);
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + gone));
    for (const std::string& name : kept) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Read(name), "not ours to remove");
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/data/score.dat.tmp-4194304-1"));
    EXPECT_EQ(Read("err.txt"), "");
}

TEST_F(Program, ALinkedRankingIsSavedWhereTheLinkLeads) {
    Write("run.txt", ShortRun);
    ASSERT_EQ(::mkdir((folder + "/synced").c_str(), 0700), 0);
    Write("synced/score.dat", std::string("\x64\0\0\0", 4) + std::string(36, '\0'));  // 100 at the top
    // The target is relative to data, where the link lies, and so has to climb out with "..".
    ASSERT_EQ(::symlink("../synced/score.dat", (folder + "/data/score.dat").c_str()), 0);
    ASSERT_EQ(Run("--headless --frames 320 --replay run.txt"), 0) << Read("err.txt");
    struct stat info;
    // lstat looks at the link itself, where stat would follow it. A save that renamed a new file
    // over the link would leave a regular file here.
    ASSERT_EQ(::lstat((folder + "/data/score.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // The new 82 goes in below the 100 that was already there, which shows that the old ranking
    // was read through the link as well.
    EXPECT_EQ(Ranking("synced/score.dat"), (std::vector<uint32_t>{100, 82, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A link to a ranking not made yet makes it there.
    std::remove((folder + "/synced/score.dat").c_str());
    ASSERT_EQ(Run("--headless --frames 320 --replay run.txt"), 0) << Read("err.txt");
    EXPECT_EQ(Ranking("synced/score.dat"), ShortRunRanking);
    ASSERT_EQ(::lstat((folder + "/data/score.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// Three frames bring no new score, so there is nothing to save.
TEST_F(Program, AnUnchangedRankingIsLeftAsItIs) {
    Write("data/score.dat", std::string("\x07\0\0\0", 4) + std::string(36, '\0'));
    struct stat before, after;
    ASSERT_EQ(::stat((folder + "/data/score.dat").c_str(), &before), 0);
    ASSERT_EQ(Run("--headless --frames 3"), 0);
    ASSERT_EQ(::stat((folder + "/data/score.dat").c_str(), &after), 0);
    // Putting a new file in place of the old one would give the name another inode number, even
    // with identical bytes.
    EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
    // A short file is no ranking of the game's own: it is written out whole.
    Write("data/score.dat", std::string("\x07\0\0\0", 4));
    ASSERT_EQ(Run("--headless --frames 3"), 0);
    // The 7 from the four-byte file is kept and the nine missing places are filled with zeros.
    EXPECT_EQ(Ranking(), (std::vector<uint32_t>{7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Program, ReplaysAreReadAsTheyArePlayed) {
    // Two million events, 21 MB: the run must not hold them.
    {
        std::ofstream big(folder + "/big.txt");
        // Each step of the loop writes a press and a release, one million steps in all. The
        // enclosing block closes the stream, so the file is complete before it is measured.
        for (int pass = 2; pass <= 2000000; pass += 2) big << pass << " +Z\n" << pass + 1 << " -Z\n";
    }
    Write("small.txt", "2 +Z\n3 -Z\n");
    // The small replay gives the program's own memory use, which the subtraction below takes out.
    // Loading a 21 MB file whole would go far past the 4096 kB allowed.
    long small = PeakKilobytes("--headless --frames 30 --replay small.txt");
    long big = PeakKilobytes("--headless --frames 30 --replay big.txt");
    EXPECT_LT(big - small, 4096) << "small " << small << " kB, big " << big << " kB";

    // A replay through a pipe is checked first like any other, then played.
    Write("play.txt", "3 time 1765800000\n10 +Z\n11 -Z\n200 +RIGHT\n230 +Z\n231 -Z\n260 -RIGHT\n300 +ESC\n");
    ASSERT_EQ(Run("--headless --frames 400 --replay play.txt --trace file.jsonl"), 0);
    // Opening a FIFO for writing waits for a reader, so cat has to run in the background or the
    // shell would never reach the program. A pipe cannot be rewound, unlike the plain file whose
    // trace serves as the measure here.
    ASSERT_EQ(Shell("mkfifo pipe && { cat play.txt > pipe & } && timeout 100 \"$GAME\" --headless --frames 400 "
                    "--replay pipe --trace pipe.jsonl"),
              0);
    EXPECT_EQ(Read("pipe.jsonl"), Read("file.jsonl"));
    // The pipe from the previous command is used again with a new writer. The closing test turns
    // the expected status 2 into 0, so a refusal is what passes the assertion.
    ASSERT_EQ(Shell("{ printf '5 +Z\\n6 jump\\n' > pipe & } && timeout 100 \"$GAME\" --headless --frames 40 "
                    "--replay pipe 2> err.txt; test $? = 2"),
              0);
    EXPECT_NE(Read("err.txt").find("pipe:2: unknown event 'jump'"), std::string::npos) << Read("err.txt");
}

// 64 MiB of address space is about twice what a headless start maps (its libraries and its
// buffers): the start must fit, and a picture too big for what is left must be said, not abort.
TEST_F(Program, AShortageOfMemoryIsSaidNotAborted) {
    if (!AddressLimitsWork) GTEST_SKIP() << "no address space limit under the sanitizers";
    constexpr unsigned long Limit = 64 << 10;
    const std::vector<std::string> start = {TUMBLERUN_BINARY, "--headless", "--frames", "3", "--trace", "trace.jsonl"};
    LimitedRun run = RunWithAddressLimit(start, Limit, folder);
    EXPECT_TRUE(run.exited) << "killed by signal " << run.status;
    ASSERT_EQ(run.status, 0) << Read("err.txt");
    EXPECT_EQ(Lines(Read("trace.jsonl")).size(), 4u);
    EXPECT_EQ(Read("err.txt"), "");

    // The title's background as large as the loader allows: its 64 MiB of pixels cannot fit.
    ASSERT_EQ(Shell("rm data/dat && cp -rs '" TUMBLERUN_SOURCE_DIR "/data/dat' data/dat && rm data/dat/image/tit.png "
                    "&& rm data/score.dat"),
              0);
    const std::vector<uint32_t> pixels(size_t{8192} * 2048, 0xFF203040u);
    ASSERT_TRUE(WritePng((folder + "/data/dat/image/tit.png").c_str(), pixels.data(), 8192, 2048));
    run = RunWithAddressLimit(start, Limit, folder);
    EXPECT_TRUE(run.exited) << "killed by signal " << run.status;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Read("err.txt"), "tumblerun: out of memory while loading the pictures, sounds and ranking\n");
    struct stat info;
    EXPECT_NE(::stat((folder + "/data/score.dat").c_str(), &info), 0);  // nothing saved from a run that never was
}

// A pipe is kept in a temporary copy while it is checked: one that never ends must neither hold
// the game back for ever nor fill the disk. (ulimit -f stops a copy that grows without bound.)
TEST_F(Program, ReplaysLongerThanAnyRecordingAreRefused) {
    const std::string limit = std::to_string(MaxReplayBytes);
    struct Case {
        std::string name, make;  // `make` writes the replay `name`
        int status;
    };
    const Case cases[] = {
        {"endless", "mkfifo endless && { yes '# c' > endless & }", 2},
        {"exact.txt", "yes '# c' | head -c " + limit + " > exact.txt", 0},
        {"over.txt", "yes '# c' | head -c $((" + limit + " + 1)) > over.txt", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        EXPECT_EQ(Shell(c.make + " && (ulimit -f 262144 && timeout 100 \"$GAME\" --headless --frames 320 --replay " +
                        c.name + ") 2> err.txt"),
                  c.status)
            << Read("err.txt");
        EXPECT_EQ(Read("err.txt"), c.status == 0 ? ""
                                                 : "tumblerun: " + c.name +
                                                       ": the replay is longer than 64 MiB, more than any recording "
                                                       "holds; it is not read further\n");
        Shell("rm -f " + c.name);
    }
}

// A line break, LF or CR LF, does not count towards the length of its line.
TEST_F(Program, TheLongestLinesMayEndInCrLf) {
    const std::string comment = "# " + std::string(MaxReplayLineLength - 2, 'x');
    const std::string start = "10 +Z" + std::string(MaxReplayLineLength - 5, ' ');  // longest, still an event
    Write("lf.txt", comment + "\n" + start + "\n11 -Z\n");
    Write("crlf.txt", comment + "\r\n" + start + "\r\n11 -Z\r\n");
    ASSERT_EQ(Run("--headless --frames 20 --replay lf.txt --trace lf.jsonl"), 0) << Read("err.txt");
    ASSERT_EQ(Run("--headless --frames 20 --replay crlf.txt --trace crlf.jsonl"), 0) << Read("err.txt");
    EXPECT_EQ(Read("crlf.jsonl"), Read("lf.jsonl"));
    EXPECT_NE(Read("crlf.jsonl").find("\"pass\":11,\"state\":2,"), std::string::npos);  // Z started the countdown
    Replay replay;
    std::string error;
    EXPECT_TRUE(ParseReplay(comment + "\r\n" + start + "\r\n", "crlf.txt", replay, error)) << error;
    EXPECT_EQ(replay.events.size(), 1u);

    Write("long.txt", "1 +Z\r\n" + comment + "x\r\n");
    EXPECT_EQ(Run("--headless --frames 5 --replay long.txt"), 2);
    EXPECT_NE(Read("err.txt").find("long.txt:2: the line is longer than 4096 characters"), std::string::npos)
        << Read("err.txt");
    EXPECT_FALSE(ParseReplay("1 +Z\r\n" + comment + "x\r\n", "long.txt", replay, error));
}

TEST_F(Program, OverlongReplayLinesAreRefusedByNumber) {
    Write("long.txt", "1 +Z\n# " + std::string(5000, 'x') + "\n");
    EXPECT_EQ(Run("--headless --frames 5 --replay long.txt"), 2);
    EXPECT_NE(Read("err.txt").find("long.txt:2: the line is longer than 4096 characters"), std::string::npos)
        << Read("err.txt");
    // The string is built with a length because it holds a NUL. Both unprintable bytes around the
    // Q must appear as '?' in the message, so control characters do not reach the terminal.
    Write("nul.txt", std::string("1 +Z\n2 +\x01Q\0\n", 13));
    EXPECT_EQ(Run("--headless --frames 5 --replay nul.txt"), 2);
    EXPECT_NE(Read("err.txt").find("nul.txt:2: unknown key '?Q?'"), std::string::npos) << Read("err.txt");
}

}  // namespace
