// Archive headers, tables and member lookup, in both modes (file through its worker, memory image).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_constants.h"
#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "archive/member_stream.h"
#include "tests/archive_test_support.h"

namespace {

using namespace archive_format;

// Mostly repeated bytes, so compression has something to find: every seventh byte is its own
// index, the rest are `seed`, and both rise by one each 50 bytes. With seed 'f', byte 0 is 0, byte
// 1 is 'f', byte 7 is 7 and byte 50 is 'g'. Sums wrap at 256.
std::vector<uint8_t> Content(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i % 7 == 0 ? i : seed) + i / 50);
    return data;
}

// Reads a whole member through a stream sized from its record. Failures come back as marker texts
// rather than as an empty string, so an empty member and a missing one stay distinct in a
// comparison.
std::string ReadAll(ArchiveState& archive, const char* path) {
    MemberStream member;
    if (OpenMember(member, archive, path) != 0) return "<no member>";
    std::string out(member.record.size, '\0');
    uint64_t got = ReadMember(member, out.data(), out.size());
    CloseMember(member);
    return got == out.size() ? out : "<short>";
}

class ArchiveFormat : public ScratchFolder {};

// Runs 5 versions × 3 keys × 2 modes, 30 archives from one writer, and expects the same members
// from each.
TEST_F(ArchiveFormat, EveryVersionAndKeyOpensInBothModes) {
    const std::vector<uint8_t> field = Content(3000, 'f'), wave = Content(700, 'w'), note = Bytes("hello");
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("image/field.png", field, true));
    ASSERT_TRUE(writer.AddFile("sound/jump.wav", wave, false));
    ASSERT_TRUE(writer.AddFile("Note", note, true));
    struct KeyCase {
        const char* name;
        bool fallback;
        const char* keyString;
    };
    // The fallback row has no key string, so it opens with the same arguments as the primary row:
    // the opener has to find out by itself which of the two keys fits.
    const KeyCase keys[] = {{"primary", false, nullptr}, {"fallback", true, nullptr}, {"key string", false, "tumble"}};
    for (uint16_t version = 0; version <= 4; ++version) {
        for (const KeyCase& k : keys) {
            for (bool inMemory : {false, true}) {
                SCOPED_TRACE("version " + std::to_string(version) + ", " + k.name + (inMemory ? ", memory" : ", file"));
                // Written afresh on each pass, so nothing that opening does to the buffer can
                // reach the next combination.
                std::vector<uint8_t> bytes = writer.Write({version, 932, k.fallback, k.keyString});
                ArchiveState archive;
                if (inMemory) {
                    ASSERT_EQ(OpenMemoryArchive(archive, bytes.data(), bytes.size(), k.keyString), 0);
                } else {
                    WriteFile("pack.dat", bytes);
                    ASSERT_EQ(OpenArchiveFile(archive, "pack.dat", k.keyString), 0);
                }
                EXPECT_EQ(archive.header.version, version);
                // The writer is given 932 for every version, yet only a version 4 archive reports
                // it; older ones open as Unspecified.
                EXPECT_EQ(archive.codePage, version == 4 ? CodePageKind::ShiftJis : CodePageKind::Unspecified);
                const ScrambleKey expectedKey = k.fallback ? FallbackScrambleKey() : DeriveScrambleKey(k.keyString);
                EXPECT_EQ(memcmp(archive.key.bytes, expectedKey.bytes, 12), 0);
                FileRecord record;
                // Asked for in upper case with a backslash, though it was added in lower case with
                // a slash: lookup must ignore both differences.
                ASSERT_TRUE(FindFileRecord(archive, "IMAGE\\FIELD.PNG", record));
                EXPECT_EQ(record.size, field.size());
                // Archives before version 2 have no compressed-size field: everything is stored.
                EXPECT_EQ(record.IsCompressed(), version >= 2);
                EXPECT_EQ(ReadAll(archive, "IMAGE\\FIELD.PNG"), std::string(field.begin(), field.end()));
                EXPECT_EQ(ReadAll(archive, "sound/Jump.wav"), std::string(wave.begin(), wave.end()));
                EXPECT_EQ(ReadAll(archive, "NOTE"), "hello");
                EXPECT_EQ(CloseArchive(archive), 0);
                EXPECT_EQ(CloseArchive(archive), 0);  // a cleared state closes as a no-op
            }
        }
    }
}

