// Path normalisation and the search for the archive that covers a path.
#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <cctype>

#include <string>
#include <vector>

#include "archive/archive_search.h"
#include "archive/archive_writer.h"
#include "archive/resource_stream.h"
#include "tests/archive_test_support.h"

namespace {

// One row of the tables below, shared by the POSIX and the Windows rules. The path is a
// std::string because some rows build theirs at run time, such as the one of 260 letters. Where
// key is null, real is null too and is not compared.
struct NormalizeCase {
    const char* name;
    std::string path;
    const char* currentDir;
    const char* key;  // null: refused
    const char* real;
};

// Each case through one system's rules: refused, or the key and the real path expected, which
// always have the same length (the key is the real path with its letters upper-cased).
template <size_t N>
void ExpectNormalized(bool (*normalize)(const char*, const char*, CodePageKind, NormalizedPath&),
                      const NormalizeCase (&cases)[N]) {
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        NormalizedPath out;
        bool ok = normalize(c.path.c_str(), c.currentDir, CodePageKind::ShiftJis, out);
        // A wrong verdict ends the helper here, so the rows after it are not run. It also means a
        // null key never reaches the string comparisons below.
        ASSERT_EQ(ok, c.key != nullptr);
        if (!ok) continue;
        EXPECT_EQ(out.key, c.key);
        EXPECT_EQ(out.real, c.real);
        EXPECT_EQ(out.key.size(), out.real.size());
    }
}

TEST(NormalizeFullPath, Cases) {
    // 250 letters and the 7 characters of "/bcdefg" make 257. With "/.." added, the result would
    // shrink to "/g/" and 250 letters, 253 in all, yet that row is refused as well: the limit does
    // not look at the finished path alone.
    const std::string tooLong = std::string(250, 'a') + "/bcdefg";
    // Keys carry backslashes and real paths slashes, whichever the input used. A hex escape in a
    // C++ literal takes in as many hex digits as follow it, so the character after one must not be
    // 0 to 9 or a to f in either case; otherwise split the literal.
    const NormalizeCase cases[] = {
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
        {"over 255 characters", tooLong, "/g", nullptr, nullptr},
        {"over 255 only before a dot-dot", tooLong + "/..", "/g", nullptr, nullptr},
        {"current directory not absolute", "x", "g", nullptr, nullptr},
    };
    // NormalizeFullPath also has an overload without the current directory, which Here() in the
    // fixture calls. The type of the helper's first parameter picks the four-argument one.
    ExpectNormalized(NormalizeFullPath, cases);
}

