// The compressor at every level, the archive tool's commands, the integrity marks it writes, and
// the game running from an archive the tool made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "archive/archive_pack.h"
#include "archive/archive_writer.h"
#include "archive/checksum.h"
#include "archive/lz_compress.h"
#include "archive/member_stream.h"
#include "archive_test_support.h"
#include "tests/limited_run.h"

namespace {

namespace fs = std::filesystem;

// The standard fixes the output of mt19937 for a given seed, so the same arguments give the same
// bytes on each platform. A distribution class would not promise that, which is why the low byte
// is taken directly.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// Words drawn from a small vocabulary, as text repeats itself.
std::vector<uint8_t> TextBytes(size_t size) {
    // The index below is drawn modulo 12, the number of words here. Change both together: with
    // fewer words the index would run past the end, and added ones would not be used.
    const char* words[] = {"the ", "platform ", "bomb ", "jumps ", "over ", "a ", "score\n", "level ", "four, ",
                           "tumble ", "run ", "field. "};
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) text += words[random() % 12];
    // The last word usually overshoots the size, and the cut brings the text to exactly the length
    // asked for.
    text.resize(size);
    return Bytes(text);
}

// Runs of varying length and value, some longer than the longest match.
std::vector<uint8_t> RunBytes() {
    std::vector<uint8_t> out;
    std::mt19937 random(11);
    for (int run = 0; run < 60; ++run) out.insert(out.end(), random() % 9000 + 1, static_cast<uint8_t>(random()));
    return out;
}

// A random block repeated far apart, so matches need 2- and 3-byte distances.
std::vector<uint8_t> FarRepeats() {
    std::vector<uint8_t> piece = RandomBytes(3000, 3), out = piece;
    // The second copy starts 3000 + 70000 = 73000 bytes after the first, beyond the 65535 that two
    // bytes can hold.
    std::vector<uint8_t> gap = RandomBytes(70000, 4);
    out.insert(out.end(), gap.begin(), gap.end());
    out.insert(out.end(), piece.begin(), piece.end());
    // These 40 bytes repeat the start of the copy just before them, 3000 bytes back, which is too
    // far for one byte and fits in two.
    out.insert(out.end(), piece.begin(), piece.begin() + 40);
    return out;
}

// The name also serves as the file name in MakeTree, so it must be valid there and differ from the
// others in more than letter case.
struct Sample {
    const char* name;
    std::vector<uint8_t> data;
};

// Tests pick samples by position, 4 for the text and 7 for every byte value, so new ones belong at
// the end. A new sample also changes the file count that the verify command's output is checked
// for.
std::vector<Sample> Samples() {
    std::vector<uint8_t> everyValue;
    // 7 has no factor in common with 256, so 256 steps in a row give each byte value once. The
    // shifted term moves each such block on by one: k = 0 gives 0 and k = 256 gives 1. No value is
    // left free to serve as an escape.
    for (int k = 0; k < 4096; ++k) everyValue.push_back(static_cast<uint8_t>(k * 7 + (k >> 8)));
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"all one value", std::vector<uint8_t>(100000, 0x7E)},
        {"random", RandomBytes(65536, 1)},
        {"text", TextBytes(200000)},
        {"long runs", RunBytes()},
        {"far repeats", FarRepeats()},
        {"every byte value", everyValue},
    };
}

void ExpectDecodes(const std::vector<uint8_t>& block, const std::vector<uint8_t>& data) {
    // A block starts with 9 bytes of header, the last of them the escape byte, so even empty data
    // needs that many.
    ASSERT_GE(block.size(), 9u);
    // Each buffer has one byte more than the data, filled with 0xCC. A decoder that writes one
    // byte too far changes it, which the last check looks at for the first decoder.
    std::vector<uint8_t> out(data.size() + 1, 0xCC), scalar(data.size() + 1, 0xCC);
    ASSERT_EQ(LzDecode(block.data(), block.size(), out.data()), static_cast<int64_t>(data.size()));
    ASSERT_EQ(LzDecodeScalar(block.data(), block.size(), scalar.data()), static_cast<int64_t>(data.size()));
    // The buffers are one byte longer than the data, so the vectors cannot be compared whole. The
    // comparison runs over the length of the data.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), scalar.begin()));
    EXPECT_EQ(out[data.size()], 0xCC) << "wrote past the decompressed size";
}

TEST(LzCompress, RoundTripsEveryKindOfDataAtEveryLevel) {
    for (const Sample& sample : Samples()) {
        // Levels run upwards, so the fastest level's size is known by the time the best level is
        // compared with it. The allowance is a whole number: a block of 1000 bytes may grow to
        // 1020, one under 50 bytes not at all.
        size_t fastest = 0;
        for (int level = LzFastestLevel; level <= LzBestLevel; ++level) {
            SCOPED_TRACE(std::string(sample.name) + " at level " + std::to_string(level));
            LzCompressOptions options;
            options.level = level;
            std::vector<uint8_t> block = LzCompressBlock(sample.data.data(), sample.data.size(), options);
            ExpectDecodes(block, sample.data);
            EXPECT_LE(block.size(), LzCompressBound(sample.data.size()));
            if (level == LzFastestLevel) fastest = block.size();
            if (level == LzBestLevel) {
                // Allowing 2 %: the best level gives up searching inside long repeats.
                EXPECT_LE(block.size(), fastest + fastest / 50);
            }
        }
    }
}

