#!/usr/bin/env bash
# Builds the Windows zip and its test suite, then tests both under wine:
#   1. the unit tests, cross-built, run by ctest through wine;
#   2. the recorded level-4 run played by TumbleRun.exe --headless gives the native trace, byte for byte;
#   3. the game started in a window under wine and Xvfb shows the title: the window's pixels equal
#      the native headless screenshot of one of the title's passes; a second copy is refused;
#   4. a game folder that cannot be written keeps its ranking in %APPDATA%\TumbleRun, across a restart.
#   bash scripts/windows-test.sh [NATIVE_PROGRAM]
# NATIVE_PROGRAM is a Linux build's tumblerun to compare with (default: build-test's, else build's).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TUMBLERUN_WINDOWS_BUILD:-$root/build-windows}
jobs=${JOBS:-$(nproc)}
native=${1:-}
[[ -z $native || $native == /* ]] || native=$PWD/$native
if [[ -z $native ]]; then
  for candidate in "$root/build-test/game/tumblerun" "$root/build/game/tumblerun"; do
    if [[ -x $candidate ]]; then native=$candidate && break; fi
  done
fi
[[ -x $native ]] || { echo "windows-test: no native tumblerun to compare with; build one first" >&2; exit 1; }

step() { printf '\n== windows: %s\n' "$*"; }
fail() { printf 'windows-test: %s\n' "$*" >&2; exit 1; }

bash "$root/scripts/windows.sh"
zip=$root/out/TumbleRun-windows-x64.zip

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  step "making the wine prefix"
  "$root/cmake/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
fi
wine_run() { "$root/cmake/wine-run.sh" "$@"; }

step "unit tests under wine"
tests=$build/tests
cmake -S "$root" -B "$tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBLERUN_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTUMBLERUN_WINDOWS_DEPS="$build/deps" \
  -DTUMBLERUN_HOST_TOOLS="$build/host/tools" >/dev/null
cmake --build "$tests" -j"$jobs"
ctest --test-dir "$tests" -j"$jobs" --output-on-failure --no-tests=error

work=$(mktemp -d)
cleanup() {
  # An immutable folder outlives rm -rf: make it plain again first.
  if [[ -d $work/readonly ]]; then chattr -R -i "$work/readonly" 2>/dev/null || true; chmod -R u+w "$work/readonly" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unpack() { mkdir -p "$1" && (cd "$1" && unzip -q "$zip"); }
unpack "$work/game"
# The native game plays in a folder of its own too: no ranking from an earlier game there.
mkdir -p "$work/native/data"
ln -s "$root/data/dat" "$work/native/data/dat"

step "the level-4 run's trace, Linux against Windows"
replay=$root/tests/data/level4.replay
(cd "$work/native" && "$native" --headless --frames 3715 --replay "$replay" --trace -) >"$work/linux.trace" 2>/dev/null
(cd "$work" && wine_run "$work/game/TumbleRun.exe" --headless --frames 3715 --replay "$replay" --trace -) \
  >"$work/windows.trace" 2>"$work/windows.err" || { cat "$work/windows.err" >&2; fail "TumbleRun.exe failed"; }
cmp "$work/linux.trace" "$work/windows.trace" || fail "the traces differ"
echo "windows-test: $(wc -l <"$work/linux.trace") trace lines identical"

step "the title in a window under wine and Xvfb"
echo "100000 close" >"$work/title.replay"
# Every picture of the title's cycle (its backdrop scrolls a full turn in 676 passes), natively.
shots=()
for pass in $(seq 1 676); do shots+=(--screenshot "$pass:$work/native-$pass.png"); done
(cd "$work/native" && "$native" --headless --frames 677 --replay "$work/title.replay" "${shots[@]}") 2>/dev/null
SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wine "$1" --replay "$2" >/dev/null 2>&1 & game=$!
  for _ in $(seq 1 60); do
    window=$(xdotool search --name "^TumbleRun$" 2>/dev/null | head -n 1 || true)
    [[ -n $window ]] && break
    sleep 1
  done
  [[ -n $window ]] || { echo "windows-test: no TumbleRun window appeared" >&2; kill $game; exit 1; }
  sleep 3  # past the loading pass
  for try in 1 2 3; do import -window "$window" "$3/window-$try.png"; sleep 0.3; done
  # A second copy in the same session is refused while the first runs.
  wine "$1" --replay "$2" >/dev/null 2>"$3/second.err" || true
  grep -q "already running" "$3/second.err" || { echo "windows-test: a second copy was not refused:" >&2; cat "$3/second.err" >&2; exit 1; }
  exec 2>/dev/null  # the shell would report the killed game
  wineserver -k || kill $game
  wait $game || true' _ "$work/game/TumbleRun.exe" "$work/title.replay" "$work"
python3 - "$work" <<'PY'
import glob, subprocess, sys
work = sys.argv[1]
def rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True).stdout
    return tuple(map(int, size.split())), subprocess.run(["convert", path, "rgb:-"], capture_output=True, check=True).stdout
native = {}
for path in glob.glob(f"{work}/native-*.png"):
    native.setdefault(rgb(path)[1], int(path.rsplit("-", 1)[1][:-4]))
matched = []
for path in sorted(glob.glob(f"{work}/window-*.png")):
    size, pixels = rgb(path)
    if size != (640, 480):
        sys.exit(f"windows-test: the window is {size[0]} x {size[1]}, not 640 x 480")
    if pixels in native:
        matched.append(native[pixels])
if not matched:
    sys.exit("windows-test: the window shows no picture the native game draws on the title")
print(f"windows-test: the window equals the native screenshot of pass {matched[0]}")
PY
echo "windows-test: a second copy was refused: $(cat "$work/second.err")"

step "a game folder that cannot be written keeps its ranking in %APPDATA%"
unpack "$work/readonly"
if [[ $(id -u) == 0 ]]; then
  chattr +i "$work/readonly" "$work/readonly/data" 2>/dev/null || { echo "windows-test: skipped (chattr +i refused here)"; exit 0; }
else
  chmod a-w "$work/readonly" "$work/readonly/data"
fi
appdata=$(wine_run cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
appdata=$(WINEDEBUG=-all winepath -u "$appdata" 2>/dev/null)
rm -rf "$appdata/TumbleRun"
score() { od -An -tu4 -w40 "$appdata/TumbleRun/data/score.dat" | awk '{ print $1, $2, $3 }'; }
for run in 1 2; do
  (cd "$work" && wine_run "$work/readonly/TumbleRun.exe" --headless --frames 3715 --replay "$replay") \
    2>"$work/ranking.err" || { cat "$work/ranking.err" >&2; fail "TumbleRun.exe failed in the read-only folder"; }
  [[ -f $appdata/TumbleRun/data/score.dat ]] || { cat "$work/ranking.err" >&2; fail "no ranking in $appdata/TumbleRun/data"; }
  echo "windows-test: after run $run the ranking starts $(score)"
done
[[ $(score) == "3321 3321 0" ]] || fail "the ranking was not kept across the restart"
[[ ! -e $work/readonly/data/score.dat ]] || fail "the read-only game folder was written"
echo "windows-test: all good"