// Windows' rules run as plain functions here too, so a change that breaks them fails on Linux.
TEST(NormalizeWindowsPath, Cases) {
    // A drive letter with no separator counts from that drive's root, so "e:x" gives "e:\x" even
    // though the working folder is on C:. The two backslashes that lead a network path survive any
    // number of dot-dots, just as the drive does.
    const NormalizeCase cases[] = {
        {"relative", "data/dat/image/field.png", "C:\\Games\\Tumble", "C:\\GAMES\\TUMBLE\\DATA\\DAT\\IMAGE\\FIELD.PNG",
         "C:\\Games\\Tumble\\data\\dat\\image\\field.png"},
        {"working folder at a drive's root", "x.png", "D:\\", "D:\\X.PNG", "D:\\x.png"},
        {"drive letter", "e:/Games/x", "C:\\g", "E:\\GAMES\\X", "e:\\Games\\x"},
        {"drive letter without a separator", "e:x", "C:\\g", "E:\\X", "e:\\x"},
        {"one separator: the working folder's drive", "\\Games\\x", "D:\\elsewhere", "D:\\GAMES\\X", "D:\\Games\\x"},
        {"one slash alike", "/Games/x", "d:\\elsewhere", "D:\\GAMES\\X", "d:\\Games\\x"},
        {"network path", "\\\\server\\share\\data\\x", "C:\\g", "\\\\SERVER\\SHARE\\DATA\\X", "\\\\server\\share\\data\\x"},
        {"network path with slashes", "//server/share/x", "C:\\g", "\\\\SERVER\\SHARE\\X", "\\\\server\\share\\x"},
        {"working folder on the network", "x", "\\\\srv\\games", "\\\\SRV\\GAMES\\X", "\\\\srv\\games\\x"},
        {"dot and dot-dot", "data/./dat/../dat/x.png", "C:\\g", "C:\\G\\DATA\\DAT\\X.PNG", "C:\\g\\data\\dat\\x.png"},
        {"dot-dot never passes the drive", "..\\..\\..\\x", "C:\\g\\h", "C:\\X", "C:\\x"},
        {"dot-dot keeps a network path's lead", "\\\\a\\..\\..\\b", "C:\\g", "\\\\B", "\\\\b"},
        {"double-byte second byte 0x5C", "\x95\x5C\\a", "C:\\g", "C:\\G\\\x95\x5C\\A", "C:\\g\\\x95\x5C\\a"},
        {"dot-dot steps over a double-byte character", "\x95\x5C\\..", "C:\\g", "C:\\G", "C:\\g"},
        {"over 255 characters", std::string(260, 'a'), "C:\\g", nullptr, nullptr},
        {"working folder that is no drive", "x", "g", nullptr, nullptr},
    };
    ExpectNormalized(NormalizeWindowsPath, cases);
}