// Writes the same two names under two code pages and looks them up again: the bytes stay the same,
// only the way they group into characters changes.
TEST_F(ArchiveFormat, CodePageDecidesWhereNamesSplit) {
    // Under code page 949 every byte from 0x80 leads a double-byte character, so 0xB0 0x5C is one
    // character whose second byte happens to be a backslash, and 0xB0 0x61 keeps its lower-case
    // second byte. Under 932, 0xB0 is a single-byte character and the backslash separates.
    const std::string backslashName = "\xB0\x5C" "x.png", lowerName = "\xB0\x61.png";
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(backslashName, Bytes("one"), false));
    ASSERT_TRUE(writer.AddFile(lowerName, Bytes("two"), false));
    std::vector<uint8_t> korean = writer.Write({4, 949, false, nullptr});
    ArchiveState archive;
    ASSERT_EQ(OpenMemoryArchive(archive, korean.data(), korean.size(), nullptr), 0);
    EXPECT_EQ(archive.codePage, CodePageKind::Korean);
    FileRecord record;
    EXPECT_TRUE(FindFileRecord(archive, backslashName.c_str(), record));
    // The extension differs in case and still matches, while the next lookup changes 0x61 to 0x41
    // inside the double-byte character and must miss: folding applies to single-byte letters only.
    EXPECT_TRUE(FindFileRecord(archive, "\xB0\x61.PNG", record));
    EXPECT_FALSE(FindFileRecord(archive, "\xB0\x41.PNG", record));
    // The state is opened again below, and an open on a state still in use is refused.
    CloseArchive(archive);

    std::vector<uint8_t> japanese = writer.Write({4, 932, false, nullptr});
    ASSERT_EQ(OpenMemoryArchive(archive, japanese.data(), japanese.size(), nullptr), 0);
    // Here the path means a directory named by the single byte 0xB0 with X.PNG inside it, which
    // this archive does not hold.
    EXPECT_FALSE(FindFileRecord(archive, backslashName.c_str(), record));
    CloseArchive(archive);
}

// Checks the key made from the first component of a path: upper-cased, zero-padded to 4-byte
// units, with a 16-bit sum of its bytes.
TEST(SearchKeys, LengthsSumsAndLimits) {
    struct Case {
        const char* name;
        std::string text;
        CodePageKind kind;
        bool fits;
        // Length in 4-byte units, with at least one zero byte after the name: length / 4 + 1. So 3
        // bytes take 1 unit, 4 bytes take 2, and 1023 bytes take 256.
        uint16_t units;
        // Bytes of the path used up, not counting the separator: "abcd\\e" gives 4.
        size_t consumed;
        std::string keyName;
    };
    // Literals such as "\x95\x5C" "a" are split because a hex escape swallows every hex digit
    // after it, and 'a' is one. The lone lead byte at the end of "ab\x81" counts as a single byte,
    // so the terminator is not taken as its second half. In the last row 1022 letters leave room
    // for one more byte, not for a two-byte character.
    const Case cases[] = {
        {"three bytes", "abc", CodePageKind::ShiftJis, true, 1, 3, "ABC"},
        {"four bytes", "abcd\\e", CodePageKind::ShiftJis, true, 2, 4, "ABCD"},
        {"stops at a slash", "ab/c", CodePageKind::ShiftJis, true, 1, 2, "AB"},
        {"double-byte kept", "\x95\x5C" "a", CodePageKind::ShiftJis, true, 1, 3, "\x95\x5C" "A"},
        {"lead byte before the end", "ab\x81", CodePageKind::ShiftJis, true, 1, 3, "AB\x81"},
        {"longest component", std::string(1023, 'q'), CodePageKind::ShiftJis, true, 256, 1023, std::string(1023, 'Q')},
        {"one byte too long", std::string(1024, 'q'), CodePageKind::ShiftJis, false, 0, 0, ""},
        {"double-byte past the limit", std::string(1022, 'q') + "\x81\x40", CodePageKind::ShiftJis, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchKey key;
        size_t consumed = 0;
        ASSERT_EQ(MakeSearchKey(c.kind, c.text.c_str(), key, consumed), c.fits);
        // A refused component promises nothing about the key or the count, so neither is looked
        // at.
        if (!c.fits) continue;
        EXPECT_EQ(key.units, c.units);
        EXPECT_EQ(consumed, c.consumed);
        uint32_t sum = 0;
        // Unsigned, so that 0x95 adds 149 and not a negative number.
        for (unsigned char b : c.keyName) sum += b;
        // The longest component shows the wrap: 1023 × 81 ('Q') is 82863, of which 17327 is kept.
        EXPECT_EQ(key.sum, sum & 0xFFFF);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.name), c.keyName.size()), c.keyName);
        // The padding must be zero up to the last unit: "ABCD" fills 4 of its 8 bytes and the
        // other 4 are checked here.
        for (size_t i = c.keyName.size(); i < 4u * key.units; ++i) ASSERT_EQ(key.name[i], 0);
    }
}

