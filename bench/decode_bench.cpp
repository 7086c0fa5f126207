// Decoding and reading, side by side in one process: the archive decoder (each literal scan and
// the portable one) against LZ4, zstd and zlib, each codec's stream made at its default and at
// its best level; and the kit's whole-resource read of the shipped archive against LZ4 decoding
// the same bytes and against reading the member through a stream in chunks; and PhysicsFS reading
// the same files from a zip (bench/make_zip.py: deflate at level 9), whole and in chunks, the
// stream layer a game developer would otherwise pick.
//
// Every figure is taken in interleaved rounds: each round times every entry once (a sample of
// about 10 ms of the thread's CPU clock, or the process's for reads, whose worker thread counts),
// in a rotating order, so slow spells of a shared machine fall on all entries alike. Reported:
// the median throughput over the rounds, and the median over the rounds of each entry's ratio to
// its reference measured in the same round.
//   decode_bench [ROUNDS, default 15] [ONLY: game, text, binary or read]
// With TUMBLERUN_BENCH_DUMP set to a folder, the best level's blocks are also written there.
// (corpora from TUMBLERUN_BENCH_CORPORA, see make_corpora.sh)
// Output: one line per entry,
//   "name<TAB>MB/s<TAB>ratio<TAB>reference<TAB>compressed/original<TAB>page faults per run".
#include <lz4.h>
#include <lz4hc.h>
#include <physfs.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "archive/archive_decode.h"
#include "archive/lz_compress.h"
#include "archive/resource_stream.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const GameResources[] = {
    "image/charcter.png", "image/bom.png",   "image/field.png",   "image/tit.png",    "image/title.png",
    "image/start.png",    "image/exit.png",  "image/icon.png",    "sound/shirt_in.wav", "sound/count.wav",
    "sound/go.wav",       "sound/jump.wav",  "sound/hit.wav",
};
constexpr const char* Music = "sound/shirt_in.wav";

struct Corpus {
    std::string name;
    std::vector<Bytes> pieces;  // one block each, as archive members are
    size_t bytes = 0;
};

double Seconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long MinorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Entry {
    std::string name;
    std::string reference;  // the entry its ratio is taken to; empty: none
    size_t bytes = 0;       // output bytes per run
    double ratio = 0;       // compressed / original; 0 when it does not apply
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    std::function<bool()> run;
    int repeats = 1;
    std::vector<double> seconds;  // per round, per run
    long faults = 0;              // page faults over all timed runs
    long runs = 0;
};

// The codecs, each at its default and its best level.
struct Codec {
    std::string name;
    std::function<Bytes(const Bytes&)> compress;
    std::function<bool(const Bytes&, uint8_t*, size_t)> decompress;
};

Bytes Own(const Bytes& in, int level) {
    LzCompressOptions options;
    options.level = level;
    return LzCompressBlock(in.data(), in.size(), options);
}
Bytes Lz4(const Bytes& in, int level) {
    Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
    const char* from = reinterpret_cast<const char*>(in.data());
    char* to = reinterpret_cast<char*>(out.data());
    const int n = level == 0 ? LZ4_compress_default(from, to, static_cast<int>(in.size()), static_cast<int>(out.size()))
                             : LZ4_compress_HC(from, to, static_cast<int>(in.size()), static_cast<int>(out.size()), level);
    out.resize(static_cast<size_t>(n));
    return out;
}
Bytes Zstd(const Bytes& in, int level) {
    Bytes out(ZSTD_compressBound(in.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level));
    return out;
}
Bytes Zlib(const Bytes& in, int level) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    compress2(out.data(), &n, in.data(), in.size(), level);
    out.resize(n);
    return out;
}
bool Lz4Decode(const Bytes& b, uint8_t* out, size_t size) {
    return LZ4_decompress_safe(reinterpret_cast<const char*>(b.data()), reinterpret_cast<char*>(out),
                               static_cast<int>(b.size()), static_cast<int>(size)) == static_cast<int>(size);
}
bool ZstdDecode(const Bytes& b, uint8_t* out, size_t size) { return ZSTD_decompress(out, size, b.data(), b.size()) == size; }
bool ZlibDecode(const Bytes& b, uint8_t* out, size_t size) {
    uLongf n = size;
    return uncompress(out, &n, b.data(), b.size()) == Z_OK && n == size;
}
std::function<bool(const Bytes&, uint8_t*, size_t)> OwnDecode(LiteralScan scan, bool chosen) {
    return [scan, chosen](const Bytes& b, uint8_t* out, size_t size) {
        const int64_t n = chosen ? LzDecode(b.data(), b.size(), out) : LzDecodeWith(scan, b.data(), b.size(), out);
        return n == static_cast<int64_t>(size);
    };
}

