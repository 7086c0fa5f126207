// Side-by-side throughput of the archive codec against LZ4, LZ4-HC, zstd and zlib, and against
// memcpy and memchr, on the same data in one run. Corpora come from TUMBLERUN_BENCH_CORPORA (a
// folder with text.bin and binary.bin, made by bench/make_corpora.sh) and the game's own
// resources (data/dat of the source tree, read through the shipped archive for the reading
// benchmark). Throughput counters are per uncompressed byte; "ratio" is compressed / original.
#include <benchmark/benchmark.h>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_decode.h"
#include "archive/lz_compress.h"
#include "archive/resource_stream.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error; Corpora relies on this to
// leave out a missing text.bin or binary.bin.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Used twice: under the source tree's data/dat for the game corpus, and behind "data/dat/" for the
// archive benchmark, so each name must exist in both places. Their number is also written into the
// name "archive/read-13-resources-warm".
const char* const GameResources[] = {
    "image/charcter.png", "image/bom.png",   "image/field.png",   "image/tit.png",    "image/title.png",
    "image/start.png",    "image/exit.png",  "image/icon.png",    "sound/shirt_in.wav", "sound/count.wav",
    "sound/go.wav",       "sound/jump.wav",  "sound/hit.wav",
};

struct Corpus {
    std::string name;
    std::vector<std::vector<uint8_t>> pieces;  // compressed one block each, as archive members are
    size_t Bytes() const {
        size_t n = 0;
        for (const auto& p : pieces) n += p.size();
        return n;
    }
};

// Built on the first call and then left unchanged: the registered benchmarks keep pointers to its
// elements, which adding a corpus later could move.
std::vector<Corpus>& Corpora() {
    static std::vector<Corpus> corpora = [] {
        std::vector<Corpus> out;
        Corpus game{"game", {}};
        for (const char* name : GameResources)
            game.pieces.push_back(ReadFile(fs::path(TUMBLERUN_SOURCE_DIR "/data/dat") / name));
        out.push_back(std::move(game));
        // Null when the variable is not set; the loop then stops before making a path from it, and
        // the game corpus is the only one.
        const char* folder = getenv("TUMBLERUN_BENCH_CORPORA");
        for (const char* name : {"text", "binary"}) {
            if (!folder) break;
            std::vector<uint8_t> bytes = ReadFile(fs::path(folder) / (std::string(name) + ".bin"));
            // Leaving out an empty corpus also keeps its byte count of 0 from becoming the divisor
            // of a ratio.
            if (!bytes.empty()) out.push_back(Corpus{name, {std::move(bytes)}});
        }
        return out;
    }();
    return corpora;
}

// One codec's compressed pieces of a corpus, and how to decode one.
struct Encoded {
    // In the order of the corpus's pieces: blocks[k] decodes to pieces[k].
    std::vector<std::vector<uint8_t>> blocks;
    size_t Bytes() const {
        size_t n = 0;
        for (const auto& b : blocks) n += b.size();
        return n;
    }
};

using Compressor = std::vector<uint8_t> (*)(const std::vector<uint8_t>&);
using Decompressor = bool (*)(const std::vector<uint8_t>& block, uint8_t* out, size_t size);

std::vector<uint8_t> OwnBest(const std::vector<uint8_t>& in) {
    LzCompressOptions options;
    options.level = LzBestLevel;
    return LzCompressBlock(in.data(), in.size(), options);
}
// The buffer starts at LZ4's worst-case size, so incompressible input still fits, and is then cut
// to the bytes written. LZ4 takes sizes as int, so a piece has to stay below 2 GiB.
std::vector<uint8_t> Lz4Fast(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(LZ4_compressBound(static_cast<int>(in.size())));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                 static_cast<int>(in.size()), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}
std::vector<uint8_t> Lz4Hc(const std::vector<uint8_t>& in, int level) {
    std::vector<uint8_t> out(LZ4_compressBound(static_cast<int>(in.size())));
    int n = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(in.size()), static_cast<int>(out.size()), level);
    out.resize(static_cast<size_t>(n));
    return out;
}
// A Compressor is a plain function pointer with no room for a level, so each level measured needs
// a function of its own.
std::vector<uint8_t> Lz4Hc9(const std::vector<uint8_t>& in) { return Lz4Hc(in, 9); }
std::vector<uint8_t> Lz4Hc12(const std::vector<uint8_t>& in) { return Lz4Hc(in, 12); }
std::vector<uint8_t> Zstd19(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 19));
    return out;
}
std::vector<uint8_t> Zlib9(const std::vector<uint8_t>& in) {
    // In and out: the buffer's capacity before compress2, the compressed length after it.
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, in.data(), in.size(), 9);
    out.resize(n);
    return out;
}