// A file and a directory may share a name, so lookup has to take a directory for every component
// but the last and a file for the last. "abc" and "abcd" differ in unit count as well as in bytes,
// and neither may answer for a prefix or an extension of itself.
TEST(FileLookup, DirectoryBitRules) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("image", Bytes("a file named image"), false));
    ASSERT_TRUE(writer.AddFile("image/field.png", Bytes("field"), false));
    ASSERT_TRUE(writer.AddFile("data", Bytes("a file"), false));
    ASSERT_TRUE(writer.AddFile("sound/deep/go.wav", Bytes("go"), false));
    ASSERT_TRUE(writer.AddFile("abc", Bytes("3"), false));
    ASSERT_TRUE(writer.AddFile("abcd", Bytes("4"), false));
    std::vector<uint8_t> image = writer.Write({});
    ArchiveState archive;
    ASSERT_EQ(OpenMemoryArchive(archive, image.data(), image.size(), nullptr), 0);
    struct Case {
        const char* path;
        const char* expected;  // null: not found
    };
    const Case cases[] = {
        {"IMAGE\\FIELD.PNG", "field"},   {"image/Field.png", "field"},
        {"IMAGE", "a file named image"},  // the file, not the directory of the same name
        {"DATA\\X", nullptr},             // a file used as a directory
        {"SOUND", nullptr},               // a path that ends at a directory
        {"SOUND\\DEEP", nullptr},         {"SOUND\\DEEP\\GO.WAV", "go"},
        {"SOUND\\MISSING\\GO.WAV", nullptr}, {"ABC", "3"}, {"ABCD", "4"}, {"AB", nullptr},
        {"ABCDE", nullptr},               {"", nullptr}, {"IMAGE\\", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileRecord record;
        bool found = FindFileRecord(archive, c.path, record);
        ASSERT_EQ(found, c.expected != nullptr);
        if (found) {
            EXPECT_EQ(ReadAll(archive, c.path), c.expected);
        }
    }
    // A component too long for a search key is refused before anything is copied.
    FileRecord record;
    // "IMAGE" does exist as a directory, so the refusal comes from the 5000-byte second component,
    // well over the limit of 1023.
    std::string longPath = "IMAGE\\" + std::string(5000, 'X');
    EXPECT_FALSE(FindFileRecord(archive, longPath.c_str(), record));
    MemberData data;
    EXPECT_EQ(FindMemberData(archive, longPath.c_str(), data), -1);
    CloseArchive(archive);
}

// Builds a small archive (root: directory "a" holding file "b.txt", file "c") and breaks one
// field of its plain bytes.
struct Breakage {
    const char* name;
    // A plain function pointer, so the lambdas below can't capture; each one gets an unscrambled
    // copy of its own to edit, and breakages never add up.
    void (*apply)(PlainArchive&);
};