// Longer than the best levels' 1 MiB parse segment, with a repeat that straddles the segment's
// end and whose source lies further back than the hash-chain levels' windows.
TEST(LzCompress, BlocksLongerThanTheParseSegmentRoundTripAtEveryLevel) {
    // The text takes 300000 bytes and each copy of the noise 400000, so the second copy covers
    // 700000 to 1100000 and crosses 1 MiB at 1048576. Its source lies 400000 bytes back.
    std::vector<uint8_t> data = TextBytes(300000), noise = RandomBytes(400000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), noise.begin(), noise.end());
    const std::vector<uint8_t> runs = RunBytes();
    data.insert(data.end(), runs.begin(), runs.end());
    for (int level = LzFastestLevel; level <= LzBestLevel; ++level) {
        SCOPED_TRACE(level);
        LzCompressOptions options;
        options.level = level;
        const std::vector<uint8_t> block = LzCompressBlock(data.data(), data.size(), options);
        ExpectDecodes(block, data);
        // The second copy of the noise is found again, so the block is far smaller than the data.
        EXPECT_LT(block.size(), data.size() * 2 / 3);
    }
}

TEST(LzCompress, EveryEscapeChoiceRoundTrips) {
    // With each byte value present in the data, whichever escape is set also occurs as a plain
    // byte, so its encoding as a literal is exercised for all 256 choices.
    std::vector<uint8_t> data = Samples()[7].data;  // every byte value, with repeats
    std::vector<uint8_t> text = TextBytes(3000);
    data.insert(data.end(), text.begin(), text.end());
    for (int escape = 0; escape < 256; ++escape) {
        for (int level : {LzFastestLevel, LzBestLevel}) {
            SCOPED_TRACE("escape " + std::to_string(escape) + " level " + std::to_string(level));
            LzCompressOptions options;
            options.level = level;
            options.escape = escape;
            std::vector<uint8_t> block = LzCompressBlock(data.data(), data.size(), options);
            // The ninth byte of the block names the escape, which is how a decoder learns it.
            EXPECT_EQ(block[8], escape);
            ExpectDecodes(block, data);
        }
    }
}

TEST(LzCompress, ChoosesAnEscapeTheLiteralsDoNotUse) {
    std::vector<uint8_t> text = TextBytes(50000);
    std::vector<uint8_t> block = LzCompressBlock(text.data(), text.size());
    // A byte equal to the escape cannot stand for itself in the block. The text uses few distinct
    // characters, so a value free of that cost exists and has to be the one chosen.
    EXPECT_EQ(std::count(text.begin(), text.end(), block[8]), 0);
    // The text repeats a handful of words: the best level finds far more than half of it again.
    LzCompressOptions best;
    best.level = LzBestLevel;
    EXPECT_LT(LzCompressBlock(text.data(), text.size(), best).size(), text.size() / 3);
}

// Packs the samples into archives with the writer at every level and version, and reads each
// member back through the game's own member streams.
TEST(LzCompress, MembersReadBackThroughTheGamesReader) {
    const std::vector<Sample> samples = Samples();
    for (uint16_t version : {2, 4})
        for (int level = LzFastestLevel; level <= LzBestLevel; ++level) {
            SCOPED_TRACE("version " + std::to_string(version) + " level " + std::to_string(level));
            ArchiveWriter writer;
            for (size_t k = 0; k < samples.size(); ++k) writer.AddFile("d/m" + std::to_string(k), samples[k].data, true);
            ArchiveWriterOptions options;
            options.version = version;
            options.level = level;
            std::vector<uint8_t> image = writer.Write(options);
            ArchiveState state;
            ASSERT_EQ(OpenMemoryArchive(state, image.data(), image.size(), nullptr), 0);
            for (size_t k = 0; k < samples.size(); ++k) {
                MemberStream member;
                // Members were added as "d/m0" and so on, and the reader is asked for "D\M0",
                // upper-cased with a backslash, the form in which the path search hands names on.
                ASSERT_EQ(OpenMember(member, state, ("D\\M" + std::to_string(k)).c_str()), 0);
                // The read asks for one byte more than the member has. The count returned must
                // still be the member's own size, which shows that reading stops at its end; the
                // spare byte is dropped before the comparison.
                std::vector<uint8_t> read(samples[k].data.size() + 1);
                EXPECT_EQ(ReadMember(member, read.data(), read.size()), samples[k].data.size());
                read.pop_back();
                EXPECT_EQ(read, samples[k].data) << samples[k].name;
                CloseMember(member);
            }
            CloseArchive(state);
        }
}