// LzDecode is not told how large `out` is, so the caller must provide room for the whole original
// piece, as Decode does. `size` only checks the result.
bool OwnDecode(const std::vector<uint8_t>& b, uint8_t* out, size_t size) {
    return LzDecode(b.data(), b.size(), out) == static_cast<int64_t>(size);
}
bool OwnDecodeScalar(const std::vector<uint8_t>& b, uint8_t* out, size_t size) {
    return LzDecodeScalar(b.data(), b.size(), out) == static_cast<int64_t>(size);
}
bool Lz4Decode(const std::vector<uint8_t>& b, uint8_t* out, size_t size) {
    return LZ4_decompress_safe(reinterpret_cast<const char*>(b.data()), reinterpret_cast<char*>(out),
                               static_cast<int>(b.size()), static_cast<int>(size)) == static_cast<int>(size);
}
bool ZstdDecode(const std::vector<uint8_t>& b, uint8_t* out, size_t size) {
    // zstd reports errors as very large size_t values, so the one comparison rejects a failure as
    // well as a wrong length.
    return ZSTD_decompress(out, size, b.data(), b.size()) == size;
}
bool ZlibDecode(const std::vector<uint8_t>& b, uint8_t* out, size_t size) {
    // Goes in as the room in `out` and comes back as the bytes written; a block that decodes short
    // gives Z_OK, so the length is checked too.
    uLongf n = size;
    return uncompress(out, &n, b.data(), b.size()) == Z_OK && n == size;
}

struct Codec {
    const char* name;
    Compressor compress;
    Decompressor decompress;
};
// The two own entries share a compressor and differ only in the decoder, so their rows compare
// decoders on identical blocks.
const Codec Codecs[] = {
    {"own-best", OwnBest, OwnDecode},       {"own-best-scalar", OwnBest, OwnDecodeScalar},
    {"lz4", Lz4Fast, Lz4Decode},            {"lz4hc-12", Lz4Hc12, Lz4Decode},
    {"zstd-19", Zstd19, ZstdDecode},        {"zlib-9", Zlib9, ZlibDecode},
};

// Compressed once per codec and corpus, shared by the decoding benchmarks.
const Encoded& EncodedFor(const Codec& codec, const Corpus& corpus) {
    // A map keeps its elements in place when others are added, so the references handed out stay
    // valid as the cache grows.
    static std::map<std::string, Encoded> cache;
    // Both own codecs map to one key, such as "own-best/game", so the slow best level runs once
    // for the two; the others use their own name, as in "zstd-19/text".
    const std::string key = std::string(codec.compress == OwnBest ? "own-best" : codec.name) + "/" + corpus.name;
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    Encoded encoded;
    for (const auto& piece : corpus.pieces) encoded.blocks.push_back(codec.compress(piece));
    return cache.emplace(key, std::move(encoded)).first->second;
}

