// Reading archive members as streams: through the member operations, through the stream layer
// side by side with loose files, and the memory-image mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "archive/member_stream.h"
#include "archive/resource_stream.h"
#include "tests/archive_test_support.h"

namespace {

using namespace archive_format;

// The tests below read archive members through three layers: the member operations on an
// ArchiveState, the handle-based stream functions on a ResourceFiles, and the whole-file reads.
// Each test builds its own pack.dat with ArchiveWriter, and the fixture adds nothing to
// ScratchFolder.
class MemberStreams : public ScratchFolder {};

// A 10-byte member read in every way a member can be held: stored or compressed, from the file
// or from a memory image.
TEST_F(MemberStreams, ReadsEndFlagAndClampedSeeksAgreeForEveryKind) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("stored.bin", Bytes("0123456789"), false));
    ASSERT_TRUE(writer.AddFile("packed.bin", Bytes("0123456789"), true));
    const std::vector<uint8_t> bytes = writer.Write({});
    WriteFile("pack.dat", bytes);
    // The memory archive works inside the buffer it is given, so it gets a copy of its own. The
    // copy is declared before the archive states and therefore outlives the one that points into
    // it.
    std::vector<uint8_t> image = bytes;
    ArchiveState fromFile, fromMemory;
    ASSERT_EQ(OpenArchiveFile(fromFile, "pack.dat", nullptr), 0);
    ASSERT_EQ(OpenMemoryArchive(fromMemory, image.data(), image.size(), nullptr), 0);
    struct Kind {
        const char* name;
        ArchiveState* archive;
        const char* path;
    };
    // The members were added in lower case and are asked for in upper case, so every open here
    // also depends on the lookup bridging that difference.
    const Kind kinds[] = {{"stored, file", &fromFile, "STORED.BIN"},
                          {"compressed, file", &fromFile, "PACKED.BIN"},
                          {"stored, memory", &fromMemory, "STORED.BIN"},
                          {"compressed, memory", &fromMemory, "PACKED.BIN"}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        MemberStream member;
        ASSERT_EQ(OpenMember(member, *kind.archive, kind.path), 0);
        char buffer[4];
        std::string got;
        // Three requests of 4 bytes walk the 10-byte member as 4 + 4 + 2. The last one is cut to
        // what is left, and reaching the end that way is not yet an end-of-file condition.
        for (uint64_t expected : {4u, 4u, 2u}) {
            ASSERT_EQ(ReadMember(member, buffer, 4), expected);
            got.append(buffer, expected);
            EXPECT_EQ(MemberEof(member), 0) << "a read that stops at the end leaves the flag clear";
        }
        EXPECT_EQ(got, "0123456789");
        // Only a read that starts at the end and finds nothing raises the flag, here to -1. The
        // first seek below has to clear it again.
        EXPECT_EQ(ReadMember(member, buffer, 4), 0u);
        EXPECT_EQ(MemberEof(member), -1);
        struct SeekCase {
            const char* name;
            int32_t offset;
            int origin;
            int64_t expected;
        };
        // The order matters, because each seek starts from where the one before it stopped: 0 - 5
        // is clamped to 0, 10 + 5 is clamped to 10, 10 - 3 gives 7, and 7 + 1 gives 8. The last
        // one ignores the position 8 and lands on 6.
        const SeekCase seeks[] = {{"before the start", -5, 0, 0}, {"past the end", 5, 2, 10},
                                  {"back from the end", -3, 2, 7}, {"forward from the position", 1, 1, 8},
                                  {"unknown origin counts from the start", 6, 9, 6}};
        for (const SeekCase& s : seeks) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(SeekMember(member, s.offset, s.origin), 0);
            EXPECT_EQ(TellMember(member), s.expected);
            EXPECT_EQ(MemberEof(member), 0);
        }
        // Reading from position 6 proves that the seeks moved the data position as well as the
        // number that TellMember reports.
        ASSERT_EQ(ReadMember(member, buffer, 3), 3u);
        EXPECT_EQ(std::string(buffer, 3), "678");
        CloseMember(member);
    }
}

