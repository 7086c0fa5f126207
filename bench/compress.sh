#!/bin/bash
# Reproduces the compression figures of docs/performance.md: builds the codec benchmark and the
# archive tool (Release flags of the project's default RelWithDebInfo build), makes the corpora,
# then measures, each in five interleaved rounds with medians:
#   - every level of the compressor against LZ4-HC -9 and -12, zstd -19 and zlib -9 in one
#     process (Google Benchmark, thread CPU time, repetitions in random order) -> compress.json
#   - the archive tool packing each corpus against the lz4, zstd and gzip programs, and packing
#     16 members with one job and with one per core (bench/pack_compare.py) -> pack.json
# and writes the tables to BUILD_FOLDER/bench-results/compress.md.
#   bench/compress.sh [BUILD_FOLDER, default build-bench]
# Needs: liblz4-dev libzstd-dev zlib1g-dev libbenchmark-dev lz4 zstd (scripts/setup.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$here/build-bench}")"
results="$build/bench-results"
mkdir -p "$results"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBLERUN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target codec_bench tumblerun-archive
bash "$here/bench/make_corpora.sh" "$build/bench-corpora"

TUMBLERUN_BENCH_CORPORA="$build/bench-corpora" "$build/bench/codec_bench" --benchmark_filter='^compress/' \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/compress.json" --benchmark_out_format=json
/usr/bin/python3 "$here/bench/pack_compare.py" "$build/tools/tumblerun-archive" "$build/bench-corpora" "$results/pack.json" 5
/usr/bin/python3 "$here/bench/compress_report.py" "$results"
