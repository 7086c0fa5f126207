#!/usr/bin/env bash
# Builds the game and its tests for i686, arm64 and s390x with Debian's cross compilers and, for
# each processor, under qemu-user:
#   1. runs the suites that need no window (ctest --preset cross-ARCH: all but the window,
#      install and soak labels);
#   2. plays tests/data/level4.replay and tests/data/levels.replay headless and compares each
#      trace with the native game's, byte for byte;
#   3. compares the pixels of a few --screenshot pictures with the native game's.
#   bash scripts/cross-test.sh [NATIVE_PROGRAM]
#   TUMBLERUN_CROSS_ARCHES="arm64 s390x"   only these processors (default: i686 arm64 s390x)
# NATIVE_PROGRAM is a Linux build's tumblerun to compare with (default: the native preset's,
# build/native, built when missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
read -r -a arches <<<"${TUMBLERUN_CROSS_ARCHES:-i686 arm64 s390x}"
native=${1:-}
[[ -z $native || $native == /* ]] || native=$PWD/$native
if [[ -z $native ]]; then
  native=$root/build/native/game/tumblerun
  (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native --target tumblerun >/dev/null)
fi
[[ -x $native ]] || { echo "cross-test: no native tumblerun at $native" >&2; exit 1; }

step() { printf '\n== cross: %s\n' "$*"; }
fail() { printf 'cross-test: %s\n' "$*" >&2; exit 1; }

bash "$root/scripts/cross-deps.sh" "${arches[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each run plays in a folder of its own: the game's resources, and no ranking from an earlier run
# (the trace shows the ranking).
play() {
  local game=$1 folder=$2
  shift 2
  rm -rf "$folder" && mkdir -p "$folder/data" && ln -s "$root/data/dat" "$folder/data/dat"
  (cd "$folder" && "$game" --headless "$@" --trace -) >"$folder.trace" 2>"$folder.err" ||
    { cat "$folder.err" >&2; fail "$game $* failed"; }
}

# The replays, with the length each one's header gives ("play it with: ... --frames N"), and
# the passes whose pictures are compared: the title, play, a fall, the ranking.
replays=(level4 levels)
frames() { sed -n 's/^# play it with: .*--frames \([0-9]*\).*/\1/p' "$root/tests/data/$1.replay"; }
shots=(100 400 3545 3600)
pixels() { convert "$1" rgb:- | sha256sum | cut -d' ' -f1; }

# The native side once: traces and pictures every processor is compared with.
step "the native game's traces and pictures"
for replay in "${replays[@]}"; do
  n=$(frames "$replay")
  [[ -n $n ]] || fail "tests/data/$replay.replay names no --frames in its header"
  arguments=(--frames "$n" --replay "$root/tests/data/$replay.replay")
  if [[ $replay == level4 ]]; then
    for pass in "${shots[@]}"; do arguments+=(--screenshot "$pass:$work/native-$pass.png"); done
  fi
  play "$native" "$work/native-$replay" "${arguments[@]}"
  echo "cross-test: native $replay: $(wc -l <"$work/native-$replay.trace") trace lines"
done

for arch in "${arches[@]}"; do
  preset=cross-$arch
  build=$root/build/$preset
  step "$arch: build, and the suites under qemu"
  (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j"$jobs")
  (cd "$root" && ctest --preset "$preset" -j"$jobs")

  step "$arch: the replays under qemu against the native traces"
  # The game under the build's emulator, as its tests start it (tests/CMakeLists.txt).
  game=$build/tests/tumblerun-emulated
  [[ -x $game ]] || fail "no $game: the $preset build has no emulator (qemu-user-static)"
  pids=()
  for replay in "${replays[@]}"; do
    arguments=(--frames "$(frames "$replay")" --replay "$root/tests/data/$replay.replay")
    if [[ $replay == level4 ]]; then
      for pass in "${shots[@]}"; do arguments+=(--screenshot "$pass:$work/$arch-$pass.png"); done
    fi
    play "$game" "$work/$arch-$replay" "${arguments[@]}" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || fail "$arch: a replay failed"; done
  lines=()
  for replay in "${replays[@]}"; do
    cmp "$work/native-$replay.trace" "$work/$arch-$replay.trace" || fail "$arch: the $replay traces differ"
    lines+=("$replay $(wc -l <"$work/$arch-$replay.trace")")
  done
  for pass in "${shots[@]}"; do
    [[ $(pixels "$work/native-$pass.png") == $(pixels "$work/$arch-$pass.png") ]] ||
      fail "$arch: the picture of pass $pass differs"
  done

  # Replays recorded natively, verified under qemu: every state digest the native game recorded
  # must match the emulated game's. Runs once the game has --verify (tumblerun --help lists it).
  verified=
  if "$native" --help 2>&1 | grep -q -- '--verify'; then
    if [[ ! -f $work/native-recorded.replay ]]; then
      play "$native" "$work/native-record" --frames "$(frames level4)" --replay "$root/tests/data/level4.replay" \
        --record "$work/native-recorded.replay"
    fi
    rm -rf "$work/$arch-verify" && mkdir -p "$work/$arch-verify/data" && ln -s "$root/data/dat" "$work/$arch-verify/data/dat"
    (cd "$work/$arch-verify" && "$game" --verify "$work/native-recorded.replay") >"$work/$arch-verify.out" 2>&1 ||
      { cat "$work/$arch-verify.out" >&2; fail "$arch: the natively recorded replay does not verify"; }
    verified=", the natively recorded replay verified"
  fi
  echo "cross-test: $arch: traces identical to x86-64 (${lines[0]} lines, ${lines[1]} lines), ${#shots[@]} pictures' pixels identical$verified"
done
echo "cross-test: all good: ${arches[*]}"