const char* ScanName(LiteralScan scan) {
    switch (scan) {
        case LiteralScan::Portable: return "scalar";
        case LiteralScan::Sse2: return "sse2";
        case LiteralScan::Memchr: return "memchr";
        case LiteralScan::Avx2: return "avx2";
    }
    return "?";
}

std::vector<Corpus> LoadCorpora() {
    std::vector<Corpus> corpora;
    Corpus game{"game", {}, 0};
    for (const char* name : GameResources) game.pieces.push_back(ReadFile(fs::path(TUMBLERUN_SOURCE_DIR "/data/dat") / name));
    corpora.push_back(std::move(game));
    if (const char* folder = getenv("TUMBLERUN_BENCH_CORPORA")) {
        for (const char* name : {"text", "binary"}) {
            Bytes bytes = ReadFile(fs::path(folder) / (std::string(name) + ".bin"));
            if (!bytes.empty()) corpora.push_back(Corpus{name, {std::move(bytes)}, 0});
        }
    }
    for (Corpus& c : corpora)
        for (const Bytes& p : c.pieces) c.bytes += p.size();
    return corpora;
}

// Decoding entries for one corpus: every codec at both levels, the archive decoder with each scan.
void AddDecoding(std::vector<Entry>& entries, const Corpus& corpus, std::vector<std::vector<Bytes>>& outputs) {
    struct Stream {
        std::string name, reference;
        std::vector<Bytes> blocks;
    };
    const std::pair<const char*, std::function<Bytes(const Bytes&)>> makers[] = {
        {"own-6", [](const Bytes& b) { return Own(b, LzDefaultLevel); }},
        {"own-9", [](const Bytes& b) { return Own(b, LzBestLevel); }},
        {"lz4-default", [](const Bytes& b) { return Lz4(b, 0); }},
        {"lz4hc-12", [](const Bytes& b) { return Lz4(b, 12); }},
        {"zstd-3", [](const Bytes& b) { return Zstd(b, 3); }},
        {"zstd-19", [](const Bytes& b) { return Zstd(b, 19); }},
        {"zlib-6", [](const Bytes& b) { return Zlib(b, 6); }},
        {"zlib-9", [](const Bytes& b) { return Zlib(b, 9); }},
    };
    auto* streams = new std::vector<Stream>;  // lives as long as the entries
    for (const auto& [name, make] : makers) {
        Stream s{name, "", {}};
        for (const Bytes& piece : corpus.pieces) s.blocks.push_back(make(piece));
        streams->push_back(std::move(s));
    }
    // For bench/lz_stream_stats.py: the best level's blocks of the corpus, one file each.
    if (const char* dump = getenv("TUMBLERUN_BENCH_DUMP")) {
        const std::vector<Bytes>& blocks = (*streams)[1].blocks;
        for (size_t k = 0; k < blocks.size(); ++k) {
            std::ofstream file(fs::path(dump) / (corpus.name + "-" + std::to_string(k) + ".own9"), std::ios::binary);
            file.write(reinterpret_cast<const char*>(blocks[k].data()), static_cast<std::streamsize>(blocks[k].size()));
        }
    }
    outputs.emplace_back();
    std::vector<Bytes>& out = outputs.back();
    for (const Bytes& piece : corpus.pieces) out.emplace_back(piece.size());
    auto add = [&](const std::string& label, const Stream& stream, std::function<bool(const Bytes&, uint8_t*, size_t)> decode,
                   const std::string& reference) {
        size_t compressed = 0;
        for (const Bytes& b : stream.blocks) compressed += b.size();
        Entry e;
        e.name = corpus.name + "/" + label;
        e.reference = reference.empty() ? "" : corpus.name + "/" + reference;
        e.bytes = corpus.bytes;
        e.ratio = static_cast<double>(compressed) / static_cast<double>(corpus.bytes);
        const Corpus* c = &corpus;
        e.run = [c, &stream, decode, &out] {
            for (size_t k = 0; k < out.size(); ++k)
                if (!decode(stream.blocks[k], out[k].data(), out[k].size())) return false;
            return out[0].size() == 0 || out[0][0] == c->pieces[0][0];
        };
        entries.push_back(std::move(e));
    };
    const Stream& own6 = (*streams)[0];
    const Stream& own9 = (*streams)[1];
    // LZ4 at its default level is the reference for the archive's default level, LZ4-HC -12
    // (LZ4's best) for its best.
    add("lz4-default", (*streams)[2], Lz4Decode, "");
    add("lz4hc-12", (*streams)[3], Lz4Decode, "");
    add("own-6", own6, OwnDecode(LiteralScan::Portable, true), "lz4-default");
    add("own-9", own9, OwnDecode(LiteralScan::Portable, true), "lz4hc-12");
    for (LiteralScan scan : {LiteralScan::Sse2, LiteralScan::Memchr, LiteralScan::Avx2, LiteralScan::Portable}) {
        if (!IsLiteralScanAvailable(scan)) continue;
        add(std::string("own-6-") + ScanName(scan), own6, OwnDecode(scan, false), "lz4-default");
        add(std::string("own-9-") + ScanName(scan), own9, OwnDecode(scan, false), "lz4hc-12");
    }
    add("zstd-3", (*streams)[4], ZstdDecode, "lz4-default");
    add("zstd-19", (*streams)[5], ZstdDecode, "lz4hc-12");
    add("zlib-6", (*streams)[6], ZlibDecode, "lz4-default");
    add("zlib-9", (*streams)[7], ZlibDecode, "lz4hc-12");
    Entry copy;
    copy.name = corpus.name + "/memcpy";
    copy.reference = corpus.name + "/lz4-default";
    copy.bytes = corpus.bytes;
    const Corpus* c = &corpus;
    copy.run = [c, &out] {
        for (size_t k = 0; k < out.size(); ++k) memcpy(out[k].data(), c->pieces[k].data(), out[k].size());
        return true;
    };
    entries.push_back(std::move(copy));
}