TEST(ArchiveCandidates, ShortestPrefixFirstUnderEachRules) {
    struct Case {
        const char* name;
        PathRules rules;
        const char* path;
        std::vector<std::string> names;
    };
    // Each folder on the way to the file gives one name, made from the key, so lower-case input
    // yields upper-case names while the extension stays as given. The last component is the file
    // itself and gives none, which is why "/x.png" has an empty list.
    const Case cases[] = {
        {"drive: the drive alone comes first", PathRules::Windows, "C:\\GAME\\DATA\\DAT\\IMAGE\\FIELD.PNG",
         {"C:.dat", "C:\\GAME.dat", "C:\\GAME\\DATA.dat", "C:\\GAME\\DATA\\DAT.dat", "C:\\GAME\\DATA\\DAT\\IMAGE.dat"}},
        {"network: the lead is no candidate", PathRules::Windows, "\\\\srv\\share\\x.png",
         {"\\\\SRV.dat", "\\\\SRV\\SHARE.dat"}},
        {"POSIX: the root is no candidate", PathRules::Posix, "/game/data/x.png", {"\\GAME.dat", "\\GAME\\DATA.dat"}},
        {"a file at the root has none", PathRules::Posix, "/x.png", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NormalizedPath path;
        // The paths in the table are absolute, so the working folders "C:\" and "/" passed here
        // leave no trace in the candidates.
        ASSERT_TRUE(c.rules == PathRules::Windows ? NormalizeWindowsPath(c.path, "C:\\", CodePageKind::ShiftJis, path)
                                                  : NormalizeFullPath(c.path, "/", CodePageKind::ShiftJis, path));
        std::vector<std::string> names;
        for (const ArchiveCandidate& candidate : ArchiveCandidates(path, ".dat")) names.push_back(candidate.name);
        // Comparing the vectors checks order and count together: a candidate too many, or a longer
        // prefix before a shorter one, fails.
        EXPECT_EQ(names, c.names);
    }
}

TEST(CodePageKindFromOemCodePage, DoubleByteCodePagesAndTheRest) {
    EXPECT_EQ(CodePageKindFromOemCodePage(932), CodePageKind::ShiftJis);
    EXPECT_EQ(CodePageKindFromOemCodePage(936), CodePageKind::Gbk);
    EXPECT_EQ(CodePageKindFromOemCodePage(949), CodePageKind::Korean);
    EXPECT_EQ(CodePageKindFromOemCodePage(950), CodePageKind::Big5);
    // Numbers outside the four double-byte code pages fall back to ShiftJis, and 65001 does so
    // too. Utf8 is not reached from these numbers here; the test of character set names further
    // down shows the names that give it.
    EXPECT_EQ(CodePageKindFromOemCodePage(437), CodePageKind::ShiftJis);
    EXPECT_EQ(CodePageKindFromOemCodePage(65001), CodePageKind::ShiftJis);
}

TEST(NormalizeFullPath, LongestPathIs255Characters) {
    NormalizedPath out;
    const std::string longest(254, 'a');  // with its leading separator: 255
    ASSERT_TRUE(NormalizeFullPath(longest.c_str(), "/", CodePageKind::ShiftJis, out));
    EXPECT_EQ(out.key.size(), 255u);
    // One letter more makes 256 with the separator, the first length refused. The temporary string
    // lives to the end of the full expression, so its c_str() stays valid during the call.
    EXPECT_FALSE(NormalizeFullPath((longest + 'a').c_str(), "/", CodePageKind::ShiftJis, out));
}

// In a UTF-8 locale, a folder name whose last byte is a Shift-JIS lead byte (0x97, the end of
// "プ") must not swallow the separator after it.
TEST(NormalizeFullPath, Utf8FolderNamesKeepTheirSeparators) {
    const char* desktop = "/home/u/\xE3\x83\x87\xE3\x82\xB9\xE3\x82\xAF\xE3\x83\x88\xE3\x83\x83\xE3\x83\x97";  // デスクトップ
    NormalizedPath out;
    // Dot-dot has to remove "TumbleRun" alone. If 0x97 were taken as a lead byte, it would pair
    // with the slash, folder and subfolder would become one component, and the result would be
    // "/home/u/x.png".
    ASSERT_TRUE(NormalizeFullPath("../x.png", (std::string(desktop) + "/TumbleRun").c_str(), CodePageKind::Utf8, out));
    EXPECT_EQ(out.real, std::string(desktop) + "/x.png");
    ASSERT_TRUE(NormalizeFullPath("a\xE3\x83\x97\\b", "/g", CodePageKind::Utf8, out));
    EXPECT_EQ(out.key, "\\G\\A\xE3\x83\x97\\B") << "a backslash after a multi-byte character separates too";
}

TEST(CodePageKinds, FromTheLocalesCharacterSet) {
    struct Case {
        const char* charset;
        CodePageKind kind;
    };
    // Names match in either letter case, and UTF-8 with or without its hyphen. A name not known,
    // such as the one glibc reports for the plain C locale, or no name at all gives ShiftJis.
    const Case cases[] = {{"SHIFT_JIS", CodePageKind::ShiftJis}, {"GBK", CodePageKind::Gbk},
                          {"EUC-KR", CodePageKind::Korean},     {"big5", CodePageKind::Big5},
                          {"UTF-8", CodePageKind::Utf8},        {"utf8", CodePageKind::Utf8},
                          {"ANSI_X3.4-1968", CodePageKind::ShiftJis},
                          {nullptr, CodePageKind::ShiftJis}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset ? c.charset : "none");
        EXPECT_EQ(CodePageKindFromCharset(c.charset), c.kind);
    }
}