// Breaks one thing at a time and expects both ways of opening to refuse it. As the edits show, a
// file record takes 44 bytes, with its name offset at 0, attributes at 4 and data offset at 32;
// for a directory, that last field is the offset of its directory record. A directory record takes
// 16 bytes, with its entry count at 8 and first entry at 12. The root is directory record 0 and
// "a" the one at 16.
TEST_F(ArchiveFormat, MalformedHeadersAndTablesAreNoArchive) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("a/b.txt", Bytes("inner"), true));
    ASSERT_TRUE(writer.AddFile("c", Bytes("outer"), false));
    const std::vector<uint8_t> good = writer.Write({});
    // Root entries: "a" (record 0), "c" (record 1); "a"'s entry: "b.txt" (record 2).
    const Breakage breakages[] = {
        {"wrong magic", [](PlainArchive& p) { p.bytes[0] ^= 1; }},
        {"version 5", [](PlainArchive& p) { p.bytes[2] = 5; }},
        {"table block past the end", [](PlainArchive& p) { p.Put32(4, p.Get32(4) + 1); }},
        {"table block offset past the end", [](PlainArchive& p) { p.Put32(12, 0xFFFFFFF0u); }},
        {"file table past the block", [](PlainArchive& p) { p.Put32(16, p.Get32(4)); }},
        {"directory table past the block", [](PlainArchive& p) { p.Put32(20, p.Get32(4) - 8); }},
        {"entry count past the block", [](PlainArchive& p) { p.Put32(p.DirectoryTable() + 8, 0x7FFFFFFF); }},
        {"first entry past the block", [](PlainArchive& p) { p.Put32(p.DirectoryTable() + 12, 0xFFFFFF00u); }},
        {"name offset past the block", [](PlainArchive& p) { p.Put32(p.FileTable() + 44, 0x10000000); }},
        {"name units past the block", [](PlainArchive& p) { p.Put32(p.TableOffset(), 0x0000FFFF); }},
        {"directory record past the block", [](PlainArchive& p) { p.Put32(p.FileTable() + 32, 0x100000); }},
        {"directory that is the root", [](PlainArchive& p) { p.Put32(p.FileTable() + 32, 0); }},
        {"directory that contains itself",
         [](PlainArchive& p) {
             // "a" lists the root's entries, so "a" is its own entry.
             p.Put32(p.DirectoryTable() + 16 + 12, 0);
             // The root has two entries, so a count of 2 makes "a" list the same pair, itself
             // first. Following such a tree would never end.
             p.Put32(p.DirectoryTable() + 16 + 8, 2);
         }},
        {"two entries, one directory",
         [](PlainArchive& p) {
             // Record 1, the file "c", becomes a directory and is pointed at offset 16, the
             // directory record "a" already uses. Each offset is in range, so only a check for
             // sharing can catch it.
             p.Put32(p.FileTable() + 44 + 4, DirectoryAttribute);
             p.Put32(p.FileTable() + 44 + 32, 16);
         }},
        {"file cut inside the header", [](PlainArchive& p) { p.bytes.resize(20); }},
        {"file cut inside the table block", [](PlainArchive& p) { p.bytes.resize(p.bytes.size() - 3); }},
        {"file of 7 bytes", [](PlainArchive& p) { p.bytes.resize(7); }},
    };
    for (const Breakage& b : breakages) {
        SCOPED_TRACE(b.name);
        PlainArchive plain(good, DeriveScrambleKey(nullptr));
        b.apply(plain);
        // Scrambled again with the same key, so the opener unscrambles to exactly the broken field
        // and does not stumble over a wrong key first.
        std::vector<uint8_t> bytes = plain.Scrambled();
        const std::vector<uint8_t> handedIn = bytes;
        ArchiveState archive;
        EXPECT_EQ(OpenMemoryArchive(archive, bytes.data(), bytes.size(), nullptr), -1);
        EXPECT_TRUE(bytes == handedIn) << "the image must come back as it was handed in";
        EXPECT_FALSE(archive.open);
        WriteFile("broken.dat", bytes);
        // The state from the refused memory open is used again without a close: a failed open must
        // leave it ready for another.
        EXPECT_EQ(OpenArchiveFile(archive, "broken.dat", nullptr), -1);
        EXPECT_FALSE(archive.open);
    }
    // The unbroken archive opens both ways, so each case above failed for its own field.
    std::vector<uint8_t> bytes = good;
    ArchiveState archive;
    EXPECT_EQ(OpenMemoryArchive(archive, bytes.data(), bytes.size(), nullptr), 0);
    CloseArchive(archive);
    WriteFile("good.dat", good);
    EXPECT_EQ(OpenArchiveFile(archive, "good.dat", nullptr), 0);
    EXPECT_EQ(OpenArchiveFile(archive, "good.dat", nullptr), -1);  // the state is in use
}