// A stream reader's way: open, take the size, read 64 KiB at a time into a buffer of that size
// (fresh, as the kit's is), close.
bool ReadMemberStream64k(ResourceFiles& files, const std::string& path, size_t expected) {
    const StreamHandle h = StreamOpen(files, path.c_str());
    if (h == 0) return false;
    StreamSeek(files, h, 0, 2);
    Bytes bytes(static_cast<size_t>(StreamTell(files, h)));
    StreamSeek(files, h, 0, 0);
    size_t got = 0;
    int64_t n;
    while (got < bytes.size() &&
           (n = StreamRead(files, bytes.data() + got, 1, std::min<size_t>(65536, bytes.size() - got), h)) > 0)
        got += static_cast<size_t>(n);
    StreamClose(files, h);
    return got == expected;
}

// PhysicsFS, the zip mounted once: a fresh buffer of the file's length, filled by one read of all
// of it (chunk 0) or by reads of `chunk` bytes.
bool ReadPhysfs(const char* path, size_t expected, size_t chunk) {
    PHYSFS_File* file = PHYSFS_openRead(path);
    if (!file) return false;
    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    if (length < 0) {
        PHYSFS_close(file);
        return false;
    }
    Bytes bytes(static_cast<size_t>(length));
    size_t got = 0;
    PHYSFS_sint64 n;
    while (got < bytes.size() &&
           (n = PHYSFS_readBytes(file, bytes.data() + got,
                                 chunk == 0 ? bytes.size() - got : std::min(chunk, bytes.size() - got))) > 0)
        got += static_cast<size_t>(n);
    PHYSFS_close(file);
    return got == expected;
}