TEST_F(MemberStreams, MemberAndLooseFileRoundElementsDifferently) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("ten.bin", Bytes("0123456789"), false));
    WriteFile("pack.dat", writer.Write({}));
    WriteFile("loose/ten.bin", Bytes("0123456789"));
    ResourceFiles files;
    // With this extension set, the path pack/ten.bin leads into the archive pack.dat, while
    // loose/ten.bin has no archive beside it and is opened from the folder.
    SetArchiveExtension(files, "dat");
    const StreamHandle member = StreamOpen(files, "pack/ten.bin");
    const StreamHandle loose = StreamOpen(files, "loose/ten.bin");
    ASSERT_NE(member, 0u);
    ASSERT_NE(loose, 0u);
    // The low bits of a handle are the index of its slot. The kinds are checked first because the
    // rest of the test would prove nothing if both paths had been opened the same way.
    EXPECT_EQ(files.slots[member & StreamSlotMask]->kind, StreamKind::Member);
    EXPECT_EQ(files.slots[loose & StreamSlotMask]->kind, StreamKind::LooseFile);
    // Twelve bytes hold the full 4 x 3 request. The SIZE_MAX request further down fits too, since
    // a read stops at the 10 bytes the stream has.
    char buffer[12];
    // Element size 4, count 3, 10 bytes left: both give 2 elements; the member copies all 10
    // bytes and ends at 10, the loose file reads 8 and leaves 2.
    EXPECT_EQ(StreamRead(files, buffer, 4, 3, member), 2);
    EXPECT_EQ(StreamTell(files, member), 10);
    EXPECT_EQ(StreamRead(files, buffer, 4, 3, loose), 2);
    EXPECT_EQ(StreamTell(files, loose), 8);
    for (StreamHandle h : {member, loose}) {
        SCOPED_TRACE(h == member ? "member" : "loose");
        ASSERT_EQ(StreamSeek(files, h, 0, 0), 0);
        EXPECT_EQ(StreamRead(files, buffer, 0, 5, h), 0) << "element size 0 reads nothing";
        EXPECT_EQ(StreamTell(files, h), 0);
        // A count whose product with the element size passes 64 bits reads what is there.
        EXPECT_EQ(StreamRead(files, buffer, 2, SIZE_MAX, h), 5);
        EXPECT_EQ(std::string(buffer, 10), "0123456789");
        EXPECT_EQ(StreamRead(files, buffer, 1, 1, h), 0);
        EXPECT_EQ(StreamEof(files, h), -1);
        // Seeking back from the end must clear the end flag for both kinds of stream, just as
        // SeekMember does for a bare member.
        EXPECT_EQ(StreamSeek(files, h, -4, 2), 0);
        EXPECT_EQ(StreamEof(files, h), 0);
        EXPECT_EQ(StreamIdleCheck(files, h), 1);
    }
    // The size of a stream, found the way the kit's loaders find it.
    std::vector<uint8_t> whole;
    ASSERT_TRUE(ReadWholeResource(files, "pack/ten.bin", whole));
    EXPECT_EQ(whole, Bytes("0123456789"));
    EXPECT_EQ(StreamClose(files, member), 0);
    // Closing empties the slot, so a second close of the same handle is refused and cannot take a
    // second reference off the archive.
    EXPECT_EQ(StreamClose(files, member), -1);
    EXPECT_EQ(StreamClose(files, loose), 0);
    // The archive stays in its slot after its last stream has closed, and only its reference count
    // drops to 0. That is why the slot can still be looked at here.
    EXPECT_EQ(files.archives.slots[files.archives.cache.slot]->references, 0);
}