// What a player is told about a file that should have been an archive: each refusal names its own
// cause, and a missing file is told apart from a damaged one.
TEST_F(ArchiveFormat, RefusedFilesSayWhy) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("a/b.txt", Bytes("inner"), true));
    ASSERT_TRUE(writer.AddFile("c", Bytes("outer"), false));
    const std::vector<uint8_t> good = writer.Write({});
    struct Case {
        const char* name;
        // Gets the intact archive as a parameter because a function pointer can't carry a capture.
        void (*make)(const std::vector<uint8_t>& good);  // writes or makes "x.dat"
        ArchiveRefusal why;
    };
    // Ordered by how far the opener gets: finding the file, its length, its header, then its
    // tables. The 20-byte piece is TooShort, while the 25-byte text is long enough to be judged by
    // its content and is NotAnArchive.
    const Case cases[] = {
        {"no such file", [](const std::vector<uint8_t>&) {}, ArchiveRefusal::NoFile},
        {"a folder", [](const std::vector<uint8_t>&) { std::filesystem::create_directory("x.dat"); },
         ArchiveRefusal::NotAFile},
        {"empty", [](const std::vector<uint8_t>&) { WriteFile("x.dat", {}); }, ArchiveRefusal::Empty},
        {"7 bytes", [](const std::vector<uint8_t>& g) { WriteFile("x.dat", {g.begin(), g.begin() + 7}); },
         ArchiveRefusal::TooShort},
        {"cut inside the header", [](const std::vector<uint8_t>& g) { WriteFile("x.dat", {g.begin(), g.begin() + 20}); },
         ArchiveRefusal::TooShort},
        {"text", [](const std::vector<uint8_t>&) { WriteFile("x.dat", Bytes("hello, this is no archive")); },
         ArchiveRefusal::NotAnArchive},
        {"version 5",
         [](const std::vector<uint8_t>& g) {
             PlainArchive plain(g, DeriveScrambleKey(nullptr));
             // Changed in the plain bytes and scrambled again, so the magic still reads correctly
             // and the version alone is to blame; otherwise the answer could be NotAnArchive.
             plain.bytes[2] = 5;
             WriteFile("x.dat", plain.Scrambled());
         },
         ArchiveRefusal::NewerVersion},
        {"cut inside the tables", [](const std::vector<uint8_t>& g) { WriteFile("x.dat", {g.begin(), g.end() - 3}); },
         ArchiveRefusal::CutShort},
        {"a directory that contains itself",
         [](const std::vector<uint8_t>& g) {
             PlainArchive plain(g, DeriveScrambleKey(nullptr));
             plain.Put32(plain.DirectoryTable() + 16 + 12, 0);
             // "a" now lists the root's two entries, itself among them. Length and header are
             // intact, so the cause can only be found in the tables.
             plain.Put32(plain.DirectoryTable() + 16 + 8, 2);
             WriteFile("x.dat", plain.Scrambled());
         },
         ArchiveRefusal::BrokenTables},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one name, and one of them leaves a folder there: unless it is removed,
        // the next case couldn't write its file.
        std::filesystem::remove_all("x.dat");
        c.make(good);
        ArchiveState archive;
        // Starts as None, which no case expects, so an open that fails without giving a cause is
        // caught.
        ArchiveRefusal why = ArchiveRefusal::None;
        EXPECT_EQ(OpenArchiveFile(archive, "x.dat", nullptr, {}, &why), -1);
        EXPECT_EQ(static_cast<int>(why), static_cast<int>(c.why)) << DescribeArchiveRefusal(why);
        EXPECT_FALSE(archive.open);
    }
    WriteFile("x.dat", good);
    ArchiveState archive;
    // Starts with a cause on purpose: a successful open has to set it back to None.
    ArchiveRefusal why = ArchiveRefusal::NoFile;
    EXPECT_EQ(OpenArchiveFile(archive, "x.dat", nullptr, {}, &why), 0);
    EXPECT_EQ(static_cast<int>(why), static_cast<int>(ArchiveRefusal::None));
}

