// Writes the seed corpora of the fuzz targets into <dir>/<target>/: small valid inputs made with
// the archive writer, so the fuzzers start from the deep paths. Run by hand after a format
// change: fuzz_make_corpus fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archive/archive_constants.h"
#include "archive/archive_decode.h"
#include "archive/archive_writer.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void Save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        perror(path.c_str());
        return;
    }
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i % 13 == 0 ? i * 7 : "tumble"[i % 6]);
    return data;
}

std::vector<std::vector<uint8_t>> Archives() {
    std::vector<std::vector<uint8_t>> out;
    ArchiveWriter game;
    game.AddFile("image/field.png", Pattern(300), true);
    game.AddFile("image/bomb.png", Pattern(40), false);
    game.AddFile("sound/jump.wav", Pattern(120), true);
    game.AddFile("a", Bytes("~~~~~~~~~~"), true);
    game.AddDirectory("empty");
    for (uint16_t version = 0; version <= 4; ++version) out.push_back(game.Write({version, 932, false, nullptr}));
    out.push_back(game.Write({3, 932, true, nullptr}));

    ArchiveWriter korean;
    korean.AddFile("\xB0\x5C" "x/\xB0\x61.png", Bytes("korean"), false);
    korean.AddFile("A/B", Pattern(64), true);
    out.push_back(korean.Write({4, 949, false, nullptr}));

    ArchiveWriter japanese;
    japanese.AddFile("X/\x95\x5C", Bytes("hyou"), true);
    japanese.AddFile("abcd", Bytes("4"), false);
    out.push_back(japanese.Write({4, 932, false, nullptr}));

    out.push_back(ArchiveWriter().Write({4, 932, false, nullptr}));
    return out;
}

// fuzz_archive_layout scrambles for itself: its seeds are the plain images behind the key byte
// (0 the filler, 1 the fallback key) of the key the writer used.
std::vector<uint8_t> Plain(const std::vector<uint8_t>& archive) {
    for (uint8_t choice : {0, 1}) {
        std::vector<uint8_t> plain = archive;
        ScrambleBytes(plain.data(), plain.size(), 0, choice == 0 ? DeriveScrambleKey(nullptr) : FallbackScrambleKey());
        if (plain.size() >= 2 && LoadLe16(plain.data()) == archive_format::Magic) {
            plain.insert(plain.begin(), choice);
            return plain;
        }
    }
    return {};
}

// A block whose output passes 64 KiB, so that its last match needs a three-byte distance, yet
// decodes in a few long copies: the fuzzer's speed follows the decoded size of its corpus.
std::vector<uint8_t> FarMatch() {
    std::vector<uint8_t> data = Pattern(200);
    data.resize(66000, 'b');
    const std::vector<uint8_t> head = Pattern(200);
    data.insert(data.end(), head.begin(), head.end());
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
    mkdir(root.c_str(), 0755);

    int n = 0;
    for (const std::vector<uint8_t>& archive : Archives()) {
        const std::string name = "archive-" + std::to_string(n++);
        Save(root + "/fuzz_archive_image", name, archive);
        Save(root + "/fuzz_archive_stream", name, archive);
        Save(root + "/fuzz_archive_layout", name, Plain(archive));
    }

    const std::vector<std::vector<uint8_t>> blocks = {
        {11, 0, 0, 0, 18, 0, 0, 0, 0x7E, 0x41, 0x42, 0x43, 0x7E, 0x10, 0x02, 0x7E, 0x7E, 0x58},
        {10, 0, 0, 0, 16, 0, 0, 0, 0x05, 0x41, 0x42, 0x43, 0x05, 0x11, 0x02, 0x58},
        {0, 0, 0, 0, 9, 0, 0, 0, 0x00},
    };
    n = 0;
    for (const std::vector<uint8_t>& block : blocks) Save(root + "/fuzz_lz_decode", "block-" + std::to_string(n++), block);
    for (size_t size : {50u, 700u, 9000u}) {
        std::vector<uint8_t> data = Pattern(size);
        Save(root + "/fuzz_lz_decode", "block-" + std::to_string(n++), LzCompressBlock(data.data(), data.size()));
    }
    const std::vector<uint8_t> far = FarMatch();
    Save(root + "/fuzz_lz_decode", "block-" + std::to_string(n++), LzCompressBlock(far.data(), far.size()));

    const std::vector<std::string> paths = {
        std::string("\x01") + "home/user/game" + '\0' + "data/dat/image/field.png",
        std::string("\x01") + "g" + '\0' + "data/./dat/../dat/image/x.png",
        std::string("\x01") + "g" + '\0' + "\\\\server\\share\\x",
        std::string("\x01") + "g/h" + '\0' + "../../../x",
        std::string("\x01") + "g" + '\0' + "\x95\x5C/a\x81",
        std::string("\x02") + "g" + '\0' + "\xB0\x5C/..",
        std::string("\x00", 1) + "" + '\0' + "/abs/Path",
    };
    n = 0;
    for (const std::string& path : paths)
        Save(root + "/fuzz_normalize_path", "path-" + std::to_string(n++), Bytes(path));
    return 0;
}
