// Path normalisation and the search for the archive that covers a path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_search.h"
#include "archive/archive_writer.h"
#include "archive/resource_stream.h"
#include "tests/archive_test_support.h"

namespace {

TEST(NormalizeFullPath, Cases) {
    struct Case {
        const char* name;
        std::string path;
        const char* currentDir;
        const char* key;  // null: refused
        const char* real;
    };
    const std::string tooLong = std::string(250, 'a') + "/bcdefg";
    const Case cases[] = {
        {"relative", "data/dat/image/field.png", "/home/user/Game", "\\HOME\\USER\\GAME\\DATA\\DAT\\IMAGE\\FIELD.PNG",
         "/home/user/Game/data/dat/image/field.png"},
        {"backslashes", "data\\dat\\x.png", "/g", "\\G\\DATA\\DAT\\X.PNG", "/g/data/dat/x.png"},
        {"dot and dot-dot", "data/./dat/../dat/image/x.png", "/g", "\\G\\DATA\\DAT\\IMAGE\\X.PNG", "/g/data/dat/image/x.png"},
        {"empty components", "data//dat///x", "/g/", "\\G\\DATA\\DAT\\X", "/g/data/dat/x"},
        {"absolute", "/Opt/x", "/g", "\\OPT\\X", "/Opt/x"},
        {"absolute with a backslash", "\\opt\\x", "/g", "\\OPT\\X", "/opt/x"},
        {"double separators are the root too", "//server/share/x", "/g", "\\SERVER\\SHARE\\X", "/server/share/x"},
        {"dot-dot never climbs past the root", "../../../../x", "/g/h", "\\X", "/x"},
        {"dot-dot on an absolute path", "/a/../../b", "/g", "\\B", "/b"},
        {"the root alone", "/", "/g", "\\", "/"},
        {"empty path is the current directory", "", "/g/h", "\\G\\H", "/g/h"},
        {"dot-dot from the current directory", "..", "/g/h", "\\G", "/g"},
        // 0x95 0x5C is one Shift-JIS character: its second byte is no separator, nor upper-cased.
        {"double-byte second byte 0x5C", "\x95\x5C/a", "/g", "\\G\\\x95\x5C\\A", "/g/\x95\x5C/a"},
        {"double-byte second byte a", "\x82\x61z", "/g", "\\G\\\x82\x61Z", "/g/\x82\x61z"},
        {"dot-dot steps over a double-byte character", "\x95\x5C/..", "/g", "\\G", "/g"},
        {"lead byte right before the end", "a\x81", "/g", "\\G\\A\x81", "/g/a\x81"},
        {"255 characters", std::string(253, 'a'), "/", nullptr, nullptr},
        {"over 255 characters", tooLong, "/g", nullptr, nullptr},
        {"over 255 only before a dot-dot", tooLong + "/..", "/g", nullptr, nullptr},
        {"current directory not absolute", "x", "g", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NormalizedPath out;
        bool ok = NormalizeFullPath(c.path.c_str(), c.currentDir, CodePageKind::ShiftJis, out);
        if (std::string(c.name) == "255 characters") {
            ASSERT_TRUE(ok);
            EXPECT_EQ(out.key.size(), 254u);
            std::string longer(254, 'a');
            EXPECT_TRUE(NormalizeFullPath(longer.c_str(), "/", CodePageKind::ShiftJis, out));
            EXPECT_EQ(out.key.size(), 255u);
            longer += 'a';
            EXPECT_FALSE(NormalizeFullPath(longer.c_str(), "/", CodePageKind::ShiftJis, out));
            continue;
        }
        ASSERT_EQ(ok, c.key != nullptr);
        if (!ok) continue;
        EXPECT_EQ(out.key, c.key);
        EXPECT_EQ(out.real, c.real);
        EXPECT_EQ(out.key.size(), out.real.size());
    }
}

TEST(CodePageKinds, FromTheLocalesCharacterSet) {
    struct Case {
        const char* charset;
        CodePageKind kind;
    };
    const Case cases[] = {{"SHIFT_JIS", CodePageKind::ShiftJis}, {"GBK", CodePageKind::Gbk},
                          {"EUC-KR", CodePageKind::Korean},     {"big5", CodePageKind::Big5},
                          {"UTF-8", CodePageKind::ShiftJis},    {"ANSI_X3.4-1968", CodePageKind::ShiftJis},
                          {nullptr, CodePageKind::ShiftJis}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset ? c.charset : "none");
        EXPECT_EQ(CodePageKindFromCharset(c.charset), c.kind);
    }
}

class ArchiveSearchTest : public ScratchFolder {
protected:
    static std::vector<uint8_t> Archive(const std::vector<std::pair<std::string, std::string>>& members) {
        ArchiveWriter writer;
        for (const auto& [path, text] : members) EXPECT_TRUE(writer.AddFile(path, Bytes(text), text.size() > 3));
        return writer.Write({});
    }
    std::string Read(const char* path) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeResource(files_, path, bytes)) return "<none>";
        return std::string(bytes.begin(), bytes.end());
    }
    std::string Inner(const char* path) {
        int slot;
        std::string inner;
        if (FindArchiveForPath(files_.archives, path, slot, inner) != ArchiveSearchResult::Found) return "<none>";
        ReleaseArchive(files_.archives, slot);
        return files_.archives.slots[slot]->name + " : " + inner;
    }
    std::string Here(const std::string& rest) {
        NormalizedPath normal;
        EXPECT_TRUE(NormalizeFullPath(rest.c_str(), CodePageKind::ShiftJis, normal));
        return normal.key;
    }
    ResourceFiles files_;
};