// The tool as a program, in a scratch folder.
class ArchiveTool : public ScratchFolder {
protected:
    // Exit status; standard output and error in `out` and `err`.
    int Tool(const std::string& arguments, const std::string& environment = "") {
        // The environment text goes in front of the command as a shell assignment, so it holds for
        // this run alone. Arguments reach the shell as they are, and a caller has to quote names
        // with spaces or backslashes itself.
        std::string command = environment + " '" TUMBLERUN_ARCHIVE_TOOL "' " + arguments + " > out.txt 2> err.txt";
        int status = std::system(command.c_str());
        // The next call overwrites both files and both members, so a test checks out and err
        // before it runs the tool again.
        out = ReadText("out.txt");
        err = ReadText("err.txt");
        // system() returns a wait status and not the exit code. A tool ended by a signal gives -1,
        // which matches none of the codes expected.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string ReadText(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        // A file that cannot be opened gives an empty string, the same as an empty file, so a test
        // that needs the file to exist has to check that separately.
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<uint8_t> ReadBytes(const fs::path& path) { return Bytes(ReadText(path)); }
    void MakeTree() {
        // Eight samples here and Top.txt below make the 9 files that the verify output names. The
        // empty folder is not counted among them.
        for (const Sample& sample : Samples()) WriteFile(fs::path("tree/sub") / sample.name, sample.data);
        WriteFile("tree/Top.txt", Bytes("top"));
        fs::create_directories("tree/empty folder");
    }
    std::string out, err;
};

TEST_F(ArchiveTool, CreateListExtractCatRoundTrip) {
    MakeTree();
    for (int level : {1, 5, 9}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(Tool("create --level " + std::to_string(level) + " a.dat tree"), 0) << err;
        ASSERT_EQ(Tool("verify a.dat"), 0) << err;
        EXPECT_NE(out.find("ok, 9 files decode, 9 of them match their checksums"), std::string::npos) << out;

        // The game's reader in stream mode, looking members up in any letter case.
        ArchiveState state;
        ASSERT_EQ(OpenArchiveFile(state, "a.dat", nullptr), 0);
        for (const Sample& sample : Samples()) {
            MemberStream member;
            // The folder is given in upper case and the sample's name in lower case, so the lookup
            // cannot depend on the letter case of the tree or of the table.
            std::string path = "SUB\\" + std::string(sample.name);
            ASSERT_EQ(OpenMember(member, state, path.c_str()), 0) << path;
            std::vector<uint8_t> read(sample.data.size());
            EXPECT_EQ(ReadMember(member, read.data(), read.size()), sample.data.size());
            EXPECT_EQ(read, sample.data) << sample.name;
            CloseMember(member);
        }
        CloseArchive(state);

        // Clears what the level before extracted. Otherwise files left over from that round could
        // satisfy the comparisons below.
        fs::remove_all("x");
        ASSERT_EQ(Tool("extract a.dat x"), 0) << err;
        for (const Sample& sample : Samples()) EXPECT_EQ(ReadBytes(fs::path("x/sub") / sample.name), sample.data);
        EXPECT_TRUE(fs::is_directory("x/empty folder"));
        ASSERT_EQ(Tool("cat a.dat sub/TEXT"), 0) << err;
        // The output is compared byte for byte with the text sample, so cat may add nothing, not
        // even a line end.
        EXPECT_EQ(Bytes(out), Samples()[4].data);
    }
    // The archive of the last round, level 9, is still there and is the one listed.
    ASSERT_EQ(Tool("list a.dat"), 0);
    EXPECT_NE(out.find("    100000         "), std::string::npos) << out;  // all one value: compressed
    EXPECT_NE(out.find(" stored "), std::string::npos) << out;           // random: stored, it does not pay
    EXPECT_NE(out.find("sub/far repeats\n"), std::string::npos) << out;
    EXPECT_NE(out.find("empty folder/\n"), std::string::npos) << out;
    EXPECT_EQ(Tool("cat a.dat sub/missing"), 1);
    EXPECT_NE(err.find("sub/missing: no such file"), std::string::npos);
}

TEST_F(ArchiveTool, OutputIsDeterministicAndTimesComeFromTheOptions) {
    MakeTree();
    ASSERT_EQ(Tool("create --time 1700000000 a.dat tree"), 0) << err;
    // Moves one file's time between the two runs. The archives can then be equal only if the time
    // given replaces the file's own, and both ways of giving it must have the same effect.
    fs::last_write_time("tree/Top.txt", fs::file_time_type::clock::now() - std::chrono::hours(50));
    ASSERT_EQ(Tool("create b.dat tree", "SOURCE_DATE_EPOCH=1700000000"), 0) << err;
    EXPECT_EQ(ReadBytes("a.dat"), ReadBytes("b.dat"));
    ASSERT_EQ(Tool("list a.dat"), 0);
    EXPECT_NE(out.find("2023-11-14 22:13:20 Top.txt"), std::string::npos) << out;
    // Without either, the files' own times: the archive changes with them.
    ASSERT_EQ(Tool("create c.dat tree"), 0) << err;
    // The shell inherits the environment of the test program, so SOURCE_DATE_EPOCH must not be set
    // where the tests are run; the tool would take it in place of the files' times.
    EXPECT_NE(ReadBytes("a.dat"), ReadBytes("c.dat"));
}

// Members are compressed in parallel: the archive never depends on how many threads made it, the
// progress reports end at the totals, and with standard error not a terminal nothing is printed.
TEST_F(ArchiveTool, TheShippedFolderPacksToTheSameBytesWithOneAndFourJobs) {
    const std::string folder = TUMBLERUN_SOURCE_DIR "/data/dat";
    for (int level : {LzDefaultLevel, LzBestLevel}) {
        SCOPED_TRACE(level);
        // A fixed time removes the files' own times as a cause, so a difference between the
        // archives below comes from the number of threads.
        const std::string create = "create --time 0 --level " + std::to_string(level);
        ASSERT_EQ(Tool(create + " --jobs 1 one.dat '" + folder + "'"), 0) << err;
        ASSERT_EQ(Tool(create + " --jobs 4 four.dat '" + folder + "'"), 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(ReadBytes("one.dat"), ReadBytes("four.dat"));
        ASSERT_EQ(Tool("verify four.dat"), 0) << err;

        PackOptions options;
        options.level = level;
        options.fixedTime = 0;
        // A third thread count, this time through PackFolder inside the test's own process. Its
        // bytes are compared with those the tool wrote with one job.
        options.jobs = 3;
        ArchiveWriteProgress last;
        // Each report overwrites the one before, so after packing this holds the final state. The
        // callback refers to a local variable, which has to outlive the call to PackFolder.
        options.progress = [&last](const ArchiveWriteProgress& p) { last = p; };
        std::vector<uint8_t> archive;
        std::string error;
        ASSERT_TRUE(PackFolder(folder, options, archive, error)) << error;
        EXPECT_EQ(archive, ReadBytes("one.dat"));
        EXPECT_EQ(last.filesDone, last.files);
        EXPECT_EQ(last.bytesDone, last.bytes);
    }
}

// A member longer than the compressor's report step: progress goes up within it, never back,
// and ends at the totals; reporting changes nothing in the archive.
TEST(ArchiveWriter, ALargeMemberReportsProgressWhileItIsCompressed) {
    const std::vector<uint8_t> text = TextBytes((size_t{2} << 20) + 1000);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("big.txt", text, true));
    for (int level : {LzFastestLevel, LzBestLevel}) {
        SCOPED_TRACE(level);
        ArchiveWriterOptions options;
        options.level = level;
        std::vector<uint64_t> done;
        // Written before a callback is set, as the reference for the second run. Using the same
        // writer twice also shows that Write leaves its members as they were.
        const std::vector<uint8_t> quiet = writer.Write(options);
        options.progress = [&done](const ArchiveWriteProgress& p) { done.push_back(p.bytesDone); };
        EXPECT_EQ(writer.Write(options), quiet);
        ASSERT_GE(done.size(), 2u);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        // The first report has to come before the member is finished. A writer that reports only
        // at the end of each member would fail here, as there is just one member.
        EXPECT_LT(done.front(), text.size());
        EXPECT_EQ(done.back(), text.size());
    }
}

TEST_F(ArchiveTool, FormatVersionsAndCodePages) {
    MakeTree();
    for (int version = 0; version <= 4; ++version) {
        SCOPED_TRACE(version);
        ASSERT_EQ(Tool("create --format " + std::to_string(version) + " a.dat tree"), 0) << err;
        ASSERT_EQ(Tool("verify a.dat"), 0) << err;
        ASSERT_EQ(Tool("list a.dat"), 0);
        // The tree holds text and long runs that compress well, yet versions 0 and 1 must list no
        // member as compressed.
        if (version < 2) {
            EXPECT_EQ(out.find(" lz "), std::string::npos);
        }
        ArchiveState state;
        ASSERT_EQ(OpenArchiveFile(state, "a.dat", nullptr), 0);
        EXPECT_EQ(state.header.version, version);
        CloseArchive(state);
    }
    // Korean names: every byte from 0x80 leads a double-byte character, so "\xB0\x61" keeps its
    // lower-case trail byte.
    WriteFile("korean/\xB0\x61.txt", Bytes("ko"));
    ASSERT_EQ(Tool("create --code-page 949 k.dat korean"), 0) << err;
    ArchiveState state;
    ASSERT_EQ(OpenArchiveFile(state, "k.dat", nullptr), 0);
    EXPECT_EQ(state.header.codePage, 949u);
    FileRecord record;
    EXPECT_TRUE(FindFileRecord(state, "\xB0\x61.TXT", record));
    // 0x41 is what 0x61 would become if it were upper-cased as a letter on its own. Not finding it
    // shows that the trail byte was left alone, while ".TXT" in the lookup above matched ".txt".
    EXPECT_FALSE(FindFileRecord(state, "\xB0\x41.TXT", record));
}

TEST_F(ArchiveTool, NamesBeyondTheFormatsLimitsAreRefused) {
    // The second path has 200 + 1 + 60 = 261 bytes, though each part alone is a valid file name,
    // so the limit met is that of the archive's paths.
    const std::pair<std::string, std::string> cases[] = {
        {"back\\slash", "a backslash in a name"},
            {std::string(200, 'a') + "/" + std::string(60, 'b'), "a path in the archive may have at most 255 bytes"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(message);
        fs::remove_all("tree");
        std::error_code ignored;
        WriteFile(fs::path("tree") / name, Bytes("x"));
        // Makes sure that the file system accepted the name. Without this, the tool could fail for
        // want of a file and not for the rule under test.
        ASSERT_TRUE(fs::exists(fs::path("tree") / name));
        EXPECT_EQ(Tool("create a.dat tree"), 1);
        EXPECT_NE(err.find(message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists("a.dat"));
    }
    fs::remove_all("tree");
    // The two files can exist side by side only on a file system that tells letter case apart. The
    // message expected below names them in byte order, where "A" comes before "a", whichever was
    // written first.
    WriteFile("tree/Name.png", Bytes("1"));
    WriteFile("tree/NAME.png", Bytes("2"));
    EXPECT_EQ(Tool("create a.dat tree"), 1);
    EXPECT_NE(err.find("NAME.png and Name.png: the names differ only in letter case"), std::string::npos) << err;
    // Mistakes in the command line give exit status 2, while a folder or name that cannot be
    // packed gives 1, as above and in the last check of this test.
    const std::pair<std::string, std::string> usage[] = {
        {"create --format 5 a.dat tree", "--format needs a version from 0 to 4"},
        {"create --level 0 a.dat tree", "--level needs 1 to 9"},
        {"create --jobs 0 a.dat tree", "--jobs needs a number of threads"},
        {"create --code-page 1252 a.dat tree", "--code-page needs"},
        {"create a.dat", "create needs ARCHIVE and FOLDER"},
        {"frobnicate", "unknown command 'frobnicate'"},
    };
    for (const auto& [arguments, message] : usage) {
        EXPECT_EQ(Tool(arguments), 2) << arguments;
        EXPECT_NE(err.find(message), std::string::npos) << err;
    }
    EXPECT_EQ(Tool("create a.dat no-such-folder"), 1);
    EXPECT_NE(err.find("no-such-folder: not a folder"), std::string::npos) << err;
}

TEST_F(ArchiveTool, ExtractNeverLeavesItsFolder) {
    const char* hostile[] = {"..", ".", "../escape", "sub/../../escape", "a\\..\\..\\escape"};
    for (const char* name : hostile) {
        SCOPED_TRACE(name);
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddFile("fine", Bytes("ok"), false));
        ASSERT_TRUE(writer.AddFile(name, Bytes("bad"), false));
        WriteFile("hostile.dat", writer.Write({}));
        fs::remove_all("inside");
        fs::create_directories("inside/deeper");
        EXPECT_EQ(Tool("extract hostile.dat inside/deeper"), 1);
        EXPECT_NE(err.find("the name would leave the folder"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists("escape"));
        EXPECT_FALSE(fs::exists("inside/escape"));
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator("."))
            EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
        EXPECT_EQ(std::distance(fs::directory_iterator("inside"), fs::directory_iterator()), 1);
    }
    // A link already in the folder is not followed, whether it stands for a folder on the way
    // or for the file itself (there pointing at a file that does not exist yet).
    const std::pair<const char*, const char*> links[] = {{"image", "../outside"},
                                                         {"image/x.png", "../../outside/x.png"}};
    for (const auto& [at, to] : links) {
        SCOPED_TRACE(at);
        fs::remove_all("outside");
        fs::create_directories("outside");
        fs::remove_all("inside");
        fs::create_directories("inside/image");
        fs::remove("inside/" + std::string(at));
        fs::create_symlink(to, "inside/" + std::string(at));
        ArchiveWriter writer;
        writer.AddFile("image/x.png", Bytes("png"), false);
        WriteFile("linked.dat", writer.Write({}));
        EXPECT_EQ(Tool("extract linked.dat inside"), 1);
        EXPECT_NE(err.find("inside/" + std::string(at) + ": a symbolic link is in the way"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_empty("outside"));
    }
}

// Whatever already stands at an entry's name is replaced, never opened: writing into it would
// change a file outside through a hard link, or wait forever on a FIFO nobody reads.
TEST_F(ArchiveTool, ExtractReplacesWhatIsInTheWayAndNeverWritesThroughIt) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("f.txt", Bytes("new"), false));
    ASSERT_TRUE(writer.AddFile("sub/g.txt", Bytes("deeper"), false));
    WriteFile("x.dat", writer.Write({}));
    struct Case {
        const char* name;
        const char* in;  // the path under out/ that something stands at
        std::function<void(const std::string& path)> make;
        mode_t mode;  // what the extracted file's permissions must be
    };
    int reader = -1;
    // A new file gets what any new file made here gets: 0666 less the umask.
    WriteFile("probe", {});
    const mode_t fresh = static_cast<mode_t>(fs::status("probe").permissions());
    const Case cases[] = {
        {"a hard link to a file outside", "f.txt", [](const std::string& path) {
             ASSERT_EQ(::link("victim", path.c_str()), 0) << strerror(errno);
         }, fresh},
        {"a hard link in a folder", "sub/g.txt", [](const std::string& path) {
             ASSERT_EQ(::link("victim", path.c_str()), 0) << strerror(errno);
         }, fresh},
        // Its reader is held open, so that a write into it shows as bytes in the pipe rather
        // than as a tool that waits for a reader forever.
        {"a FIFO", "f.txt", [&reader](const std::string& path) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << strerror(errno);
             reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0) << strerror(errno);
         }, fresh},
        {"an older copy, its permissions kept", "f.txt", [](const std::string& path) {
             WriteFile(path, Bytes("old"));
             fs::permissions(path, fs::perms(0604));
         }, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("out");
        fs::create_directories("out/sub");
        WriteFile("victim", Bytes("keep"));
        c.make(std::string("out/") + c.in);
        const int status = Tool("extract x.dat out");
        if (reader >= 0) {
            char got[16];
            EXPECT_EQ(::read(reader, got, sizeof got), 0) << "the tool wrote into the FIFO";
            ::close(reader);
            reader = -1;
        }
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(ReadText("victim"), "keep");
        for (const auto& [path, text] : {std::pair{"out/f.txt", "new"}, std::pair{"out/sub/g.txt", "deeper"}}) {
            SCOPED_TRACE(path);
            // Read only once it is a plain file: opening a FIFO to read it would wait for a writer.
            const fs::file_status type = fs::symlink_status(path);
            ASSERT_TRUE(fs::is_regular_file(type));
            EXPECT_EQ(ReadText(path), text);
            EXPECT_EQ(fs::hard_link_count(path), 1u);
            if (path == std::string("out/") + c.in) {
                EXPECT_EQ(static_cast<mode_t>(type.permissions()), c.mode);
            }
        }
        // No temporary file is left beside them.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator("out"))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"out/f.txt", "out/sub", "out/sub/g.txt"}));
    }
}

