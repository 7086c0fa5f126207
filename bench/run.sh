#!/bin/bash
# Reproduces docs/performance.md: builds the benchmarks (Release flags of the project's default
# RelWithDebInfo build), makes the corpora, runs the codec benchmarks and the game's timings in
# one go, and writes the results table and the plot.
#   bench/run.sh [BUILD_FOLDER, default build-bench]
# Needs: liblz4-dev libzstd-dev zlib1g-dev libbenchmark-dev libphysfs-dev lz4 zstd hyperfine python3-matplotlib xvfb
# (scripts/setup.sh installs them). Results go to BUILD_FOLDER/bench-results/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$here/build-bench}")"
results="$build/bench-results"
mkdir -p "$results"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBLERUN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target codec_bench decode_bench tumblerun game_archive
bash "$here/bench/make_corpora.sh" "$build/bench-corpora"

# Codecs, scrambling and archive reading: one process, side by side.
TUMBLERUN_BENCH_CORPORA="$build/bench-corpora" "$build/bench/codec_bench" --benchmark_filter='-^compress/' \
  --benchmark_min_time=0.2 --benchmark_out="$results/codec.json" --benchmark_out_format=json
# Compression, in-process and with the archive tool against the lz4, zstd and gzip programs.
bash "$here/bench/compress.sh" "$build"

# Decoding and reading in interleaved rounds (medians; the tables of docs/performance.md).
TUMBLERUN_BENCH_CORPORA="$build/bench-corpora" "$build/bench/decode_bench" 15 > "$results/decode.tsv"

# The game: a folder holding only the shipped archive.
game="$build/bench-game"
rm -rf "$game" && mkdir -p "$game/data" && cp "$build/data/dat.dat" "$game/data/"
binary="$build/game/tumblerun"
replay="$here/tests/data/level4.replay"
cd "$game"
# Frames 3063 to 3715 are at level 4: the difference of the two runs over 653 frames.
hyperfine -N --warmup 2 --runs 10 --export-json "$results/frames.json" \
  "$binary --headless --frames 3062 --replay $replay" \
  "$binary --headless --frames 3715 --replay $replay"
# Start-up: headless, and in a window under Xvfb against the SDL2 + SDL_mixer anchor.
bash "$here/bench/startup.sh" "$build"
/usr/bin/time -v "$binary" --headless --frames 3715 --replay "$replay" 2> "$results/memory.txt" >/dev/null
cd "$here"
/usr/bin/python3 "$here/bench/report.py" "$results"