TEST_F(ArchiveSearchTest, FolderArchivesStandInForTheirFolders) {
    SetArchiveExtension(files_, "dat");
    WriteFile("data/dat.dat", Archive({{"image/field.png", "inner field"}}));
    EXPECT_EQ(Inner("data/dat/image/field.png"), Here("data/DAT") + ".dat : IMAGE\\FIELD.PNG");
    EXPECT_EQ(Read("data/dat/image/field.png"), "inner field");
    // Case and separator variants, "." and "..", reach the same archive and member.
    EXPECT_EQ(Read("DATA/Dat/IMAGE/field.PNG"), "inner field");
    EXPECT_EQ(Read("data\\dat\\image\\field.png"), "inner field");
    EXPECT_EQ(Read("data/./dat/../dat/image/field.png"), "inner field");
    EXPECT_EQ(Read((folder_.string() + "/data/dat/image/field.png").c_str()), "inner field");
    EXPECT_EQ(files_.archives.openCount, 1);
    // The covering archive lacks the member: the loose file beside it is not tried.
    WriteFile("data/dat/image/loose.png", Bytes("loose"));
    EXPECT_EQ(Read("data/dat/image/loose.png"), "<none>");
    // A path naming the folder itself finds no archive and is no loose file.
    EXPECT_EQ(Read("data/dat"), "<none>");
}

TEST_F(ArchiveSearchTest, ShorterPrefixWins) {
    SetArchiveExtension(files_, "dat");
    WriteFile("data/dat.dat", Archive({{"image/field.png", "from dat.dat"}}));
    WriteFile("data.dat", Archive({{"dat/image/field.png", "from data.dat"}}));
    EXPECT_EQ(Inner("data/dat/image/field.png"), Here("data") + ".dat : DAT\\IMAGE\\FIELD.PNG");
    EXPECT_EQ(Read("data/dat/image/field.png"), "from data.dat");
}

TEST_F(ArchiveSearchTest, BrokenArchivesAreSkippedAndTheWalkGoesOn) {
    SetArchiveExtension(files_, "dat");
    WriteFile("data.dat", Bytes("this is no archive at all"));
    std::vector<uint8_t> truncated = Archive({{"x", "y"}});
    truncated.resize(truncated.size() - 1);
    WriteFile("data/dat.dat", truncated);
    WriteFile("data/dat/image.dat", Archive({{"field.png", "deepest"}}));
    EXPECT_EQ(Read("data/dat/image/field.png"), "deepest");
}

