#!/usr/bin/env bash
# Alt+Enter and F11 in a real window under Xvfb: each switches fullscreen, and neither reaches
# the game. Return is bound to Z in the settings, so an Alt+Enter that leaked would show as a Z
# press in the recording; a plain Return afterwards must show as one.
# Skipped (77) without xvfb-run, xdotool, xprop or matchbox-window-manager (scripts/setup.sh
# installs them). Usage: fullscreen_keys_test.sh GAME_PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
source=$2
for tool in xvfb-run xdotool xprop matchbox-window-manager; do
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
# test's business.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=$work xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    matchbox-window-manager -use_titlebar no -kbdconfig /dev/null & sleep 0.5
    "$0" --frames 420 --record run.replay & game=$!
    for _ in $(seq 50); do
        window=$(xdotool search --name "^TumbleRun$" 2>/dev/null | head -1) && [[ -n $window ]] && break
        sleep 0.1
    done
    sleep 1
    state() { xprop -id "$window" _NET_WM_STATE | sed "s/.*= *//"; }
    echo "start: $(state)"
    xdotool key alt+Return; sleep 0.7; echo "alt+Return: $(state)"
    xdotool key F11; sleep 0.7; echo "F11: $(state)"
    xdotool key F11; sleep 0.7; echo "F11: $(state)"
    xdotool key alt+Return; sleep 0.7; echo "alt+Return: $(state)"
    xdotool keydown Return; sleep 0.3; xdotool keyup Return
    wait "$game"' "$program" >states.txt 2>game.err || { cat game.err >&2; exit 1; }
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