// GoogleTest builds a new fixture object for each test, so files_ starts out fresh, with no
// archive open and nothing cached. Relative paths resolve in the scratch folder that the base
// class makes current. Read() goes through the whole resource layer, while Inner() stops after the
// search and shows which archive and member path it chose.
class ArchiveSearchTest : public ScratchFolder {
protected:
    static std::vector<uint8_t> Archive(const std::vector<std::pair<std::string, std::string>>& members) {
        ArchiveWriter writer;
        // Texts of more than 3 bytes ask for compression and shorter ones are stored: "inner
        // field" takes the first way, "y" the second. EXPECT is used because ASSERT cannot return
        // from a function that has a value to give back.
        for (const auto& [path, text] : members) EXPECT_TRUE(writer.AddFile(path, Bytes(text), text.size() > 3));
        return writer.Write({});
    }
    std::string Read(const char* path) {
        std::vector<uint8_t> bytes;
        // The marker stands for any failure to read, so no test member may have this text as its
        // content.
        if (!ReadWholeResource(files_, path, bytes)) return "<none>";
        return std::string(bytes.begin(), bytes.end());
    }
    std::string Inner(const char* path) {
        int slot;
        std::string inner;
        if (FindArchiveForPath(files_.archives, path, slot, inner) != ArchiveSearchResult::Found) return "<none>";
        // A successful search leaves the archive referenced, and the reference is given back here
        // so that tests counting references or open archives are not disturbed. Releasing does not
        // close the archive, so its slot can still be asked for the name.
        ReleaseArchive(files_.archives, slot);
        return files_.archives.slots[slot]->name + " : " + inner;
    }
    std::string Here(const std::string& rest) {
        NormalizedPath normal;
        // This overload resolves against the process's working directory, so the result changes
        // once a test moves elsewhere. Archives are named by this key plus a dot and the
        // extension, which is how the tests build the names they expect.
        EXPECT_TRUE(NormalizeFullPath(rest.c_str(), CodePageKind::ShiftJis, normal));
        return normal.key;
    }
    ResourceFiles files_;
};

TEST_F(ArchiveSearchTest, FolderArchivesStandInForTheirFolders) {
    SetArchiveExtension(files_, "dat");
    WriteFile("data/dat.dat", Archive({{"image/field.png", "inner field"}}));
    // The extension was set without a dot, and the search adds it. What remains of the key after
    // the folder, without its leading separator, is the member path handed to the archive.
    EXPECT_EQ(Inner("data/dat/image/field.png"), Here("data/DAT") + ".dat : IMAGE\\FIELD.PNG");
    EXPECT_EQ(Read("data/dat/image/field.png"), "inner field");
    // Case and separator variants, "." and "..", reach the same archive and member.
    EXPECT_EQ(Read("DATA/Dat/IMAGE/field.PNG"), "inner field");
    EXPECT_EQ(Read("data\\dat\\image\\field.png"), "inner field");
    EXPECT_EQ(Read("data/./dat/../dat/image/field.png"), "inner field");
    EXPECT_EQ(Read((folder_.string() + "/data/dat/image/field.png").c_str()), "inner field");
    // The spellings above all lead to one key, so a single slot serves them. A second open archive
    // would mean that some variant had been given a name of its own.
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
    // Both archives hold a member for this path, each under the part that follows its own prefix.
    // "data.dat" comes earlier in the walk, so the deeper "data/dat.dat" is not asked.
    EXPECT_EQ(Inner("data/dat/image/field.png"), Here("data") + ".dat : DAT\\IMAGE\\FIELD.PNG");
    EXPECT_EQ(Read("data/dat/image/field.png"), "from data.dat");
}

