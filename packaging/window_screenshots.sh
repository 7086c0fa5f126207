#!/usr/bin/env bash
# Photographs the real window under Xvfb: docs/screenshots/scale2.png (a window at --scale 2)
# and docs/screenshots/fullscreen.png (--fullscreen on a 1920 x 1080 screen: 2 times, black
# borders). Checks that every game pixel became a uniform square, i.e. nothing was blurred.
# Needs Xvfb, ImageMagick's import and a window manager for fullscreen
# (matchbox-window-manager; scripts/setup.sh installs them). BUILD_DIR chooses the build folder
# (default: the release preset's, build/release).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
[[ -x $build/game/tumblerun ]] || { echo "build the game first (cmake --build $build --target tumblerun)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
ln -s "$root/data/dat" "$work/data/dat"
echo "400 close" >"$work/title.replay"  # the title for a while, then the window closes
cd "$work"

shoot() {  # screen size, window manager (or none), picture name, game options...
    local screen=$1 manager=$2 name=$3
    shift 3
    SDL_AUDIODRIVER=dummy bash "$root/scripts/lib/with-display.sh" -s "-screen 0 ${screen}x24" bash -c '
        manager=$1
        shift
        [[ $manager == none ]] || { $manager & sleep 0.5; }
        "$0" --replay title.replay "$@" & game=$!
        sleep 3
        import -window root shot.png
        wait "$game"' "$build/game/tumblerun" "$manager" "$@"
    mv shot.png "$name.png"
}
# Without a window manager the window keeps exactly the size the game asked for; fullscreen
# needs one (SDL asks the window manager for it).
shoot 1600x1200 none scale2 --scale 2 --windowed
shoot 1920x1080 "matchbox-window-manager -use_titlebar no" fullscreen --fullscreen

python3 - <<'PY'
import subprocess

def pixels(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    w, h = map(int, size.stdout.split())
    data = subprocess.run(["convert", path, "rgb:-"], capture_output=True, check=True).stdout
    return w, h, lambda x, y: data[(y * w + x) * 3:(y * w + x) * 3 + 3]

def check(path, left, top, scale):
    w, h, px = pixels(path)
    blurred = sum(1 for gy in range(480) for gx in range(640)
                  if len({px(left + gx * scale + dx, top + gy * scale + dy)
                          for dx in range(scale) for dy in range(scale)}) != 1)
    border = [px(x, y) for x, y in ((left - 1, h // 2), (w // 2, top - 1)) if x >= 0 and y >= 0]
    print(f"{path}: {blurred} blurred game pixels; border {set(border) or 'none'}")
    if blurred or any(b != b"\0\0\0" for b in border):
        raise SystemExit(f"{path}: not crisp or borders not black")

check("scale2.png", 160, 120, 2)        # a 1280 x 960 window centred on 1600 x 1200
check("fullscreen.png", 320, 60, 2)     # 1280 x 960 in the middle of 1920 x 1080
PY
convert scale2.png -crop 1280x960+160+120 +repage "$root/docs/screenshots/scale2.png"
cp fullscreen.png "$root/docs/screenshots/fullscreen.png"
echo "docs/screenshots/scale2.png, docs/screenshots/fullscreen.png"