// Stored key names are expected in upper case, and a requested path is upper-cased before it is
// compared. A record holding a lower-case name is therefore out of reach, whichever case is asked
// for.
TEST_F(ArchiveFormat, LowerCaseKeyNamesNeverMatch) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("x", Bytes("1"), false));
    PlainArchive plain(writer.Write({}), DeriveScrambleKey(nullptr));
    // The only name record: units, sum, key "X".
    const uint32_t at = plain.TableOffset();
    plain.bytes[at + 4] = 'x';
    // Units sit in the low 16 bits and the sum in the high 16. The sum changes along with the
    // letter, from 88 for 'X' to 120 for 'x', so the record agrees with itself and the archive
    // still opens.
    plain.Put32(at, 1 | 'x' << 16);
    std::vector<uint8_t> bytes = plain.Scrambled();
    ArchiveState archive;
    ASSERT_EQ(OpenMemoryArchive(archive, bytes.data(), bytes.size(), nullptr), 0);
    FileRecord record;
    EXPECT_FALSE(FindFileRecord(archive, "x", record));
    EXPECT_FALSE(FindFileRecord(archive, "X", record));
}

TEST_F(ArchiveFormat, MissingFilesAndFoldersAreNoArchive) {
    ArchiveState archive;
    EXPECT_EQ(OpenArchiveFile(archive, "nothing.dat", nullptr), -1);
    std::filesystem::create_directory("folder.dat");
    EXPECT_EQ(OpenArchiveFile(archive, "folder.dat", nullptr), -1);
    // 500 bytes are more than a header needs, so this is refused for its content and not for its
    // length.
    WriteFile("noise.dat", Content(500, 3));
    EXPECT_EQ(OpenArchiveFile(archive, "noise.dat", nullptr), -1);
    EXPECT_FALSE(archive.open);
}

// Builds 30 random trees, writes each with a random version and key, and compares every member the
// writer accepted with the bytes it was given.
TEST(WriterRoundTrip, RandomTreesReadBackInAnyLetterCase) {
    const uint32_t seed = 20261215;
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The standard fixes this generator's output, and the code takes remainders of it directly
    // instead of using distributions, whose results vary between libraries. A failing round can
    // thus be repeated anywhere from its seed.
    std::mt19937 random(seed);
    const char* pieces[] = {"a", "Bb", "img", "snd", "\x95\x5C", "\x82\x61", "long_name_", "x.png", "Y.WAV"};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ArchiveWriter writer;
        std::map<std::string, std::vector<uint8_t>> files;
        // The loop counts down to and including 0, so a round tries 1 to 12 files; in the same
        // way, a path below gets 1 to 4 components.
        for (int n = random() % 12; n >= 0; --n) {
            std::string path;
            for (int depth = random() % 4; depth >= 0; --depth) {
                if (!path.empty()) path += '/';
                // The 9 is the number of entries in `pieces` and must change with it.
                path += pieces[random() % 9];
                // Three digits on nine pieces give only 27 different components, such as "img2",
                // so paths often share directories and sometimes clash.
                path += std::to_string(random() % 3);
            }
            std::vector<uint8_t> data(random() % 3000);
            // About three bytes in four are 'q', which leaves runs to compress with noise between
            // them. The size above can be 0, so empty members are covered too.
            for (uint8_t& b : data) b = static_cast<uint8_t>(random() % 4 ? 'q' : random());
            // Only accepted files are expected back; a path the writer refuses is left out and is
            // no failure.
            if (writer.AddFile(path, data, random() % 2)) files[path] = data;
        }
        const uint16_t version = static_cast<uint16_t>(random() % 5);
        std::vector<uint8_t> image = writer.Write({version, 932, random() % 2 == 0, nullptr});
        ArchiveState archive;
        ASSERT_EQ(OpenMemoryArchive(archive, image.data(), image.size(), nullptr), 0);
        for (const auto& [path, data] : files) {
            SCOPED_TRACE(path);
            std::string mixed = path;
            // Goes byte by byte, blind to double-byte characters. That does no harm to 0x95 0x5C,
            // whose second byte is no letter, but 0x82 0x61 ends in the code of 'a' and could be
            // turned into another character.
            for (char& c : mixed)
                if (c >= 'a' && c <= 'z' && random() % 2) c = static_cast<char>(c - 'a' + 'A');
            // The writer keeps double-byte second bytes as they are; only ASCII letters vary.
            if (mixed.find("\x82") != std::string::npos) mixed = path;
            EXPECT_EQ(ReadAll(archive, mixed.c_str()), std::string(data.begin(), data.end()));
        }
    }
}

}  // namespace
