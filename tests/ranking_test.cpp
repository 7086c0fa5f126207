// The ranking's insertion rule and the score file.
#include <gtest/gtest.h>

#include "tests/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "game/game.h"
#include "game/small_file.h"

namespace {

// Takes at most RankingSize scores, since the loop copies them without a check. Table({1}) means
// the single score 1, not a list of length 1; the other entries keep their defaults.
RankingTable Table(std::vector<uint32_t> scores) {
    RankingTable table;
    for (size_t i = 0; i < scores.size(); ++i) table.scores[i] = scores[i];
    return table;
}

std::vector<uint32_t> Scores(const RankingTable& table) { return {table.scores, table.scores + RankingSize}; }

TEST(Ranking, InsertionRule) {
    struct Case {
        const char* name;
        std::vector<uint32_t> before;
        uint32_t score;
        std::vector<uint32_t> after;
    };
    // The search runs from the top to the first entry that the new score beats, and the tenth
    // drops out. The table out of order proves the direction: 7 beats 5 at once, while a search
    // from the bottom would stop below 9. In the unsigned case, a signed comparison would take
    // 2147483648 for a negative number.
    const Case cases[] = {
        {"equal to the tenth stays out", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 1, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"one above the tenth replaces it", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 2, {10, 9, 8, 7, 6, 5, 4, 3, 2, 2}},
        {"equal to the first goes below it", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10, {10, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
        {"a new best", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 11, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
        {"zero into zeros changes nothing", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"first score", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"unsigned: 2^31 ranks above", {2147483647u, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2147483648u,
         {2147483648u, 2147483647u, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a table out of order is taken as it is", {5, 9, 0, 0, 0, 0, 0, 0, 0, 0}, 7, {7, 5, 9, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RankingTable table = Table(c.before);
        InsertScore(table, c.score);
        EXPECT_EQ(Scores(table), c.after);
    }
}

TEST(Ranking, AddedScoresAreWhatTheGameInserted) {
    struct Case {
        const char* name;
        std::vector<uint32_t> loaded;
        std::vector<uint32_t> scores;  // inserted in this order
        std::vector<uint32_t> added;
    };
    const Case cases[] = {
        {"nothing played", {9, 5}, {}, {}},
        {"a score that did not qualify", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {3}, {}},
        {"two into an empty ranking", {}, {40, 70}, {70, 40}},
        {"a tie with a loaded score counts once more", {50, 20}, {50}, {50}},
        {"one pushed out again by later ones", {9, 8, 7, 6, 5, 4, 3, 2, 1}, {2, 10, 11}, {11, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RankingTable loaded = Table(c.loaded), ranking = loaded;
        for (uint32_t score : c.scores) InsertScore(ranking, score);
        EXPECT_EQ(AddedScores(ranking, loaded), c.added);
    }
}

class ScoreFile : public ::testing::Test {
protected:
    // This has to be declared before the path, which is built from it, because members are
    // initialised in order of declaration.
    std::string folder = MakeScratchFolder("tumblerun-ranking-");
    std::string path = folder + "/score.dat";
    void TearDown() override {
        // Entries of a read-only folder cannot be deleted, so the rights come back first, even if
        // a test stopped half way.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(folder);
    }
    // What the folder holds besides the ranking: a failed save must leave nothing behind.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path() != path) names.push_back(entry.path().filename().string());
        return names;
    }
    void WriteBytes(const std::vector<unsigned char>& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the next call reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::vector<unsigned char> ReadBytes() {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
};

TEST_F(ScoreFile, RoundTripIsByteForByte) {
    // The values sit around byte borders, such as 255 and 256, with one above 2^31, so that a lost
    // or swapped byte shows. Ten entries of 4 bytes make 40.
    RankingTable table = Table({4000000000u, 70000, 65536, 256, 255, 3, 2, 1, 0, 0});
    ASSERT_TRUE(WriteScoreFile(table, path));
    std::vector<unsigned char> bytes = ReadBytes();
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes[0], 0x00);  // 4000000000 = 0xEE6B2800, little-endian
    EXPECT_EQ(bytes[3], 0xEE);
    RankingTable read;
    ASSERT_TRUE(ReadScoreFile(read, path));
    EXPECT_EQ(Scores(read), Scores(table));
    ASSERT_TRUE(WriteScoreFile(read, path));
    EXPECT_EQ(ReadBytes(), bytes);
}

TEST_F(ScoreFile, ShortLongAndMissingFiles) {
    RankingTable table;
    EXPECT_TRUE(ReadScoreFile(table, path));  // missing: ten zeros
    EXPECT_EQ(Scores(table), std::vector<uint32_t>(10, 0));

    // 9 bytes: two whole entries; the ninth byte is ignored.
    WriteBytes({1, 0, 0, 0, 2, 0, 0, 0, 9});
    ASSERT_TRUE(ReadScoreFile(table, path));
    EXPECT_EQ(Scores(table), (std::vector<uint32_t>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));

    std::vector<unsigned char> longFile(44, 0);
    longFile[36] = 7;
    longFile[40] = 99;
    WriteBytes(longFile);
    RankingTable fromLong;
    ASSERT_TRUE(ReadScoreFile(fromLong, path));
    EXPECT_EQ(fromLong.scores[9], 7u);
    ASSERT_TRUE(WriteScoreFile(fromLong, path));
    EXPECT_EQ(ReadBytes().size(), 40u);
}

// Another copy of the game saved between this game's start and its save.
TEST_F(ScoreFile, SavesMergeWithWhatTheFileHoldsNow) {
    struct Case {
        const char* name;
        std::vector<uint32_t> loaded;  // the file at this game's start
        std::vector<uint32_t> scores;  // this game's runs
        bool fileNow;                  // whether the file is there at the save
        std::vector<uint32_t> now;     // and what it holds then
        std::vector<uint32_t> saved;
    };
    const Case cases[] = {
        {"nobody else saved", {90, 10}, {50}, true, {90, 10}, {90, 50, 10, 0, 0, 0, 0, 0, 0, 0}},
        {"nobody else saved: a hand-edited order stays", {5, 9}, {7}, true, {5, 9}, {7, 5, 9, 0, 0, 0, 0, 0, 0, 0}},
        {"another copy saved its score", {90, 10}, {50}, true, {90, 60, 10}, {90, 60, 50, 10, 0, 0, 0, 0, 0, 0}},
        {"both copies scored the same", {}, {3321}, true, {3321}, {3321, 3321, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"this game's scores no longer qualify", {}, {5, 6}, true, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
         {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        {"the player emptied the ranking meanwhile", {90, 10}, {50}, false, {}, {50, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        RankingTable loaded = Table(c.loaded), ranking = loaded;
        for (uint32_t score : c.scores) InsertScore(ranking, score);
        if (c.fileNow) {
            ASSERT_TRUE(WriteScoreFile(Table(c.now), path));
        }
        ASSERT_TRUE(SaveRanking(ranking, loaded, path));
        EXPECT_EQ(Scores(ranking), c.saved);
        RankingTable onDisk;
        ASSERT_TRUE(ReadScoreFile(onDisk, path));
        EXPECT_EQ(Scores(onDisk), c.saved);
        EXPECT_EQ(ReadBytes().size(), 40u);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

#ifndef _WIN32
// The lock, not luck, orders two saves: a save that comes while another holds the lock reads the
// file only after that one has replaced it.
TEST_F(ScoreFile, ASaveWaitsForTheLockAndMergesWhatTheHolderWrote) {
    RankingTable loaded, ranking;
    InsertScore(ranking, 50);
    pid_t saver = -1;
    {
        SmallFileLock held(path);
        ASSERT_TRUE(held.IsHeld());
        saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            ::_exit(SaveRanking(ranking, loaded, path) ? 0 : 1);
        }
        // Whether the saver has reached the lock yet or not, it cannot have read the file.
        ASSERT_TRUE(WriteScoreFile(Table({70}), path));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    RankingTable onDisk;
    ASSERT_TRUE(ReadScoreFile(onDisk, path));
    EXPECT_EQ(Scores(onDisk), (std::vector<uint32_t>{70, 50, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(ScoreFile, AFileThatCannotBeReadAtTheSaveIsLeftAlone) {
    RankingTable loaded, ranking;
    InsertScore(ranking, 50);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // reads fail with EISDIR
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SaveRanking(ranking, loaded, path));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot save the ranking to " + path + " (it cannot be read now"), std::string::npos) << said;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(ranking.scores[0], 50u);
    ::rmdir(path.c_str());
}

TEST_F(ScoreFile, FailedSaveKeepsTheOldRanking) {
    WriteBytes(std::vector<unsigned char>(40, 5));
    if (::geteuid() != 0) {  // root writes into read-only folders anyway
        ::chmod(folder.c_str(), 0500);
        EXPECT_FALSE(WriteScoreFile(Table({1}), path));
        ::chmod(folder.c_str(), 0700);
        EXPECT_EQ(ReadBytes(), std::vector<unsigned char>(40, 5));
    }
    EXPECT_FALSE(WriteScoreFile(Table({1}), folder + "/no-such-folder/score.dat"));
    // A folder where the file should be: the save fails and nothing is lost.
    std::string blocked = folder + "/blocked";
    ::mkdir(blocked.c_str(), 0700);
    EXPECT_FALSE(WriteScoreFile(Table({1}), blocked));
    ::rmdir(blocked.c_str());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    // The disk fills up half way through the new file.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, tight;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    tight = old;
    tight.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool saved = WriteScoreFile(Table({1}), path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(), std::vector<unsigned char>(40, 5));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(ScoreFile, OnlyRegularFilesAreRead) {
    // Opening a FIFO for reading normally waits for a writer, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    RankingTable table = Table({3});
    EXPECT_FALSE(ReadScoreFile(table, path));  // at once, not waiting for a writer
    EXPECT_EQ(table.scores[0], 3u);
    std::remove(path.c_str());
    // Starts as true so that the false below must have been written. A missing file and one of 41
    // bytes both read successfully, yet neither is exact.
    bool exact = true;
    EXPECT_TRUE(ReadScoreFile(table, path, &exact));
    EXPECT_FALSE(exact);  // no file
    WriteBytes(std::vector<unsigned char>(40, 0));
    EXPECT_TRUE(ReadScoreFile(table, path, &exact));
    EXPECT_TRUE(exact);
    WriteBytes(std::vector<unsigned char>(41, 0));
    EXPECT_TRUE(ReadScoreFile(table, path, &exact));
    EXPECT_FALSE(exact);
}
#else
// A virus scanner or an indexer holding the new ranking open for a moment: the save waits it out.
TEST_F(ScoreFile, ASaveWaitsForAReaderHoldingTheFile) {
    WriteBytes(std::vector<unsigned char>(40, 5));
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle shares reading only, so the file cannot be replaced until it closes after 150 ms,
    // and the save has to keep trying for longer than that. The thread starts after the assertion
    // because leaving the test with an unjoined thread would end the program.
    std::thread release([held] {
        Sleep(150);
        CloseHandle(held);
    });
    const bool saved = WriteScoreFile(Table({1}), path);
    release.join();
    EXPECT_TRUE(saved);
    RankingTable table;
    ASSERT_TRUE(ReadScoreFile(table, path));
    EXPECT_EQ(table.scores[0], 1u);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A ranking the player marked read-only stays as it is, mark and all, and the save says why.
TEST_F(ScoreFile, AReadOnlyRankingIsNotReplaced) {
    WriteBytes(std::vector<unsigned char>(40, 5));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    RankingTable loaded;
    ASSERT_TRUE(ReadScoreFile(loaded, path));
    RankingTable ranking = loaded;
    InsertScore(ranking, 0x06000000);
    testing::internal::CaptureStderr();
    const bool saved = SaveRanking(ranking, loaded, path);
    const std::string said = testing::internal::GetCapturedStderr();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(saved);
    EXPECT_NE(said.find("cannot save the ranking to " + path + " (the file is read-only); the previous ranking is kept"),
              std::string::npos)
        << said;
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(ReadBytes(), std::vector<unsigned char>(40, 5));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A save killed half way leaves its temporary; the next save removes it, but never one that a
// live process may be writing.
TEST_F(ScoreFile, StaleTemporariesOfGoneProcessesAreRemoved) {
    // A live process that does nothing: this program again, started suspended.
    wchar_t program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION live{};
    ASSERT_TRUE(CreateProcessW(program, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                               &live));
    // Windows numbers processes with small multiples of four: none has this one.
    const std::string gone = "score.dat.tmp-4294967292-0", alive = "score.dat.tmp-" + std::to_string(live.dwProcessId) + "-0";
    for (const std::string& name : {gone, alive, std::string("score.dat.tmp-notes")})
        std::ofstream(folder + "/" + name, std::ios::binary) << "half a ranking";
    const bool saved = WriteScoreFile(Table({1}), path);
    TerminateProcess(live.hProcess, 0);
    WaitForSingleObject(live.hProcess, INFINITE);
    CloseHandle(live.hThread);
    CloseHandle(live.hProcess);
    EXPECT_TRUE(saved);
    std::vector<std::string> left = Leftovers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{alive, "score.dat.tmp-notes"}));
}

TEST_F(ScoreFile, AFailedSaveLeavesTheOldRankingAndNoTemporary) {
    WriteBytes(std::vector<unsigned char>(40, 5));
    // Held for good, with no sharing at all: every try fails, and the save gives up.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle closes only after this call returns, so the save has to stop trying on its own.
    EXPECT_FALSE(WriteScoreFile(Table({1}), path));
    // Needed before the check below, because a handle that shares nothing keeps readers out too.
    CloseHandle(held);
    EXPECT_EQ(ReadBytes(), std::vector<unsigned char>(40, 5));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(WriteScoreFile(Table({1}), folder + "/no-such-folder/score.dat"));
    // A folder where the file should be is read as no ranking file.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    RankingTable table = Table({3});
    EXPECT_FALSE(ReadScoreFile(table, path));
    EXPECT_EQ(table.scores[0], 3u);
    std::filesystem::remove(path);
}
#endif

}  // namespace