TEST_F(MemberStreams, InterleavedStoredMembersEachGetTheirOwnBytes) {
    std::vector<uint8_t> left(5000), right(5000);
    // The two patterns never agree at the same index: that would need 10 * i to equal 255 modulo
    // 256, an even number equal to an odd one. A chunk taken from the other member at the same
    // position is therefore noticed.
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<uint8_t>(i * 7);
        right[i] = static_cast<uint8_t>(255 - i * 3);
    }
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("left.bin", left, false));
    ASSERT_TRUE(writer.AddFile("right.bin", right, false));
    WriteFile("pack.dat", writer.Write({}));
    ResourceFiles files;
    SetArchiveExtension(files, "dat");
    StreamHandle a = StreamOpen(files, "pack/left.bin"), b = StreamOpen(files, "pack/right.bin");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    std::vector<uint8_t> gotLeft, gotRight;
    uint8_t chunk[333];
    // Both streams read the same archive file, so each must return to its own position after the
    // other has moved on. The chunk sizes differ on purpose: left is used up after 16 reads (15 x
    // 333 + 5), right needs 52, and the loop goes on until both return 0. The shared chunk must be
    // copied out before the next read overwrites it.
    while (true) {
        int64_t n = StreamRead(files, chunk, 1, sizeof chunk, a);
        gotLeft.insert(gotLeft.end(), chunk, chunk + n);
        int64_t m = StreamRead(files, chunk, 1, 97, b);
        gotRight.insert(gotRight.end(), chunk, chunk + m);
        if (n == 0 && m == 0) break;
    }
    EXPECT_EQ(gotLeft, left);
    EXPECT_EQ(gotRight, right);
}

// The archive file cut short after the open: a read past the cut gives nothing, never stale bytes.
TEST_F(MemberStreams, ShortReadOfMemberDataEndsTheStream) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("big.bin", data, false));
    WriteFile("pack.dat", writer.Write({}));
    ResourceFiles files;
    SetArchiveExtension(files, "dat");
    const StreamHandle handle = StreamOpen(files, "pack/big.bin");
    ASSERT_NE(handle, 0u);
    // The way from a handle to its archive: the masked handle picks the stream slot, and that
    // slot's archiveIndex picks the archive slot. The state is needed to work out where the
    // member's bytes start in the file.
    const ArchiveState& archive = files.archives.slots[files.slots[handle & StreamSlotMask]->archiveIndex]->archive;
    FileRecord record;
    ASSERT_TRUE(FindFileRecord(archive, "BIG.BIN", record));
#ifdef _WIN32
    // Windows keeps an open archive from being written at all: no short read can happen there.
    std::error_code refused;
    std::filesystem::resize_file("pack.dat", MemberDataOffset(archive, record) + 1000, refused);
    EXPECT_TRUE(refused);
    EXPECT_EQ(StreamClose(files, handle), 0);
    return;
#endif
    // The cut keeps the first 1000 of the member's 5000 bytes, so the read of 100 below still
    // succeeds in full.
    std::filesystem::resize_file("pack.dat", MemberDataOffset(archive, record) + 1000);
    std::vector<uint8_t> buffer(100);
    ASSERT_EQ(StreamRead(files, buffer.data(), 1, buffer.size(), handle), 100);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin()));
    // Position 2000 is past the cut but inside the recorded size of 5000. The seek is judged by
    // the record and succeeds; only the read finds out that the bytes are gone.
    ASSERT_EQ(StreamSeek(files, handle, 2000, 0), 0);
    EXPECT_EQ(StreamRead(files, buffer.data(), 1, buffer.size(), handle), 0);
    EXPECT_EQ(StreamEof(files, handle), -1);
    EXPECT_EQ(StreamClose(files, handle), 0);
}