TEST_F(ArchiveSearchTest, CacheSparesTheWalkAndArchivesStayOpen) {
    SetArchiveExtension(files_, "dat");
    EXPECT_EQ(Read("data/dat/none.png"), "<none>");
    EXPECT_EQ(files_.archives.cache.prefixLength, 0u) << "no archive anywhere: the cache stays empty";
    WriteFile("data/dat.dat", Archive({{"a.png", "first"}, {"b.png", "second"}}));
    EXPECT_EQ(Read("data/dat/a.png"), "first");
    const ArchiveSearchCache cache = files_.archives.cache;
    EXPECT_EQ(cache.name, Here("data/dat") + ".dat");
    EXPECT_EQ(cache.prefixLength, Here("data/dat").size());
    EXPECT_EQ(files_.archives.slots[cache.slot]->references, 0);
    // With the file gone, the archive still answers: it stayed open with its tables after its
    // last stream closed, and the cache found it without a walk.
    std::filesystem::remove("data/dat.dat");
    EXPECT_EQ(Read("data/dat/b.png"), "second");
    // Once unreferenced archives are closed, the cached name no longer opens, and the path
    // counts as not covered: the loose file is opened.
    CloseUnreferencedArchives(files_.archives);
    EXPECT_EQ(files_.archives.openCount, 0);
    WriteFile("data/dat/b.png", Bytes("loose b"));
    EXPECT_EQ(Read("data/dat/b.png"), "loose b");
}

TEST_F(ArchiveSearchTest, ExtensionRules) {
    WriteFile("pack.ARC", Archive({{"x", "default"}}));
    WriteFile("other.DaT", Archive({{"x", "mixed case"}}));
    EXPECT_EQ(Read("pack/x"), "default") << "no extension set: ARC";
    SetArchiveExtension(files_, "DaT");
    EXPECT_EQ(Inner("other/x"), Here("other") + ".DaT : X") << "the extension keeps its letter case";
    EXPECT_EQ(Read("other/x"), "mixed case");
    SetArchiveExtension(files_, std::string(64, 'e').c_str());
    EXPECT_TRUE(files_.archives.extension.empty());
    SetArchiveExtension(files_, std::string(63, 'e').c_str());
    EXPECT_EQ(files_.archives.extension.size(), 63u);
    SetArchiveExtension(files_, "");
    EXPECT_TRUE(files_.archives.extension.empty());
}

TEST_F(ArchiveSearchTest, FileSystemIsAskedWithoutRegardToCase) {
    WriteFile("Data/Dat.DAT", Archive({{"f.png", "found"}}));
    SetArchiveExtension(files_, "dat");
    EXPECT_EQ(FindRealFile(folder_.string() + "/DATA/dat.dat", CodePageKind::ShiftJis), folder_.string() + "/Data/Dat.DAT");
    EXPECT_EQ(FindRealFile(folder_.string() + "/DATA/none.dat", CodePageKind::ShiftJis), "");
    EXPECT_EQ(Read("data/dat/f.png"), "found");
}

TEST_F(ArchiveSearchTest, PathsOver255CharactersAreRefused) {
    std::string deep = std::string(200, 'd') + "/" + std::string(100, 'e') + "/f.png";
    WriteFile(deep, Bytes("loose"));
    EXPECT_EQ(StreamOpen(files_, deep.c_str()), 0u);
}

TEST_F(ArchiveSearchTest, The513thArchiveOpensOnlyWhenOneIsUnreferenced) {
    std::vector<uint8_t> bytes = Archive({{"x", "y"}});
    ArchiveSearch& search = files_.archives;
    for (int i = 0; i <= OpenArchiveLimit; ++i) WriteFile("a" + std::to_string(i) + ".dat", bytes);
    auto name = [&](int i) { return Here("a" + std::to_string(i)) + ".dat"; };
    auto file = [&](int i) { return folder_.string() + "/a" + std::to_string(i) + ".dat"; };
    for (int i = 0; i < OpenArchiveLimit; ++i) ASSERT_EQ(OpenArchiveByName(search, name(i), file(i), -1), i);
    EXPECT_EQ(OpenArchiveByName(search, name(512), file(512), -1), -1);
    // Known names are found again without opening anything, hint or no hint.
    EXPECT_EQ(OpenArchiveByName(search, name(7), file(7), 7), 7);
    EXPECT_EQ(OpenArchiveByName(search, name(7), file(7), 3), 7);
    EXPECT_EQ(search.slots[7]->references, 3);
    ReleaseArchive(search, 300);
    ReleaseArchive(search, 300);  // never below 0
    EXPECT_EQ(search.slots[300]->references, 0);
    EXPECT_EQ(OpenArchiveByName(search, name(512), file(512), -1), 300);
    EXPECT_EQ(search.openCount, OpenArchiveLimit);
}

}  // namespace