void Decode(benchmark::State& state, const Codec* codec, const Corpus* corpus) {
    // Compression and the output buffers come before the timed loop, so neither counts. The
    // buffers are zero-filled when made, so their pages have already been touched.
    const Encoded& encoded = EncodedFor(*codec, *corpus);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& piece : corpus->pieces) out.emplace_back(piece.size());
    for (auto _ : state) {
        for (size_t k = 0; k < out.size(); ++k)
            if (!codec->decompress(encoded.blocks[k], out[k].data(), out[k].size())) state.SkipWithError("decode failed");
        // Makes the compiler treat the output as read, so that it cannot drop the writes.
        benchmark::ClobberMemory();
    }
    // Compared once after timing, on what the last pass left: a decoder that returns the right
    // length with wrong bytes is still caught.
    for (size_t k = 0; k < out.size(); ++k)
        if (out[k] != corpus->pieces[k]) state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->Bytes()));
    state.counters["ratio"] = static_cast<double>(encoded.Bytes()) / static_cast<double>(corpus->Bytes());
}

// The reference for decoding: the same pieces, copied one by one into buffers laid out as in
// Decode.
void Memcpy(benchmark::State& state, const Corpus* corpus) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& piece : corpus->pieces) out.emplace_back(piece.size());
    for (auto _ : state) {
        for (size_t k = 0; k < out.size(); ++k) memcpy(out[k].data(), corpus->pieces[k].data(), out[k].size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->Bytes()));
}

// memchr through the whole input for its rarest byte value, as a decoder that finds each escape
// with memchr scans its literals.
void Memchr(benchmark::State& state, const Corpus* corpus) {
    std::vector<int> rarest;
    for (const auto& piece : corpus->pieces) {
        size_t counts[256] = {};
        for (uint8_t b : piece) ++counts[b];
        // The lowest value wins a tie. A value that does not occur has count 0 and is chosen
        // first, and memchr then crosses the piece in one call.
        rarest.push_back(static_cast<int>(std::min_element(counts, counts + 256) - counts));
    }
    for (auto _ : state) {
        for (size_t k = 0; k < corpus->pieces.size(); ++k) {
            const uint8_t* at = corpus->pieces[k].data();
            const uint8_t* const end = at + corpus->pieces[k].size();
            size_t found = 0;
            // Each search starts just past the last hit, so every byte is scanned once: hits at 10
            // and 50 in a 100-byte piece make calls that cover 11, 40 and 49 bytes. A null result
            // ends the loop, and so does a hit on the last byte, through `at < end`.
            while (at < end && (at = static_cast<const uint8_t*>(memchr(at, rarest[k], static_cast<size_t>(end - at))))) {
                ++at;
                ++found;
            }
            // The count has no other use; without this the compiler could remove the search.
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->Bytes()));
}

// The compressors the own levels are measured against, by the name the results table uses.
struct Packer {
    const char* name;
    Compressor compress;
};
const Packer Packers[] = {
    {"lz4hc-9", Lz4Hc9}, {"lz4hc-12", Lz4Hc12}, {"zstd-19", Zstd19}, {"zlib-9", Zlib9},
};

// `level` 0 runs `other` instead of an own level.
void Compress(benchmark::State& state, const Packer* other, const Corpus* corpus, int level) {
    // Declared outside the loop because the ratio needs it afterwards, and set to 0 in each pass
    // so that it holds one pass's total, not the sum of them all.
    size_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (const auto& piece : corpus->pieces) {
            std::vector<uint8_t> block;
            // `other` is null for the own levels, so it may be used only in the else branch. This
            // works as long as the own levels start above 0.
            if (level > 0) {
                LzCompressOptions options;
                options.level = level;
                block = LzCompressBlock(piece.data(), piece.size(), options);
            } else {
                block = other->compress(piece);
            }
            compressed += block.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->Bytes()));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(corpus->Bytes());
}

