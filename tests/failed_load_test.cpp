// The game started beside a missing or damaged data/dat.dat: it plays on with every picture and
// sound missing, exactly as before, and standard error names the first file it could not load
// and why, once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_pack.h"
#include "archive_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The shipped pictures and sounds, packed as the release packs them.
const std::vector<uint8_t>& ShippedArchive() {
    static const std::vector<uint8_t> archive = [] {
        PackOptions options;
        options.fixedTime = 0;
        options.level = LzFastestLevel;
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(PackFolder(TUMBLERUN_SOURCE_DIR "/data/dat", options, bytes, error)) << error;
        return bytes;
    }();
    return archive;
}

class FailedLoad : public ScratchFolder {
protected:
    struct Run {
        int status = -1;
        std::string trace, errors;
    };
    // The game, headless for a few frames, in the folder `game` (made when missing).
    static Run Play(const std::string& game) {
        fs::create_directories(game);
        const std::string command = "cd '" + game + "' && timeout 100 '" TUMBLERUN_BINARY
                                    "' --headless --frames 5 --trace - > trace.jsonl 2> err.txt";
        const int status = std::system(command.c_str());
        return Run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(game + "/trace.jsonl"),
                   ReadText(game + "/err.txt")};
    }
};

struct Damage {
    const char* name;
    void (*make)();  // lays out data/ in the current folder
    const char* said;  // what standard error says after "cannot load data/dat/image/charcter.png: "
};

void WriteArchive(const std::vector<uint8_t>& bytes) { WriteFile("data/dat.dat", bytes); }

const Damage damages[] = {
    {"cut to 1000 bytes",
     [] { WriteArchive({ShippedArchive().begin(), ShippedArchive().begin() + 1000}); },
     "data/dat.dat is damaged: it is cut short, before the end of its tables"},
    {"its tables cut",
     [] {
         // Its tables come last, before the tool's checksum.
         const PlainArchive plain(ShippedArchive(), DeriveScrambleKey(nullptr));
         WriteArchive({ShippedArchive().begin(), ShippedArchive().begin() + plain.TableOffset() + 100});
     },
     "data/dat.dat is damaged: it is cut short, before the end of its tables"},
    {"its tables broken",
     [] {
         PlainArchive plain(ShippedArchive(), DeriveScrambleKey(nullptr));
         plain.Put32(plain.DirectoryTable() + 8, 0x7FFFFFFF);  // the root claims more entries than there are
         WriteArchive(plain.Scrambled());
     },
     "data/dat.dat is damaged: its tables of names and files are broken"},
    {"cut inside its header", [] { WriteArchive({ShippedArchive().begin(), ShippedArchive().begin() + 12}); },
     "data/dat.dat is damaged: it is cut short, before the end of its header"},
    {"random bytes",
     [] {
         std::mt19937 random(19);
         std::vector<uint8_t> bytes(ShippedArchive().size());
         for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
         WriteArchive(bytes);
     },
     "data/dat.dat is damaged: its first bytes are no archive header"},
    {"empty", [] { WriteArchive({}); }, "data/dat.dat is damaged: it is empty"},
    {"a folder", [] { fs::create_directories("data/dat.dat"); },
     "data/dat.dat is damaged: it is a folder or a device, not a file"},
    {"data/ missing", [] {}, "not found in "},
};

TEST_F(FailedLoad, DamagedOrMissingArchivesPlayOnAndSayWhyOnce) {
    // Every picture and sound missing: what a damaged archive must give, frame for frame.
    fs::create_directories("bare/data");
    const Run bare = Play("bare");
    ASSERT_EQ(bare.status, 0) << bare.errors;
    ASSERT_NE(bare.trace.find("{\"end\":\"frames\",\"pass\":6}"), std::string::npos) << bare.trace;
    ASSERT_NE(bare.trace.find("[\"image\",null,"), std::string::npos) << "nothing loaded, so no image has a name";
    EXPECT_EQ(Count(bare.errors, "cannot load "), 1u) << bare.errors;

    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const fs::path game = fs::current_path() / "game";
        fs::remove_all(game);
        fs::create_directories(game);
        fs::current_path(game);
        damage.make();
        fs::current_path(game.parent_path());
        const Run run = Play(game.string());
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(run.trace == bare.trace) << "the trace differs from the run without any resources";
        const std::string said = "tumblerun: cannot load data/dat/image/charcter.png: " + std::string(damage.said);
        EXPECT_EQ(Count(run.errors, said), 1u) << run.errors;
        EXPECT_EQ(Count(run.errors, "cannot load "), 1u) << "one message, not one per picture:\n" << run.errors;
        EXPECT_EQ(run.trace.find("cannot load"), std::string::npos) << "the message went into the trace";
    }
}

TEST_F(FailedLoad, TheShippedArchiveLoadsEverythingAndSaysNothing) {
    fs::create_directories("good/data");
    WriteFile("good/data/dat.dat", ShippedArchive());
    const Run good = Play("good");
    fs::create_directories("bare/data");
    const Run bare = Play("bare");
    ASSERT_EQ(good.status, 0) << good.errors;
    EXPECT_EQ(good.errors.find("cannot load"), std::string::npos) << good.errors;
    EXPECT_NE(good.trace.find("[\"image\",\"tit.png\","), std::string::npos);
    // So the damaged archives above were read and refused, not merely never found.
    EXPECT_NE(good.trace, bare.trace);
}

}  // namespace