TEST_F(ArchiveSearchTest, BrokenArchivesAreSkippedAndTheWalkGoesOn) {
    SetArchiveExtension(files_, "dat");
    WriteFile("data.dat", Bytes("this is no archive at all"));
    std::vector<uint8_t> truncated = Archive({{"x", "y"}});
    // A single missing byte at the end is enough for the archive not to open. An archive that
    // fails to open lets the walk go on, unlike one that opens and lacks the member, which ends
    // the search.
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
    // A copy, since later reads may change the cache while the checks below need the state after
    // this one.
    const ArchiveSearchCache cache = files_.archives.cache;
    EXPECT_EQ(cache.name, Here("data/dat") + ".dat");
    // The length counts the folder prefix without ".dat", because it is matched against the paths
    // looked up, and those do not contain the extension.
    EXPECT_EQ(cache.prefixLength, Here("data/dat").size());
    EXPECT_EQ(files_.archives.slots[cache.slot]->references, 0);
    // With the file gone, the archive still answers: it stayed open with its tables after its
    // last stream closed, and the cache found it without a walk. Windows keeps a file that is
    // open in place: there, that it cannot be removed shows the archive is still open.
    std::error_code refused;
    // The overload with an error code does not throw, so the refusal expected on Windows can be
    // checked instead of ending the test.
    std::filesystem::remove("data/dat.dat", refused);
#ifdef _WIN32
    EXPECT_TRUE(refused);
#else
    EXPECT_FALSE(refused);
#endif
    EXPECT_EQ(Read("data/dat/b.png"), "second");
    // Once unreferenced archives are closed, the cached name no longer opens, and the path
    // counts as not covered: the loose file is opened.
    CloseUnreferencedArchives(files_.archives);
#ifdef _WIN32
    // Closing the archives has released the file, so Windows can remove it now. This overload
    // throws on failure, which would fail the test here and not at a later read.
    std::filesystem::remove("data/dat.dat");
#endif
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
    // 64 characters are one too many. The extension set before, "DaT", is cleared and not kept,
    // and 63 characters are then accepted.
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
    EXPECT_EQ(Read("data/dat/f.png"), "found");
#ifdef _WIN32
    // Windows' file systems ignore case themselves; paths may name a drive, in either case, and
    // mix both separators, or start at the working folder's drive with one separator.
    std::string absolute = folder_.string();
    // tolower is defined only for values of unsigned char and EOF, so a plain char, which may be
    // negative, is converted first.
    absolute[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(absolute[0])));
    EXPECT_EQ(Read((absolute + "/DATA\\dat/F.PNG").c_str()), "found");
    // Dropping the first two characters removes the drive, as in "C:", and leaves a path that
    // starts with one separator.
    EXPECT_EQ(Read((folder_.string().substr(2) + "\\data\\dat\\f.png").c_str()), "found");
    EXPECT_EQ(Inner("data\\DAT\\f.png"), Here("DATA/DAT") + ".dat : F.PNG");
#else
    // The result is the spelling found on disk, for folders and file name alike. An empty string
    // means that some component has no match.
    EXPECT_EQ(FindRealFile(folder_.string() + "/DATA/dat.dat", CodePageKind::ShiftJis), folder_.string() + "/Data/Dat.DAT");
    EXPECT_EQ(FindRealFile(folder_.string() + "/DATA/none.dat", CodePageKind::ShiftJis), "");
    EXPECT_EQ(Read("data/dat/f.png"), "found");
    // One search's candidates, each in a subfolder of the one before, carrying the last folder.
    WriteFile("Data/Sub/x.dat", Bytes("x"));
    const std::string f = folder_.string();
    // The order of the calls below matters: each looks in a folder inside that of the call before,
    // as a search's candidates do. The last two pass through "none", which does not exist, and the
    // second of them must not fall back to a folder remembered from an earlier call.
    RealFolderCache folders;
    EXPECT_EQ(FindRealFile(f + "/DATA.dat", CodePageKind::ShiftJis, &folders), "");
    EXPECT_EQ(FindRealFile(f + "/DATA/dat.dat", CodePageKind::ShiftJis, &folders), f + "/Data/Dat.DAT");
    EXPECT_EQ(FindRealFile(f + "/DATA/SUB/X.dat", CodePageKind::ShiftJis, &folders), f + "/Data/Sub/x.dat");
    EXPECT_EQ(FindRealFile(f + "/DATA/SUB/none/X.dat", CodePageKind::ShiftJis, &folders), "");
    EXPECT_EQ(FindRealFile(f + "/DATA/SUB/none/deeper/X.dat", CodePageKind::ShiftJis, &folders), "");
#endif
}