TEST_F(MemberStreams, MalformedMembersFailOnlyTheirOwnOpen) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("good.bin", Bytes("fine"), false));
    ASSERT_TRUE(writer.AddFile("stored.bin", Bytes("stored data"), false));
    ASSERT_TRUE(writer.AddFile("packed.bin", std::vector<uint8_t>(600, 'p'), true));
    const std::vector<uint8_t> good = writer.Write({});
    // File records in the root: good (0), stored (1), packed (2); 44 bytes each.
    auto record = [](const PlainArchive& p, int index) { return p.FileTable() + 44u * index; };
    // Finds the packed member's block in the file: the header field at 8 is the base of the member
    // data, and the record field at 32 is the position relative to it. The block itself starts
    // with its decoded size, followed at + 4 by its compressed size.
    auto block = [&](const PlainArchive& p) { return p.Get32(8) + p.Get32(record(p, 2) + 32); };
    struct Case {
        const char* name;
        const char* path;
        std::function<void(PlainArchive&)> apply;
    };
    const Case cases[] = {
        {"stored data past the end", "STORED.BIN", [&](PlainArchive& p) { p.Put32(record(p, 1) + 36, 0x7FFFFFFF); }},
        {"stored position past the end", "STORED.BIN", [&](PlainArchive& p) { p.Put32(record(p, 1) + 32, 0xFFFFFFF0u); }},
        {"compressed size below 9", "PACKED.BIN", [&](PlainArchive& p) { p.Put32(record(p, 2) + 40, 8); }},
        {"compressed block past the end", "PACKED.BIN", [&](PlainArchive& p) { p.Put32(record(p, 2) + 40, 0x100000); }},
        {"block size disagrees with the record", "PACKED.BIN", [&](PlainArchive& p) { p.Put32(block(p), 601); }},
        {"record size disagrees with the block", "PACKED.BIN", [&](PlainArchive& p) { p.Put32(record(p, 2) + 36, 599); }},
        {"block's compressed size disagrees", "PACKED.BIN", [&](PlainArchive& p) { p.Put32(block(p) + 4, p.Get32(block(p) + 4) - 1); }},
        {"stream ends early", "PACKED.BIN",
         [&](PlainArchive& p) {
             // Both copies of the size are raised together. If only one changed, the open would
             // already fail on the disagreement, and the coded stream, which yields only 600 of
             // the 700 bytes, would never be put to the test.
             p.Put32(block(p), 700);
             p.Put32(record(p, 2) + 36, 700);
         }},
        {"decompression bomb", "PACKED.BIN",
         [&](PlainArchive& p) {
             // Again both sizes must agree to get past the comparison. What is refused is a claim
             // of almost 4 GiB for a block that codes 600 bytes.
             p.Put32(block(p), 0xFFFFFFF0u);
             p.Put32(record(p, 2) + 36, 0xFFFFFFF0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the undamaged bytes, so faults do not add up. The patches are
        // made on unscrambled bytes, and the result is scrambled again before it is written.
        PlainArchive plain(good, DeriveScrambleKey(nullptr));
        c.apply(plain);
        WriteFile("pack.dat", plain.Scrambled());
        ResourceFiles files;
        SetArchiveExtension(files, "dat");
        // The loose file sits at exactly the path that is asked for, so falling back to it would
        // give a non-zero handle below.
        WriteFile("pack/" + std::string(c.path), Bytes("a loose file is never tried"));
        EXPECT_EQ(StreamOpen(files, (std::string("pack/") + c.path).c_str()), 0u);
        // The buffer starts out filled so that the check for empty shows a failed read clears it,
        // instead of leaving old contents for the caller.
        std::vector<uint8_t> whole(3, 'x');
        EXPECT_FALSE(ReadWholeResource(files, (std::string("pack/") + c.path).c_str(), whole));
        EXPECT_TRUE(whole.empty());
        const StreamHandle fine = StreamOpen(files, "pack/good.bin");
        ASSERT_NE(fine, 0u) << "the rest of the archive stays usable";
        char buffer[8];
        EXPECT_EQ(StreamRead(files, buffer, 1, 8, fine), 4);
        StreamClose(files, fine);
        // The refused opens must give back their hold on the archive too, or the count would stay
        // above 0.
        EXPECT_EQ(files.archives.slots[files.archives.cache.slot]->references, 0);

        std::vector<uint8_t> image = plain.Scrambled();
        ArchiveState archive;
        // Opening the archive succeeds because the damage lies in one member's record or block,
        // and that is only checked when the member is opened.
        ASSERT_EQ(OpenMemoryArchive(archive, image.data(), image.size(), nullptr), 0);
        MemberStream member;
        EXPECT_EQ(OpenMember(member, archive, c.path), -1);
        EXPECT_EQ(member.archive, nullptr);
        std::vector<uint8_t> scratch;
        EXPECT_EQ(ReadWholeMember(archive, c.path, whole, scratch), -1);
    }
}

// A whole read gives what a stream of the same path gives, for members stored and compressed,
// large and small (in an order that reuses a larger block buffer for a smaller block and grows it
// again), for loose files, and fails for what a stream cannot open or what is empty.
TEST_F(MemberStreams, WholeReadsGiveTheStreamsBytes) {
    std::vector<uint8_t> big(200000), small = Bytes("small and packed, small and packed");
    // Shifts bind tighter than the exclusive or, so this is ((i * i) >> 7) ^ (i % 251), cut to a
    // byte. For i = 200 it is 312 ^ 200 = 496, stored as 240.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * i >> 7 ^ i % 251);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("big.bin", big, true));
    ASSERT_TRUE(writer.AddFile("small.bin", small, true));
    ASSERT_TRUE(writer.AddFile("bigger.bin", std::vector<uint8_t>(300000, 'b'), true));
    ASSERT_TRUE(writer.AddFile("stored.bin", big, false));
    ASSERT_TRUE(writer.AddFile("empty.bin", {}, true));
    WriteFile("pack.dat", writer.Write({}));
    WriteFile("loose.txt", Bytes("a loose file"));
    WriteFile("nothing.txt", {});
    ResourceFiles files;
    SetArchiveExtension(files, "dat");
    struct Case {
        const char* path;
        bool readable;
    };
    const Case cases[] = {{"pack/big.bin", true},      {"pack/small.bin", true}, {"pack/bigger.bin", true},
                          {"pack/small.bin", true},    {"pack/stored.bin", true}, {"loose.txt", true},
                          {"pack/empty.bin", false},   {"pack/missing.bin", false}, {"nothing.txt", false},
                          {"missing.txt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> expected;
        const StreamHandle h = StreamOpen(files, c.path);
        // A path that cannot be opened leaves expected empty. Otherwise the size is found by
        // seeking to the end and asking for the position, and the stream must be rewound before
        // the read.
        if (h != 0) {
            StreamSeek(files, h, 0, 2);
            expected.resize(static_cast<size_t>(StreamTell(files, h)));
            StreamSeek(files, h, 0, 0);
            // An empty stream is skipped because an element size of 0 reads 0 elements. For the
            // others the whole size is one element, so a result of 1 means that every byte
            // arrived.
            if (!expected.empty()) {
                ASSERT_EQ(StreamRead(files, expected.data(), expected.size(), 1, h), 1);
            }
            StreamClose(files, h);
        }
        std::vector<uint8_t> whole(5, 'x');
        EXPECT_EQ(ReadWholeResource(files, c.path, whole), c.readable);
        EXPECT_EQ(whole, c.readable ? expected : std::vector<uint8_t>{});
        EXPECT_EQ(files.archives.slots[files.archives.cache.slot]->references, 0);
    }
}

TEST(MemoryImage, CloseRestoresTheCallersBytes) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile("icon.bin", std::vector<uint8_t>(300, 'i'), true));
    ASSERT_TRUE(writer.AddFile("font/glyphs.bin", Bytes("glyphs"), false));
    // Only the key used for writing changes. Both opens pass a null key string, so
    // OpenMemoryArchive has to find out by itself that the fallback key applies.
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback key" : "primary key");
        const std::vector<uint8_t> original = writer.Write({4, 932, fallback, nullptr});
        std::vector<uint8_t> image = original;
        ArchiveState archive;
        ASSERT_EQ(OpenMemoryArchive(archive, image.data(), image.size(), nullptr), 0);
        // A state that is already open refuses another open and must stay usable, as the lookups
        // that follow show.
        EXPECT_EQ(OpenMemoryArchive(archive, image.data(), image.size(), nullptr), -1);
        EXPECT_EQ(ArchiveImage(archive), image.data());
        MemberData data;
        ASSERT_EQ(FindMemberData(archive, "FONT\\GLYPHS.BIN", data), 0);
        EXPECT_FALSE(data.compressed);
        // The position counts from the start of the image, and a stored member can be read there
        // directly because the image is unscrambled while the archive is open.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ArchiveImage(archive) + data.position), data.size), "glyphs");
        ASSERT_EQ(FindMemberData(archive, "icon.bin", data), 0);
        ASSERT_TRUE(data.compressed);
        std::vector<uint8_t> icon(data.size);
        // For a compressed member storedSize is the length of the coded block and size the length
        // after decoding, so the first bounds the input and the second sizes the output.
        EXPECT_EQ(LzDecode(ArchiveImage(archive) + data.position, data.storedSize, icon.data()), 300);
        EXPECT_EQ(icon, std::vector<uint8_t>(300, 'i'));
        EXPECT_EQ(FindMemberData(archive, "FONT", data), -1);
        EXPECT_EQ(CloseArchive(archive), 0);
        // This holds only after CloseArchive, which scrambles the caller's buffer back. Until then
        // the buffer holds plain bytes and must be neither freed nor compared.
        EXPECT_TRUE(image == original);
        EXPECT_EQ(ArchiveImage(archive), nullptr);
    }
    // An image of an unsupported version is restored before the failure is returned.
    PlainArchive plain(writer.Write({}), DeriveScrambleKey(nullptr));
    plain.bytes[2] = 9;
    const std::vector<uint8_t> handedIn = plain.Scrambled();
    std::vector<uint8_t> image = handedIn;
    ArchiveState archive;
    EXPECT_EQ(OpenMemoryArchive(archive, image.data(), image.size(), nullptr), -1);
    EXPECT_TRUE(image == handedIn);
}

