#!/usr/bin/env bash
# Alt+Enter and F11 in a real window under Xvfb: each switches fullscreen, and neither reaches
# the game. Return is bound to Z in the settings, so an Alt+Enter that leaked would show as a Z
# press in the recording; a plain Return afterwards must show as one.
# Every step waits for what it needs to see (the window manager, the window and its focus, the
# window's state, the game's own trace), never for a fixed time: under the sanitizers and a full
# ctest -j the game may start slowly and a pass may take long.
# Skipped (77) without Xvfb, xdotool, xprop or matchbox-window-manager (scripts/setup.sh installs
# them). Usage: fullscreen_keys_test.sh GAME_PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
source=$2
for tool in Xvfb xdotool xprop matchbox-window-manager; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
ln -s "$source/data/dat" "$work/data/dat"
printf 'key Return = Z\n' >"$work/tumblerun.ini"
cd "$work"

# The window manager's own key bindings are off, so the keys reach the game as on a desktop.
# Under the sanitizers SDL's X11 start leaves libdbus allocations behind at exit: not this
# test's business. The game ends with Escape, once everything has been seen.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=$work \
  bash "$source/scripts/lib/with-display.sh" -s "-screen 0 1920x1080x24" bash -c '
    # Polls a command every tenth of a second until it succeeds; after 60 s the step has failed.
    until_true() { for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
    matchbox-window-manager -use_titlebar no -kbdconfig /dev/null 2>wm.err & manager=$!
    # Ready, or gone: a window manager that could not start says why at once.
    wm_up() { wm_ready || ! kill -0 $manager 2>/dev/null; }
    until_true wm_up && wm_ready || {
        echo "the window manager did not start on $DISPLAY:" >&2; cat wm.err >&2
        xdpyinfo >/dev/null 2>&1 && echo "(the X server answers)" >&2 || echo "(the X server does not answer)" >&2
        exit 1
    }
    "$0" --record run.replay --trace trace.jsonl & game=$!
    found() { window=$(xdotool search --onlyvisible --name "^TumbleRun$" 2>/dev/null | head -1) && [[ -n $window ]]; }
    until_true found || { echo "no TumbleRun window appeared" >&2; kill $game; exit 1; }
    focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$window" ]]; }
    until_true focused || { echo "the window never had the focus" >&2; kill $game; exit 1; }
    state() { xprop -id "$window" _NET_WM_STATE | sed "s/.*= *//"; }
    # One key, then the state it must lead to; the state as it stands is printed either way.
    step() { xdotool key "$1"; until_true is "$2" || true; echo "$1: $(state)"; }
    is() { [[ $(state) == "$1" ]]; }
    echo "start: $(state)"
    step alt+Return _NET_WM_STATE_FULLSCREEN
    step F11 ""
    step F11 _NET_WM_STATE_FULLSCREEN
    step alt+Return ""
    # Return, held until the game has left the title for the countdown (state 2): then it was
    # read as Z. The trace is written in blocks, so it may lag a few passes behind.
    xdotool keydown Return
    counting() { grep -q "\"state\":2," trace.jsonl 2>/dev/null; }
    until_true counting || echo "the game never saw Return" >&2
    xdotool keyup Return
    xdotool keydown Escape
    wait "$game"
    kill $manager 2>/dev/null || true' "$program" >states.txt 2>game.err || { cat game.err >&2; exit 1; }
cat states.txt
expected='start: 
alt+Return: _NET_WM_STATE_FULLSCREEN
F11: 
F11: _NET_WM_STATE_FULLSCREEN
alt+Return: '
[[ $(cat states.txt) == "$expected" ]] || { echo "FAIL: fullscreen did not follow the keys" >&2; exit 1; }
presses=$(grep -c ' +Z$' run.replay || true)
[[ $presses == 1 ]] || { echo "FAIL: $presses Z presses recorded, expected the one plain Return" >&2; cat run.replay >&2; exit 1; }
echo "fullscreen keys: all checks passed"