// Windows' own file calls stop at 260 characters, so there such a loose file cannot be opened
// either; the two tests below are about paths and working folders longer than that.
#ifndef _WIN32
TEST_F(ArchiveSearchTest, PathsTooLongForTheSearchOpenAsLooseFiles) {
    // 200 + 1 + 100 + 6 gives 307 characters, over the limit even before the scratch folder is put
    // in front. Each component alone stays short enough for a file name.
    const std::string deep = std::string(200, 'd') + "/" + std::string(100, 'e') + "/f.png";
    WriteFile(deep, Bytes("loose"));
    // This archive would cover the path if the search could take it. Reading "loose" shows that no
    // candidate was tried.
    WriteFile(std::string(200, 'd') + ".ARC", Archive({{std::string(100, 'e') + "/f.png", "packed"}}));
    EXPECT_EQ(Read(deep.c_str()), "loose");
}
#endif

// The path fits in 255 characters but its candidate with the extension does not: that candidate
// and every longer one are skipped, and the loose file is opened.
TEST_F(ArchiveSearchTest, CandidatesOver255CharactersAreNotTried) {
    const std::string extension(63, 'e');
    SetArchiveExtension(files_, extension.c_str());
    // Scratch folder, separator, folder name, dot and extension together come to exactly the
    // limit. With a limit of 255 and a scratch key of 30 characters, that leaves 255 - 31 - 64 =
    // 160 letters. The scratch path has to be short, as the subtraction is unsigned.
    const size_t longestFolder = ResourcePathLimit - (Here(".").size() + 1) - (1 + extension.size());
    struct Case {
        size_t folderLength;
        const char* expected;
    };
    // One letter more pushes the candidate over the limit, while the path to "x" still fits. The
    // cache then still holds the first folder's archive, whose prefix is also the beginning of the
    // second folder's name, so a match has to end at a separator.
    for (const Case& c : {Case{longestFolder, "packed"}, Case{longestFolder + 1, "loose"}}) {
        SCOPED_TRACE(c.folderLength);
        const std::string folder(c.folderLength, 'd');
        WriteFile(folder + "/x", Bytes("loose"));
        WriteFile(folder + "." + extension, Archive({{"x", "packed"}}));
        EXPECT_EQ(Read((folder + "/x").c_str()), c.expected);
    }
}

#ifndef _WIN32
TEST_F(ArchiveSearchTest, AbsolutePathsNeedNoWorkingDirectory) {
    WriteFile("pack.ARC", Archive({{"x", "packed"}}));
    WriteFile("loose.txt", Bytes("loose"));
    const std::string pack = folder_.string() + "/pack/x", loose = folder_.string() + "/loose.txt";
    // A working directory too long for the search: relative paths there open as loose files.
    const std::filesystem::path longDir = folder_ / std::string(130, 'l') / std::string(130, 'm');
    std::filesystem::create_directories(longDir);
    WriteFile(longDir / "here.txt", Bytes("here"));
    // The files above were written while the scratch folder was current, and the paths below are
    // built from folder_. TearDown goes back to the previous directory by itself, so the test may
    // end elsewhere.
    std::filesystem::current_path(longDir);
    EXPECT_EQ(Read(pack.c_str()), "packed");
    EXPECT_EQ(Read(loose.c_str()), "loose");
    EXPECT_EQ(Read("here.txt"), "here");
    // A working directory that no longer exists.
    std::filesystem::create_directory(folder_ / "gone");
    std::filesystem::current_path(folder_ / "gone");
    // POSIX systems allow the current directory to be removed, after which asking for its path
    // fails. An absolute path must therefore be resolved without asking.
    std::filesystem::remove(folder_ / "gone");
    EXPECT_EQ(Read(pack.c_str()), "packed");
    EXPECT_EQ(Read(loose.c_str()), "loose");
}
#endif