class StreamTable : public ScratchFolder {};

#ifndef _WIN32
// A FIFO with no writer would hold an open forever; it is no file, whether opened as a resource
// or met as an archive candidate.
TEST_F(StreamTable, FifosAreRefusedWithoutWaiting) {
    // If either open waited for a writer, this test would hang instead of failing.
    ASSERT_EQ(mkfifo("pipe.png", 0600), 0);
    ASSERT_EQ(mkfifo("pack.ARC", 0600), 0);
    WriteFile("pack/x", Bytes("loose"));
    ResourceFiles files;
    EXPECT_EQ(StreamOpen(files, "pipe.png"), 0u);
    // An archive candidate that is no regular file does not claim the path, so the loose file is
    // opened. A damaged member inside a real archive, by contrast, ends the search.
    const StreamHandle loose = StreamOpen(files, "pack/x");
    EXPECT_NE(loose, 0u);
    EXPECT_EQ(files.archives.openCount, 0);
    StreamClose(files, loose);
}
#endif

TEST_F(StreamTable, The513thOpenFailsUntilOneCloses) {
    WriteFile("one.bin", Bytes("1"));
    std::string logged;
    ResourceFiles files;
    // The callback gets its target through the user pointer. The string is declared before files,
    // so it is still alive whenever files could log.
    files.log = [](void* user, const char* text) { *static_cast<std::string*>(user) += text; };
    files.logUser = &logged;
    std::vector<StreamHandle> handles;
    for (int i = 0; i < OpenStreamLimit; ++i) {
        StreamHandle h = StreamOpen(files, "one.bin");
        // Slots are handed out from the lowest free index, and the handle is the tag combined with
        // that index. The tag keeps the handle of slot 0 different from 0, the value that reports
        // a failed open.
        ASSERT_EQ(h, StreamHandleTag | static_cast<uint32_t>(i));
        handles.push_back(h);
    }
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(StreamOpen(files, "one.bin"), 0u);
    EXPECT_EQ(logged,
              "\x93\xaf\x8e\x9e\x82\xc9\x8a\x4a\x82\xaf\x82\xe9\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x90"
              "\x94\x82\xaa\x8c\xc0\x8a\x45\x82\xf0\x92\xb4\x82\xa6\x82\xdc\x82\xb5\x82\xbd\n");
    EXPECT_EQ(StreamClose(files, handles[100]), 0);
    // The freed slot is the only one available, so the new stream gets the very same handle value.
    // A caller must drop its handle on closing, since the old value now names another stream.
    EXPECT_EQ(StreamOpen(files, "one.bin"), handles[100]);
    // Handles never given out, or with the tag missing, are refused like empty slots.
    EXPECT_EQ(StreamTell(files, 0), -1);
    // Slot 5 is open at this point, so the refusal comes from the missing tag alone. In the next
    // check the tag is present, but 600 lies past the last slot, 511.
    EXPECT_EQ(StreamTell(files, 5), -1);
    EXPECT_EQ(StreamTell(files, StreamHandleTag | 600), -1);
}

}  // namespace