void Scramble(benchmark::State& state, bool scalar) {
    // The size comes from the Arg given at registration. The buffer and the key are made before
    // timing, and each pass works in place on what the last one left.
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5A);
    const ScrambleKey key = DeriveScrambleKey(nullptr);
    for (auto _ : state) {
        if (scalar)
            ScrambleBytesScalar(bytes.data(), bytes.size(), 5, key);
        else
            ScrambleBytes(bytes.data(), bytes.size(), 5, key);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

void ScrambleMemcpy(benchmark::State& state) {
    // Unlike Scramble this needs two buffers; both are filled here, so their first page faults
    // fall outside the timing.
    std::vector<uint8_t> from(static_cast<size_t>(state.range(0)), 0x5A), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

// Opening the shipped archive and reading all thirteen resources through the game's resource
// layer (search, member streams, de-scrambling, decoding), warm: the file is in the page cache.
void ReadShippedArchive(benchmark::State& state) {
    const fs::path archive = TUMBLERUN_BINARY_DIR "/data/dat.dat";
    if (!fs::exists(archive)) {
        state.SkipWithError("no data/dat.dat in the build folder");
        return;
    }
    // The resource paths below are relative, so the process moves to the build folder for the run
    // and goes back afterwards for the benchmarks that follow.
    const fs::path previous = fs::current_path();
    fs::current_path(TUMBLERUN_BINARY_DIR);
    size_t bytes = 0;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // A new value for each pass, so that finding and opening the archive is timed every time
        // and not just on the first.
        ResourceFiles files;
        SetArchiveExtension(files, "dat");
        // Ends as the total of one pass, which is multiplied by the iterations below.
        bytes = 0;
        for (const char* name : GameResources) {
            if (!ReadWholeResource(files, (std::string("data/dat/") + name).c_str(), out)) state.SkipWithError("read failed");
            bytes += out.size();
        }
    }
    fs::current_path(previous);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

int Register() {
    for (const Corpus& corpus : Corpora()) {
        // Benchmarks run long after this function returns, so they are given pointers into static
        // data: the corpora, `Codecs` and `Packers`.
        const Corpus* c = &corpus;
        for (const Codec& codec : Codecs)
            benchmark::RegisterBenchmark(("decode/" + corpus.name + "/" + codec.name).c_str(), Decode, &codec, c)
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("decode/" + corpus.name + "/memcpy").c_str(), Memcpy, c)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("decode/" + corpus.name + "/memchr").c_str(), Memchr, c)->Unit(benchmark::kMicrosecond);
    }
    // A second loop over the corpora, so that the decoding rows of all of them come before the
    // first compression row.
    for (const Corpus& corpus : Corpora()) {
        const Corpus* c = &corpus;
        // Each compression benchmark is fixed at one iteration, a single pass over the corpus,
        // instead of being repeated until the library finds the time long enough.
        for (int level = LzFastestLevel; level <= LzBestLevel; ++level)
            benchmark::RegisterBenchmark(("compress/" + corpus.name + "/own-" + std::to_string(level)).c_str(), Compress,
                                         nullptr, c, level)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        for (const Packer& other : Packers)
            benchmark::RegisterBenchmark(("compress/" + corpus.name + "/" + other.name).c_str(), Compress, &other, c, 0)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    }
    // 64 KiB, 256 KiB, 1 MiB and 4 MiB. The three benchmarks share the sizes, so their rows can be
    // compared one to one.
    for (int64_t size : {int64_t{64} << 10, int64_t{256} << 10, int64_t{1} << 20, int64_t{4} << 20}) {
        benchmark::RegisterBenchmark("scramble/vector", Scramble, false)->Arg(size);
        benchmark::RegisterBenchmark("scramble/words", Scramble, true)->Arg(size);
        benchmark::RegisterBenchmark("scramble/memcpy", ScrambleMemcpy)->Arg(size);
    }
    // The I/O worker's time counts too: the process's CPU clock, not the calling thread's.
    benchmark::RegisterBenchmark("archive/read-13-resources-warm", ReadShippedArchive)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime();
    return 0;
}
// Initialising this variable is what runs Register, before main starts; the returned 0 exists only
// to allow that. The corpora are therefore read from disk at program start, even when a filter
// leaves their benchmarks out.
const int registered = Register();

}  // namespace

// The library's main reads its flags and runs what was registered: --benchmark_filter=decode/game
// runs only the decoding rows of the game corpus.
BENCHMARK_MAIN();
