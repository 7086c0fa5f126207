#!/usr/bin/env bash
# The installed game folder: `cmake --install` into a scratch prefix, then the game is started
# through the installed launcher from another working directory.
#   1. writable folder: the ranking and settings go into the game folder itself;
#   2. read-only folder: they go into the player's own folder under XDG_DATA_HOME, and a
#      ranking kept there is read again by the next start. Root writes into read-only folders,
#      so as root this part runs as user 65534 (setpriv); TUMBLERUN_PER_USER=1 is the
#      launcher's switch for the same choice and is checked too;
#   3. in a window under Xvfb, when it is installed (skipped otherwise).
# Usage: install_folder_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1
scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
game=$prefix/lib/tumblerun
for file in "$game/tumblerun" "$game/tumblerun.sh" "$game/LICENSE" "$game/LICENSES.txt" \
            "$prefix/share/applications/io.github.tumblerun.TumbleRun.desktop" \
            "$prefix/share/metainfo/io.github.tumblerun.TumbleRun.metainfo.xml" \
            "$prefix/share/icons/hicolor/48x48/apps/io.github.tumblerun.TumbleRun.png"; do
    [[ -e $file ]] || fail "not installed: $file"
done
[[ -e $game/data/dat.dat || -d $game/data/dat ]] || fail "no pictures and sounds in $game/data"
[[ -L $prefix/bin/tumblerun ]] || fail "no bin/tumblerun link"

# The desktop files validate (the validators come with scripts/setup.sh).
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/io.github.tumblerun.TumbleRun.desktop" ||
        fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$prefix/share/metainfo/io.github.tumblerun.TumbleRun.metainfo.xml" >/dev/null ||
        fail "appstreamcli validate"
fi

elsewhere=$scratch/elsewhere
mkdir -p "$elsewhere"
chmod 777 "$elsewhere"
cd "$elsewhere"

# A ranking as the game stores it: ten 32-bit little-endian scores, best first.
ranking() { python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<10I", *range(1000, 0, -100)))'; }
first_ranking() { python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["ranking"][0])'; }

# 1. Writable: the game runs in its own folder.
"$prefix/bin/tumblerun" --headless --frames 5 >/dev/null
[[ -f $game/data/score.dat ]] || fail "the ranking was not written in the game folder"
[[ ! -e $elsewhere/data ]] || fail "the game wrote into the caller's working directory"
[[ ! -e $game/tumblerun.ini ]] || fail "a headless run created the settings file"
rm "$game/data/score.dat"

# 2. Read-only: the player's own folder.
chmod -R a-w "$game"
run_as_player() {
    if [[ $(id -u) -eq 0 ]]; then
        command -v setpriv >/dev/null || return 77
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent XDG_DATA_HOME="$xdg" "$@"
    else
        env XDG_DATA_HOME="$xdg" "$@"
    fi
}
xdg=$scratch/xdg
mkdir -p "$xdg"
chmod 777 "$xdg"
run_as_player "$prefix/bin/tumblerun" --headless --frames 5 >/dev/null
user=$xdg/tumblerun
[[ -f $user/data/score.dat ]] || fail "the ranking was not written in the per-user folder"
[[ -L $user/data/dat || -L $user/data/dat.dat ]] || fail "the per-user folder does not link the pictures and sounds"
[[ ! -e $game/data/score.dat ]] || fail "the read-only game folder was written"
# The ranking survives a restart: the next start reads it from the per-user folder.
ranking >"$user/data/score.dat"
best=$(run_as_player "$prefix/bin/tumblerun" --headless --frames 2 --trace - | first_ranking)
[[ $best == 1000 ]] || fail "the restarted game read the ranking $best, not 1000"
cmp -s "$user/data/score.dat" <(ranking) || fail "the ranking changed across a restart"

# The launcher's own switch, as the caller.
xdg=$scratch/xdg-switch
mkdir -p "$xdg"
TUMBLERUN_PER_USER=1 XDG_DATA_HOME=$xdg "$game/tumblerun.sh" --headless --frames 2 >/dev/null
[[ -f $xdg/tumblerun/data/score.dat ]] || fail "TUMBLERUN_PER_USER=1 did not choose the per-user folder"
chmod -R u+w "$game"

# 3. In a window.
if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is not installed: the windowed start was not tried"
    exit 0
fi
# Under the sanitizers, SDL's X11 start leaves libdbus allocations behind at exit: not this
# test's business, so leak checking is off for this one run. The one-copy lock is the scratch
# folder's own: another windowed game of the player's (another test run) would otherwise make
# this one the second copy, which plays nothing.
mkdir -p "$scratch/run"
chmod 700 "$scratch/run"
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=$scratch/run \
    bash "$here/../scripts/lib/with-display.sh" "$prefix/bin/tumblerun" --frames 20 \
    >/dev/null 2>"$scratch/window.err" ||
    { cat "$scratch/window.err" >&2; fail "the game did not run in a window"; }
[[ -f $game/tumblerun.ini ]] || fail "the windowed start did not create the settings file"
[[ -f $game/data/score.dat ]] || fail "the windowed start wrote no ranking"
echo "installed game folder: all checks passed"