TEST_F(ArchiveTool, ShiftJisNamesWithABackslashTrailByteRoundTrip) {
    // 0x95 0x5C is one Shift-JIS character (a kanji); its second byte is no separator.
    const std::string name = "\x95\x5C.txt", folder = "\x83\x5C";
    WriteFile(fs::path("tree") / folder / name, Bytes("kanji"));
    WriteFile("tree/empty.txt", {});
    ASSERT_EQ(Tool("create --code-page 932 a.dat tree"), 0) << err;
    ASSERT_EQ(Tool("verify a.dat"), 0) << err;
    ArchiveState state;
    ASSERT_EQ(OpenArchiveFile(state, "a.dat", nullptr), 0);
    FileRecord record;
    // Between folder and name stand two 0x5C bytes in a row: the first is the second half of the
    // folder's character, the next the separator. Splitting at the first would look for a folder
    // that does not exist.
    EXPECT_TRUE(FindFileRecord(state, (folder + "\\" + name).c_str(), record));
    CloseArchive(state);
    // The single quotes keep the shell from reading the 0x5C bytes as its own escapes.
    ASSERT_EQ(Tool("cat a.dat '" + folder + "/" + name + "'"), 0) << err;
    EXPECT_EQ(out, "kanji");
    ASSERT_EQ(Tool("extract a.dat x"), 0) << err;
    EXPECT_EQ(ReadText(fs::path("x") / folder / name), "kanji");
    // An empty member writes nothing at all.
    ASSERT_EQ(Tool("cat a.dat empty.txt"), 0) << err;
    EXPECT_EQ(out, "");

    // A backslash of its own is still a separator, after a double-byte character too.
    fs::remove_all("tree");
    // Here the character's own 0x5C is followed by a second one, which stands alone and is
    // therefore refused. Skipping both would let a separator into a file name.
    WriteFile(fs::path("tree") / "\x95\x5C\\x", Bytes("x"));
    EXPECT_EQ(Tool("create --code-page 932 b.dat tree"), 1);
    EXPECT_NE(err.find("a backslash in a name is a separator"), std::string::npos) << err;
    ArchiveWriter writer;
    // Past the double-byte character the name climbs two levels, one more than it went down.
    // Splitting must resume right after the character for the dot-dots to be seen.
    ASSERT_TRUE(writer.AddFile("\x95\x5C\\..\\..\\escape", Bytes("bad"), false));
    WriteFile("hostile.dat", writer.Write({}));
    EXPECT_EQ(Tool("extract hostile.dat inside"), 1);
    EXPECT_NE(err.find("the name would leave the folder"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists("escape"));
}

// A small archive the tool's code wrote: every byte of it, flipped, is found.
TEST(ArchiveVerify, AnyFlippedByteOfAToolArchiveIsFound) {
    // mkdtemp replaces the six X's in this string with the name it made, so the string has to be
    // writable and the path below is taken from it afterwards.
    std::string pattern = TempFolder() + "tumble-verify-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    WriteFile(folder / "tree/a/text.txt", TextBytes(600));
    WriteFile(folder / "tree/a/random.bin", RandomBytes(90, 5));
    WriteFile(folder / "tree/b.txt", Bytes("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
    std::vector<uint8_t> archive;
    std::string error;
    PackOptions options;
    options.fixedTime = 0;
    ASSERT_TRUE(PackFolder((folder / "tree").string(), options, archive, error)) << error;
    // The archive is in memory by now, so the folder can go before the long loop, and a failure
    // there leaves nothing behind.
    fs::remove_all(folder);
    ASSERT_TRUE(VerifyArchive(archive).ok);
    for (size_t at = 0; at < archive.size(); ++at)
        for (uint8_t flip : {0x01, 0x80}) {
            // A fresh copy each time, so exactly one bit differs from the good archive: the lowest
            // or the highest of one byte. Each try verifies the archive anew, so the running time
            // grows with the square of its size; keep the files small.
            std::vector<uint8_t> damaged = archive;
            damaged[at] ^= flip;
            EXPECT_FALSE(VerifyArchive(damaged).ok) << "byte " << at << " flipped by " << int(flip);
        }
}

// Archives without the tool's checksums (written here without them) are still checked for
// decodability: a cut or broken compressed member is found and named.
TEST(ArchiveVerify, MalformedOrTruncatedMembersOfAnyArchiveAreFound) {
    ArchiveWriter writer;
    writer.AddFile("ok.txt", TextBytes(3000), true);
    writer.AddFile("img/late.bin", TextBytes(5000), true);
    const std::vector<uint8_t> archive = writer.Write({});
    VerifyResult clean = VerifyArchive(archive);
    ASSERT_TRUE(clean.ok) << clean.fault;
    EXPECT_EQ(clean.files, 2u);
    EXPECT_EQ(clean.checksummed, 0u);

    // Offsets and fields can be read and changed only with the scrambling taken off. The same
    // operation takes it off and puts it on, so Scrambled() below yields an archive the reader
    // accepts again.
    PlainArchive plain(archive, DeriveScrambleKey(nullptr));
    // The archive is opened from a writable copy, while the original stays const for the cut at
    // the end of the test.
    std::vector<uint8_t> image = archive;
    ArchiveState state;
    ASSERT_EQ(OpenMemoryArchive(state, image.data(), image.size(), nullptr), 0);
    std::vector<ArchiveEntry> entries;
    ASSERT_TRUE(ListArchive(state, entries));
    CloseArchive(state);
    ASSERT_EQ(entries.back().path, "img/late.bin");
    const FileRecord late = entries.back().record;
    ASSERT_TRUE(late.IsCompressed());
    const size_t record = plain.TableOffset() + entries.back().recordOffset;
    // The header's field at 8 gives the start of the member data and the record the position
    // within it. The sum is the compressed block's offset in the file; the record's own offset
    // counts from the tables.
    const size_t block = plain.Get32(8) + late.dataPosition;

    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing; block and
        // record offsets are passed in.
        void (*damage)(PlainArchive&, size_t block, size_t record);
    };
    const Case cases[] = {
        {"an undefined distance width", [](PlainArchive& p, size_t b, size_t) {
             const uint8_t escape = p.bytes[b + 8];
             p.bytes[b + 9] = escape;  // a match whose code has both low bits set
             // The byte after an escape cannot be the escape itself, which would mean a literal,
             // so codes from the escape's value upwards are written one higher. Code 3 is
             // therefore 4 when the escape is 0 to 3, and 3 for an escape of 65.
             p.bytes[b + 10] = static_cast<uint8_t>(escape <= 3 ? 4 : 3);
         }},
        {"a distance before the start", [](PlainArchive& p, size_t b, size_t) {
             const uint8_t escape = p.bytes[b + 8];
             p.bytes[b + 9] = escape;  // code 0: length 4, a 1-byte distance of 201
             p.bytes[b + 10] = static_cast<uint8_t>(escape == 0 ? 1 : 0);
             // Distances are stored less one, so 200 means 201. This is the block's first item and
             // no output exists yet, so there is nothing to copy from at any distance.
             p.bytes[b + 11] = 200;
         }},
        {"a stream cut short, block and record agreeing", [](PlainArchive& p, size_t b, size_t r) {
             p.Put32(b + 4, p.Get32(b + 4) - 2);
             // The block's size is held twice, in its header and in the record at 40. Lowering
             // both by 2 keeps them in step, so comparing them finds nothing and the cut has to
             // show in decoding.
             p.Put32(r + 40, p.Get32(r + 40) - 2);
         }},
        {"a block that claims more output than its record", [](PlainArchive& p, size_t b, size_t) {
             // The block's first field is its decompressed size. The record keeps the old value,
             // so the two disagree by one byte.
             p.Put32(b, p.Get32(b) + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlainArchive damaged = plain;
        c.damage(damaged, block, record);
        // Each case starts from its own copy of the plain archive and is scrambled again first, so
        // the damage is confined to the fields just changed.
        VerifyResult result = VerifyArchive(damaged.Scrambled());
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.fault.find("img/late.bin: "), std::string::npos) << result.fault;
    }
    // Cut off inside the member's data: the member lies outside the archive.
    std::vector<uint8_t> truncated(archive.begin(), archive.begin() + static_cast<long>(block + 20));
    EXPECT_FALSE(VerifyArchive(truncated).ok);
}

TEST_F(ArchiveTool, VerifyNamesTheDamagedMember) {
    WriteFile("tree/a.txt", TextBytes(2000));
    WriteFile("tree/b.txt", TextBytes(3000));
    ASSERT_EQ(Tool("create a.dat tree"), 0) << err;
    std::vector<uint8_t> bytes = ReadBytes("a.dat");
    bytes[40] ^= 0x10;  // inside the first member's data
    WriteFile("a.dat", bytes);
    EXPECT_EQ(Tool("verify a.dat"), 1);
    EXPECT_NE(err.find("a.dat: a.txt: "), std::string::npos) << err;
    WriteFile("junk.dat", Bytes("not an archive at all"));
    EXPECT_EQ(Tool("verify junk.dat"), 1);
    EXPECT_NE(err.find("not an archive"), std::string::npos) << err;
}

// The game started in a folder whose data/ holds only the archive the tool made plays the
// recorded run exactly as it plays it from the loose files.
TEST_F(ArchiveTool, GameRunsFromTheToolsArchiveWithTheLooseFileTrace) {
    const std::string replay = TUMBLERUN_SOURCE_DIR "/tests/data/level4.replay";
    fs::create_directories("loose/data");
    fs::create_directory_symlink(TUMBLERUN_SOURCE_DIR "/data/dat", "loose/data/dat");
    fs::create_directories("packed/data");
    ASSERT_EQ(Tool("create --level 9 packed/data/dat.dat '" TUMBLERUN_SOURCE_DIR "/data/dat'"), 0) << err;
    // Nothing but the archive may lie in the folder. With loose files beside it, the run could
    // read those and the equal traces would prove nothing.
    ASSERT_EQ(std::distance(fs::directory_iterator("packed/data"), fs::directory_iterator()), 1);

    auto run = [&](const std::string& folder) {
        // The game is started from inside the folder, because it finds its data relative to the
        // working directory. The replay's path is built from the source folder, so it holds from
        // each of them.
        std::string command = "cd " + folder + " && '" TUMBLERUN_BINARY "' --headless --frames 3715 --replay '" +
                              replay + "' --trace trace.jsonl > out.txt 2> err.txt";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(folder + "/err.txt");
        return ReadText(folder + "/trace.jsonl");
    };
    const std::string loose = run("loose"), packed = run("packed");
    // Guards the comparison below: two runs that wrote little or nothing would also be equal. The
    // check for level 4 shows that the recorded level was really played.
    ASSERT_GT(loose.size(), 100000u);
    EXPECT_NE(loose.find("\"level\":4,"), std::string::npos);
    // Compared as a plain condition, so a failure prints the short message and not two traces of
    // more than 100000 bytes each.
    EXPECT_TRUE(loose == packed) << "the traces differ";
    EXPECT_FALSE(fs::exists("packed/data/dat"));
    // Without any resources the run draws differently: the comparison above has teeth.
    fs::create_directories("bare/data");
    EXPECT_NE(run("bare"), loose);
}

// 100,000 KiB of address space is ten times what reading the game's archive takes: the tool's own
// tuning must not cost more than the limit leaves.
TEST_F(ArchiveTool, TheGamesArchiveIsReadUnderATightAddressSpaceLimit) {
    if (!AddressLimitsWork) GTEST_SKIP() << "no address space limit here (sanitizers, or an emulator)";
    ASSERT_EQ(Tool("create --level 9 --time 0 game.dat '" TUMBLERUN_SOURCE_DIR "/data/dat'"), 0) << err;
    const std::vector<std::vector<std::string>> commands = {
        {"list", "game.dat"}, {"cat", "game.dat", "image/field.png"}, {"verify", "game.dat"}, {"extract", "game.dat", "x"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> argv = {TUMBLERUN_ARCHIVE_TOOL};
        argv.insert(argv.end(), command.begin(), command.end());
        const LimitedRun run = RunWithAddressLimit(argv, 100000, folder_.string());
        EXPECT_TRUE(run.exited) << "killed by signal " << run.status;
        EXPECT_EQ(run.status, 0) << ReadText("err.txt");
    }
    EXPECT_EQ(ReadText("out.txt"), "");
    EXPECT_EQ(ReadBytes("x/image/field.png"), ReadBytes(TUMBLERUN_SOURCE_DIR "/data/dat/image/field.png"));
}

// Every command holds its whole archive, or the file it packs, in memory: a file larger than the
// memory left is said to be so, with a failing status and nothing written.
TEST_F(ArchiveTool, RunningOutOfMemoryIsSaidNotAborted) {
    if (!AddressLimitsWork) GTEST_SKIP() << "no address space limit here (sanitizers, or an emulator)";
    // Sparse: a gigabyte to read, none of it on the disk.
    for (const char* name : {"huge.dat", "tree/huge.bin"}) {
        WriteFile(name, {});
        fs::resize_file(name, uint64_t{1} << 30);
    }
    struct Case {
        std::vector<std::string> operands;
        const char* message;
    };
    const Case cases[] = {
        {{"list", "huge.dat"}, "out of memory while listing huge.dat"},
        {{"cat", "huge.dat", "a"}, "out of memory while reading a member of huge.dat"},
        {{"verify", "huge.dat"}, "out of memory while verifying huge.dat"},
        {{"extract", "huge.dat", "x"}, "out of memory while extracting huge.dat"},
        {{"create", "--quiet", "new.dat", "tree"}, "out of memory while packing tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operands[0]);
        std::vector<std::string> argv = {TUMBLERUN_ARCHIVE_TOOL};
        argv.insert(argv.end(), c.operands.begin(), c.operands.end());
        const LimitedRun run = RunWithAddressLimit(argv, 100000, folder_.string());
        EXPECT_TRUE(run.exited) << "killed by signal " << run.status;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(ReadText("err.txt"), "tumblerun-archive: " + std::string(c.message) + "\n");
    }
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists("new.dat"));
}

}  // namespace
