#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# the fuzz preset's build folder, build/fuzz, and runs each for a bounded time.
#   fuzz/run_fuzz.sh [seconds per target, default 30] [target ...]
# New inputs go to build/fuzz/corpus/<target>; the committed seeds in fuzz/corpus and the files
# of fuzz/regressions (inputs that once found a fault) are only read. Crashes, leaks, timeouts
# and out-of-memory inputs are written to build/fuzz/artifacts/ and make the script fail.
#
# Targets run one a core at a time (TUMBLERUN_FUZZ_JOBS, default the number of cores) rather than
# each for less time: a target's first seconds go to replaying its seeds. On a 2-core machine the
# twelve targets make six rounds of 30 s; on 12 cores or more, one.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build/fuzz"
jobs="${TUMBLERUN_FUZZ_JOBS:-$(nproc)}"
seconds="${1:-30}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_lz_decode fuzz_archive_image fuzz_archive_layout fuzz_archive_stream fuzz_normalize_path
           fuzz_lz_roundtrip fuzz_scramble fuzz_png_load fuzz_wav_check fuzz_replay_parse fuzz_command_line
           fuzz_settings)
fi

(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export SDL_AUDIODRIVER=dummy

# One target; its exit status goes to <target>.status beside its log.
run() {
  local target=$1
  local seeds=("$here/corpus/$target")
  [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
  mkdir -p "$build/corpus/$target"
  local status=0
  "$build/fuzz/$target" "$build/corpus/$target" "${seeds[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
      >"$build/$target.log" 2>&1 || status=$?
  echo "$status" >"$build/$target.status"
}

for target in "${targets[@]}"; do
  rm -f "$build/$target.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "== $target: ${seconds}s"
  run "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  if [ "$(cat "$build/$target.status" 2>/dev/null || echo missing)" != 0 ]; then
    echo "!! $target failed; see $build/$target.log"
    tail -n 40 "$build/$target.log"
    status=1
  else
    echo "$target: $(grep -E '^#[0-9]+.*DONE' "$build/$target.log" | tail -n 1)"
  fi
done
exit $status