TEST_F(ArchiveSearchTest, Utf8FolderNamesInAUtf8Locale) {
    files_.archives.systemCodePage = CodePageKind::Utf8;
    const std::string desktop = "\xE3\x83\x87\xE3\x82\xB9\xE3\x82\xAF\xE3\x83\x88\xE3\x83\x83\xE3\x83\x97";  // デスクトップ
    WriteFile("pack.ARC", Archive({{"x.png", "packed"}}));
    std::filesystem::create_directories(folder_ / desktop / "game");
    std::filesystem::current_path(folder_ / desktop / "game");
    // The two dot-dots remove "game" and then the Japanese folder. If the last byte of its name
    // swallowed the separator, both would go in one step and the second would climb out of the
    // scratch folder.
    EXPECT_EQ(Read("../../pack/x.png"), "packed");
}

TEST_F(ArchiveSearchTest, StartAndEndOfTheResourceLayer) {
    WriteFile("kept.ARC", Archive({{"a", "kept"}}));
    WriteFile("done.ARC", Archive({{"b", "done"}}));
    std::filesystem::create_directory("elsewhere");
    // Leaves "done.ARC" open without a reference, which is what the start has to clear away.
    EXPECT_EQ(Read("done/b"), "done");
    StartResourceFiles(files_);
    EXPECT_EQ(files_.archives.openCount, 0) << "unreferenced archives are closed at the start";
    const StreamHandle kept = StreamOpen(files_, "kept/a");
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(Read("done/b"), "done");
    EXPECT_EQ(files_.archives.openCount, 2);
    ASSERT_EQ(SetCurrentDir("elsewhere"), 0);
    EndResourceFiles(files_);
    EXPECT_EQ(std::filesystem::current_path(), folder_);
    ASSERT_EQ(files_.archives.openCount, 1) << "the archive a stream still reads stays open";
    // The low bits of a handle select the stream's slot, which holds the index of its archive.
    // Here() gives the right name only because the working directory is back at the scratch
    // folder, as checked above.
    EXPECT_EQ(files_.archives.slots[files_.slots[kept & StreamSlotMask]->archiveIndex]->name, Here("kept") + ".ARC");
    EXPECT_EQ(StreamClose(files_, kept), 0);
}

TEST_F(ArchiveSearchTest, The513thArchiveOpensOnlyWhenOneIsUnreferenced) {
    std::vector<uint8_t> bytes = Archive({{"x", "y"}});
    ArchiveSearch& search = files_.archives;
    // The loop includes the limit itself, so it writes 513 files, a0 to a512, one more than can be
    // open together.
    for (int i = 0; i <= OpenArchiveLimit; ++i) WriteFile("a" + std::to_string(i) + ".dat", bytes);
    auto name = [&](int i) { return Here("a" + std::to_string(i)) + ".dat"; };
    auto file = [&](int i) { return folder_.string() + "/a" + std::to_string(i) + ".dat"; };
    // The last argument is a hint at the slot, -1 for none. Opening in order fills the slots from
    // 0, so slot i holds archive i, with one reference each that the test keeps.
    for (int i = 0; i < OpenArchiveLimit; ++i) ASSERT_EQ(OpenArchiveByName(search, name(i), file(i), -1), i);
    EXPECT_EQ(OpenArchiveByName(search, name(512), file(512), -1), -1);
    // Known names are found again without opening anything, hint or no hint.
    EXPECT_EQ(OpenArchiveByName(search, name(7), file(7), 7), 7);
    // The hint points at the wrong slot, and the name still decides. Together with the opening and
    // the call before, this makes the three references counted below.
    EXPECT_EQ(OpenArchiveByName(search, name(7), file(7), 3), 7);
    EXPECT_EQ(search.slots[7]->references, 3);
    ReleaseArchive(search, 300);
    ReleaseArchive(search, 300);  // never below 0
    EXPECT_EQ(search.slots[300]->references, 0);
    // Slot 300 is the one slot without a reference, so its archive makes room for the new one. The
    // number of open archives stays at the limit.
    EXPECT_EQ(OpenArchiveByName(search, name(512), file(512), -1), 300);
    EXPECT_EQ(search.openCount, OpenArchiveLimit);
}

}  // namespace
