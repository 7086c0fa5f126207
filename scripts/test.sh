#!/usr/bin/env bash
# Sets everything up and runs every test: the suite in a plain build with warnings as errors,
# the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build tested
# under wine, the browser build in headless Chromium, and a short run of each fuzz target. Exits
# non-zero on the first failure.
#   FUZZ_SECONDS=N   seconds per fuzz target (default 30, two targets at a time; 0 skips fuzzing)
#   TUMBLERUN_WINDOWS=0   skips the Windows build and its tests under wine (scripts/windows-test.sh)
#   TUMBLERUN_WEB=0       skips the browser build and its tests in headless Chromium (tests/web/run.sh)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/setup.sh"

step() { printf '\n== %s\n' "$*"; }

step "build and test (warnings are errors)"
cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBLERUN_WERROR=ON >/dev/null
cmake --build "$root/build-test" -j"$jobs"
ctest --test-dir "$root/build-test" -j"$jobs" --output-on-failure

step "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTUMBLERUN_WERROR=ON -DTUMBLERUN_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
  ctest --test-dir "$root/build-asan" -j"$jobs" --output-on-failure

if [[ "${TUMBLERUN_WINDOWS:-1}" != 0 ]]; then
  step "the Windows build, cross-compiled and tested under wine"
  bash "$root/scripts/windows-test.sh" "$root/build-test/game/tumblerun"
fi

if [[ "${TUMBLERUN_WEB:-1}" != 0 ]]; then
  step "the browser build, tested in headless Chromium"
  NATIVE="$root/build-test/game/tumblerun" bash "$root/tests/web/run.sh"
fi

if [[ "${FUZZ_SECONDS:-30}" != 0 && -x "$root/fuzz/run_fuzz.sh" ]]; then
  step "fuzz targets, ${FUZZ_SECONDS:-30} s each"
  "$root/fuzz/run_fuzz.sh" "${FUZZ_SECONDS:-30}"
fi

step "all tests passed"
