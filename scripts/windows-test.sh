#!/usr/bin/env bash
# Builds the Windows zip and its test suite, then tests both under wine:
#   1. the unit tests, cross-built, run by ctest through wine;
#   2. the recorded level-4 run played by TumbleRun.exe --headless gives the native trace, byte for byte,
#      and records the same self-checking recording, which each system verifies;
#   3. the game started in a window under wine and Xvfb shows the title: the window's pixels equal
#      the native headless screenshot of one of the title's passes; a second copy is refused;
#   4. a game folder that cannot be written keeps its ranking in %APPDATA%\TumbleRun, across a restart.
#   bash scripts/windows-test.sh [NATIVE_PROGRAM]
# NATIVE_PROGRAM is a Linux build's tumblerun to compare with (default: the native preset's,
# build/native, built when missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
native=${1:-}
[[ -z $native || $native == /* ]] || native=$PWD/$native
if [[ -z $native ]]; then
  native=$root/build/native/game/tumblerun
  (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native --target tumblerun >/dev/null)
fi
[[ -x $native ]] || { echo "windows-test: no native tumblerun at $native" >&2; exit 1; }

step() { printf '\n== windows: %s\n' "$*"; }
fail() { printf 'windows-test: %s\n' "$*" >&2; exit 1; }

bash "$root/scripts/windows.sh"
zip=$root/out/TumbleRun-windows-x64.zip

# shellcheck source=scripts/lib/wine-session.sh
source "$root/scripts/lib/wine-session.sh"
wine_run() { "$root/cmake/wine-run.sh" "$@"; }
work=$(mktemp -d)
cleanup() {
  wine_session_stop
  # An immutable folder outlives rm -rf: make it plain again first.
  if [[ -d $work/readonly ]]; then chattr -R -i "$work/readonly" 2>/dev/null || true; chmod -R u+w "$work/readonly" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
wine_session_start

step "unit tests under wine"
cmake --build "$root/build/windows" -j"$jobs"
(cd "$root" && ctest --preset windows -j"$jobs")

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

step "recordings made on one system verify on the other"
(cd "$work/native" && "$native" --headless --frames 3715 --replay "$replay" --record "$work/linux.rpl") 2>/dev/null
(cd "$work" && wine_run "$work/game/TumbleRun.exe" --headless --frames 3715 --replay "$replay" --record windows.rpl) \
  2>/dev/null || fail "TumbleRun.exe could not record"
cmp "$work/linux.rpl" "$work/windows.rpl" || fail "the recordings differ"
(cd "$work" && wine_run "$work/game/TumbleRun.exe" --verify linux.rpl) || fail "TumbleRun.exe did not verify the Linux recording"
(cd "$work/native" && "$native" --verify "$work/windows.rpl") || fail "the Windows recording did not verify on Linux"

step "the title in a window under wine and Xvfb"
echo "100000 close" >"$work/title.replay"
# Every picture of the title's cycle (its backdrop scrolls a full turn in 676 passes), natively.
shots=()
for pass in $(seq 1 676); do shots+=(--screenshot "$pass:$work/native-$pass.png"); done
(cd "$work/native" && "$native" --headless --frames 677 --replay "$work/title.replay" "${shots[@]}") 2>/dev/null
# The native pictures' pixels, one digest a line with its pass: what the window may show.
python3 - "$work" >"$work/native.sums" <<'PY'
import glob, hashlib, subprocess, sys
for path in glob.glob(f"{sys.argv[1]}/native-*.png"):
    pixels = subprocess.run(["convert", path, "rgb:-"], capture_output=True, check=True).stdout
    print(hashlib.sha256(pixels).hexdigest(), path.rsplit("-", 1)[1][:-4])
PY
# The window needs a display from the start of its wine session: this one runs inside Xvfb and
# ends with it, and the headless session goes on after. The window's picture is taken until it
# shows the title (it is black while the game loads), for at most a minute.
wine_session_stop
SDL_AUDIODRIVER=dummy bash "$root/scripts/lib/with-display.sh" -s "-screen 0 1024x768x24" bash -c '
  source "$4"
  wine_session_start --display
  wine "$1" --replay "$2" >/dev/null 2>&1 & game=$!
  end() { kill $game 2>/dev/null || true; wait $game 2>/dev/null || true; wine_session_stop; }
  for _ in $(seq 1 600); do
    window=$(xdotool search --onlyvisible --name "^TumbleRun$" 2>/dev/null | head -n 1 || true)
    [[ -n $window ]] && break
    sleep 0.1
  done
  [[ -n $window ]] || { echo "windows-test: no TumbleRun window appeared" >&2; end; exit 1; }
  matched=
  for _ in $(seq 1 120); do
    import -window "$window" "$3/window.png" 2>/dev/null || continue
    size=$(identify -format "%w x %h" "$3/window.png")
    [[ $size == "640 x 480" ]] || { echo "windows-test: the window is $size, not 640 x 480" >&2; end; exit 1; }
    sum=$(convert "$3/window.png" rgb:- | sha256sum | cut -d" " -f1)
    matched=$(awk -v sum="$sum" "\$1 == sum { print \$2; exit }" "$3/native.sums")
    [[ -n $matched ]] && break
    sleep 0.5
  done
  [[ -n $matched ]] || { echo "windows-test: the window shows no picture the native game draws on the title" >&2; end; exit 1; }
  echo "windows-test: the window equals the native screenshot of pass $matched"
  # A second copy in the same session is refused while the first runs.
  wine "$1" --replay "$2" >/dev/null 2>"$3/second.err" || true
  grep -q "already running" "$3/second.err" || { echo "windows-test: a second copy was not refused:" >&2; cat "$3/second.err" >&2; end; exit 1; }
  end' _ "$work/game/TumbleRun.exe" "$work/title.replay" "$work" "$root/scripts/lib/wine-session.sh"
wine_session_start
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