// Reading through the game's resource layer from the shipped archive (warm: in the page cache,
// the archive opened once), against LZ4 decoding the LZ4 stream of the same resources from memory,
// and, when `physfs` (the zip is mounted), against PhysicsFS reading the same files from the zip.
// The PhysicsFS entries take the archive's as their reference, so their ratio is the archive's
// time / PhysicsFS's.
void AddReading(std::vector<Entry>& entries, ResourceFiles& files, const Corpus& game, bool physfs) {
    const Bytes* music = nullptr;
    for (size_t k = 0; k < game.pieces.size(); ++k)
        if (strcmp(GameResources[k], Music) == 0) music = &game.pieces[k];
    auto* lz4Music = new Bytes(Lz4(*music, 0));
    auto* lz4All = new std::vector<Bytes>;
    for (const Bytes& p : game.pieces) lz4All->push_back(Lz4(p, 0));
    auto* scratch = new Bytes(music->size());
    auto* all = new std::vector<Bytes>;
    for (const Bytes& p : game.pieces) all->emplace_back(p.size());
    const std::string musicPath = std::string("data/dat/") + Music;
    const size_t musicSize = music->size();
    ResourceFiles* f = &files;

    Entry lz4;
    lz4.name = "read/music/lz4-from-memory";
    lz4.bytes = musicSize;
    lz4.run = [lz4Music, scratch] { return Lz4Decode(*lz4Music, scratch->data(), scratch->size()); };
    entries.push_back(std::move(lz4));

    // As the kit loads a sound: a fresh buffer each time.
    Entry kit;
    kit.name = "read/music/kit-whole";
    kit.reference = "read/music/lz4-from-memory";
    kit.bytes = musicSize;
    kit.clock = CLOCK_PROCESS_CPUTIME_ID;
    kit.run = [f, musicPath, musicSize] {
        Bytes bytes;
        return ReadWholeResource(*f, musicPath.c_str(), bytes) && bytes.size() == musicSize;
    };
    entries.push_back(std::move(kit));

    Entry stream;
    stream.name = "read/music/member-stream-64k";
    stream.reference = "read/music/kit-whole";
    stream.bytes = musicSize;
    stream.clock = CLOCK_PROCESS_CPUTIME_ID;
    stream.run = [f, musicPath, musicSize] { return ReadMemberStream64k(*f, musicPath, musicSize); };
    entries.push_back(std::move(stream));

    // Each PhysicsFS entry against the archive's entry that reads the same way.
    auto addPhysfs = [&entries](const std::string& group, size_t bytes, std::vector<std::pair<std::string, size_t>> paths) {
        for (const size_t chunk : {size_t{0}, size_t{65536}}) {
            Entry e;
            e.name = "read/" + group + (chunk ? "/physfs-64k" : "/physfs-whole");
            e.reference = "read/" + group + (chunk ? "/member-stream-64k" : "/kit-whole");
            e.bytes = bytes;
            e.clock = CLOCK_PROCESS_CPUTIME_ID;
            e.run = [paths, chunk] {
                for (const auto& [path, size] : paths)
                    if (!ReadPhysfs(path.c_str(), size, chunk)) return false;
                return true;
            };
            entries.push_back(std::move(e));
        }
    };
    if (physfs) addPhysfs("music", musicSize, {{Music, musicSize}});

    Entry lz4Game;
    lz4Game.name = "read/13-resources/lz4-from-memory";
    lz4Game.bytes = game.bytes;
    lz4Game.run = [lz4All, all] {
        for (size_t k = 0; k < all->size(); ++k)
            if (!Lz4Decode((*lz4All)[k], (*all)[k].data(), (*all)[k].size())) return false;
        return true;
    };
    entries.push_back(std::move(lz4Game));

    Entry kitGame;
    kitGame.name = "read/13-resources/kit-whole";
    kitGame.reference = "read/13-resources/lz4-from-memory";
    kitGame.bytes = game.bytes;
    kitGame.clock = CLOCK_PROCESS_CPUTIME_ID;
    kitGame.run = [f] {
        for (const char* name : GameResources) {
            Bytes bytes;
            if (!ReadWholeResource(*f, (std::string("data/dat/") + name).c_str(), bytes)) return false;
        }
        return true;
    };
    entries.push_back(std::move(kitGame));

    Entry streamGame;
    streamGame.name = "read/13-resources/member-stream-64k";
    streamGame.reference = "read/13-resources/kit-whole";
    streamGame.bytes = game.bytes;
    streamGame.clock = CLOCK_PROCESS_CPUTIME_ID;
    streamGame.run = [f, &game] {
        for (size_t k = 0; k < game.pieces.size(); ++k)
            if (!ReadMemberStream64k(*f, std::string("data/dat/") + GameResources[k], game.pieces[k].size())) return false;
        return true;
    };
    entries.push_back(std::move(streamGame));

    if (physfs) {
        std::vector<std::pair<std::string, size_t>> all13;
        for (size_t k = 0; k < game.pieces.size(); ++k) all13.emplace_back(GameResources[k], game.pieces[k].size());
        addPhysfs("13-resources", game.bytes, all13);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const std::string only = argc > 2 ? argv[2] : "";
    ResourceFiles files;
    const fs::path archive = TUMBLERUN_BINARY_DIR "/data/dat.dat";
    const bool reading = (only.empty() || only == "read") && fs::exists(archive);
    if (reading) {
        // Before anything else has shaped the heap: a game reads each resource once, so the page
        // faults of the first whole reads of the music in a young process (after one small read
        // has opened the archive) are what its start pays.
        const fs::path here = fs::current_path();
        fs::current_path(TUMBLERUN_BINARY_DIR);
        SetArchiveExtension(files, "dat");
        Bytes bytes;
        ReadWholeResource(files, "data/dat/image/icon.png", bytes);
        long faults[3] = {MinorFaults(), 0, 0};
        for (int k = 1; k < 3; ++k) {
            Bytes music;
            ReadWholeResource(files, (std::string("data/dat/") + Music).c_str(), music);
            faults[k] = MinorFaults();
        }
        printf("# page faults of the first whole read of the music: %ld, of the second: %ld\n", faults[1] - faults[0],
               faults[2] - faults[1]);
        fs::current_path(here);
    }
    std::vector<Corpus> corpora = LoadCorpora();
    std::vector<Entry> entries;
    std::vector<std::vector<Bytes>> outputs;
    outputs.reserve(corpora.size());
    for (const Corpus& c : corpora)
        if (only.empty() || only == c.name) AddDecoding(entries, c, outputs);

    if (reading) {
        // PhysicsFS reads the same files from a zip, mounted once, as a game using it would.
        const fs::path zip = TUMBLERUN_BINARY_DIR "/bench/dat.zip";
        bool physfs = false;
        if (!PHYSFS_init(argv[0]) || !PHYSFS_mount(zip.c_str(), nullptr, 0))
            fprintf(stderr, "decode_bench: PhysicsFS cannot mount %s (%s); its figures are left out\n", zip.c_str(),
                    PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        else
            physfs = true;
        if (physfs)
            printf("# sizes: data/dat %zu bytes, data/dat.dat %ju bytes, bench/dat.zip %ju bytes\n", corpora[0].bytes,
                   static_cast<uintmax_t>(fs::file_size(archive)), static_cast<uintmax_t>(fs::file_size(zip)));
        fs::current_path(TUMBLERUN_BINARY_DIR);
        AddReading(entries, files, corpora[0], physfs);
    } else if (only.empty() || only == "read") {
        fprintf(stderr, "decode_bench: no %s; the reading figures are left out\n", archive.c_str());
    }

    // Each entry once to check it and to size its sample to about 10 ms.
    for (Entry& e : entries) {
        const double start = Seconds(e.clock);
        if (!e.run()) {
            fprintf(stderr, "decode_bench: %s failed\n", e.name.c_str());
            return 1;
        }
        const double once = std::max(Seconds(e.clock) - start, 1e-7);
        e.repeats = std::max(1, static_cast<int>(0.010 / once));
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[(i + static_cast<size_t>(round) * 7) % entries.size()];
            const long faults = MinorFaults();
            const double start = Seconds(e.clock);
            for (int k = 0; k < e.repeats; ++k)
                if (!e.run()) return 1;
            e.seconds.push_back((Seconds(e.clock) - start) / e.repeats);
            e.faults += MinorFaults() - faults;
            e.runs += e.repeats;
        }
    }
    printf("# %d rounds, median MB/s of output; ratio: median over the rounds of the reference's time / this time\n",
           rounds);
    printf("# literal scan chosen on this machine: %s\n", ScanName(ChosenLiteralScan()));
    for (const Entry& e : entries) {
        double ratio = 0;
        for (const Entry& r : entries) {
            if (r.name != e.reference) continue;
            std::vector<double> perRound;
            for (int k = 0; k < rounds; ++k) perRound.push_back(r.seconds[static_cast<size_t>(k)] / e.seconds[static_cast<size_t>(k)]);
            ratio = Median(perRound);
        }
        printf("%s\t%.0f\t%.3f\t%s\t%.4f\t%.1f\n", e.name.c_str(), static_cast<double>(e.bytes) / Median(e.seconds) / 1e6,
               ratio, e.reference.c_str(), e.ratio, static_cast<double>(e.faults) / static_cast<double>(e.runs));
    }
    if (PHYSFS_isInit()) PHYSFS_deinit();
    return 0;
}
