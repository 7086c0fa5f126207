#!/usr/bin/env bash
# Sets everything up and runs every test, or the stages named:
#   native    the plain build (warnings are errors) and its whole suite, under 1 GB of address space
#   board     the ranking server's API tests, tampering table, load and kill tests, against SQLite
#             and a private PostgreSQL (tests/board/run.sh)
#   asan      the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   windows   the Windows build, cross-compiled and tested under wine (scripts/windows-test.sh)
#   web       the page, built with Emscripten and tested in headless Chromium (tests/web/run.sh)
#   cross     i686, arm64 and s390x builds, tested under qemu-user, their traces the native ones
#             byte for byte (scripts/cross-test.sh)
#   fuzz      each fuzz target for FUZZ_SECONDS (fuzz/run_fuzz.sh)
#   bash scripts/test.sh               every stage, in that order
#   bash scripts/test.sh native asan   just those
# Exits non-zero on the first failure. Each stage's time is printed as it ends and all of them at
# the end. Every build is a preset of CMakePresets.json, in build/<preset>; a rerun rebuilds only
# what changed.
#   FUZZ_SECONDS=N         seconds per fuzz target (default 30; 0 skips fuzzing)
#   TUMBLERUN_BOARD=0      leaves out the board stage when no stage is named
#   TUMBLERUN_WINDOWS=0    leaves out the windows stage when no stage is named
#   TUMBLERUN_WEB=0        leaves out the web stage when no stage is named
#   TUMBLERUN_CROSS=0      leaves out the cross stage when no stage is named
#   JOBS=N                 parallel build and test jobs (default: one a core)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export JOBS=${JOBS:-$(nproc)}
all=(native board asan windows web cross fuzz)

stages=()
if (($#)); then
  for stage in "$@"; do
    [[ " ${all[*]} " == *" $stage "* ]] || { echo "test.sh: no stage '$stage' (stages: ${all[*]})" >&2; exit 2; }
    stages+=("$stage")
  done
else
  for stage in "${all[@]}"; do
    [[ $stage == board && ${TUMBLERUN_BOARD:-1} == 0 ]] && continue
    [[ $stage == windows && ${TUMBLERUN_WINDOWS:-1} == 0 ]] && continue
    [[ $stage == web && ${TUMBLERUN_WEB:-1} == 0 ]] && continue
    [[ $stage == cross && ${TUMBLERUN_CROSS:-1} == 0 ]] && continue
    [[ $stage == fuzz && ${FUZZ_SECONDS:-30} == 0 ]] && continue
    stages+=("$stage")
  done
fi

step() { printf '\n== %s\n' "$*"; }
cd "$root"
bash scripts/setup.sh

# The native game the other systems' traces and pictures are compared with.
native_game() {
  cmake --preset native >/dev/null
  cmake --build --preset native -j"$JOBS" --target tumblerun >/dev/null
  echo "$root/build/native/game/tumblerun"
}

run_stage() {
  case $1 in
    native)
      step "native: build and test (warnings are errors)"
      cmake --preset native >/dev/null
      cmake --build --preset native -j"$JOBS"
      # Under 1 GB of address space, as batch systems and shared hosts may give: nothing in the
      # game, the tool or their tests may count on more. (The sanitizers reserve terabytes of
      # shadow memory, so the asan stage runs without a limit.)
      (ulimit -v 1000000 && ctest --preset native -j"$JOBS")
      ;;
    board)
      step "board: the ranking server against SQLite and PostgreSQL"
      bash tests/board/run.sh
      ;;
    asan)
      step "asan: build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
      cmake --preset asan >/dev/null
      cmake --build --preset asan -j"$JOBS"
      ctest --preset asan -j"$JOBS"
      ;;
    windows)
      step "windows: the Windows build, cross-compiled and tested under wine"
      bash scripts/windows-test.sh "$(native_game)"
      ;;
    web)
      step "web: the browser build, tested in headless Chromium"
      native=$(native_game)
      cmake --build --preset native -j"$JOBS" --target tumblerun-board >/dev/null
      NATIVE=$native BOARD=$root/build/native/board/tumblerun-board bash tests/web/run.sh
      ;;
    cross)
      step "cross: i686, arm64 and s390x, tested under qemu-user"
      bash scripts/cross-test.sh "$(native_game)"
      ;;
    fuzz)
      step "fuzz: each target for ${FUZZ_SECONDS:-30} s"
      bash fuzz/run_fuzz.sh "${FUZZ_SECONDS:-30}"
      ;;
  esac
}

times=()
started=$SECONDS
for stage in "${stages[@]}"; do
  stage_started=$SECONDS
  run_stage "$stage"
  times+=("$(printf '%-8s %4d s' "$stage" $((SECONDS - stage_started)))")
  echo "== $stage passed in $((SECONDS - stage_started)) s"
done

step "all tests passed: ${stages[*]} in $((SECONDS - started)) s"
printf '   %s\n' "${times[@]}"
