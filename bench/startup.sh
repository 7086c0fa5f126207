#!/bin/bash
# Start-up figures of docs/performance.md: the game started headless, and in a window under Xvfb
# side by side with bench/window_anchor.cpp (a plain SDL2 + SDL_mixer program that opens a window
# and loads the same WAVs). Each run starts the program, shows three frames (the game: up to its
# first presented title frame) and exits. Rounds interleave the three commands (hyperfine, a few
# runs each per round); the figures are medians over all runs, and the window ratio is the median
# over the rounds of game / anchor measured in the same round.
#   bench/startup.sh [BUILD_FOLDER, default build-bench] [ROUNDS, default 8]
# With TUMBLERUN_BASE set to another build's tumblerun (an older commit, say), that program is
# measured in the same rounds too, headless and in the window.
# Needs: hyperfine, xvfb (scripts/setup.sh installs them). Results in BUILD_FOLDER/bench-results/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$here/build-bench}")"
rounds="${2:-8}"
results="$build/bench-results"
mkdir -p "$results"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBLERUN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target tumblerun game_archive window_anchor

# The game runs from a folder holding only the shipped archive (and, after the first run, its
# ranking); the anchor loads the same WAVs as loose files.
game="$build/bench-startup"
rm -rf "$game" && mkdir -p "$game/data" && cp "$build/data/dat.dat" "$game/data/"
binary="$build/game/tumblerun"
anchor="$build/bench/window_anchor --frames 3 $(ls "$here"/data/dat/sound/*.wav | tr '\n' ' ')"

# Xvfb picks a free display itself and writes its number into the pipe.
pipe="$(mktemp -u)"
mkfifo "$pipe"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$pipe" 2>/dev/null &
xvfbPid=$!
trap 'kill "$xvfbPid" 2>/dev/null || true' EXIT
read -r display < "$pipe"
rm -f "$pipe"
export DISPLAY=":$display" SDL_AUDIODRIVER=dummy

cd "$game"
"$binary" --headless --frames 3 >/dev/null
base=()
if [ -n "${TUMBLERUN_BASE:-}" ]; then
  base=(-n base-window "$TUMBLERUN_BASE --frames 3" -n base-headless "$TUMBLERUN_BASE --headless --frames 3")
fi
for round in $(seq 1 "$rounds"); do
  hyperfine -N --warmup 1 --runs 5 --style none --export-json "$results/startup-round-$round.json" \
    -n anchor "$anchor" -n window "$binary --frames 3" -n headless "$binary --headless --frames 3" "${base[@]}" >/dev/null
done
cd "$here"
/usr/bin/python3 - "$results" "$rounds" <<'PY'
import json, statistics, sys
results, rounds = sys.argv[1], int(sys.argv[2])
times = {"anchor": [], "window": [], "headless": [], "base-window": [], "base-headless": []}
pairs = [("window", "anchor"), ("base-window", "anchor"), ("window", "base-window"), ("headless", "base-headless")]
ratios = {pair: [] for pair in pairs}
for r in range(1, rounds + 1):
    data = json.load(open("%s/startup-round-%d.json" % (results, r)))
    medians = {}
    for result in data["results"]:
        times[result["command"]] += result["times"]
        medians[result["command"]] = statistics.median(result["times"])
    for a, b in pairs:
        if a in medians and b in medians:
            ratios[(a, b)].append(medians[a] / medians[b])
lines = ["start-up and exit, %d rounds of 5 runs, medians:" % rounds]
for name, label in (("headless", "game, headless"), ("window", "game, window under Xvfb"),
                    ("anchor", "anchor: SDL2 + SDL_mixer, window, same WAVs"),
                    ("base-headless", "TUMBLERUN_BASE, headless"), ("base-window", "TUMBLERUN_BASE, window")):
    if not times[name]:
        continue
    lines.append("  %-45s %6.1f ms (min %.1f)" % (label, statistics.median(times[name]) * 1000, min(times[name]) * 1000))
for (a, b), values in ratios.items():
    if values:
        lines.append("  %s / %s, median over rounds: %.2f (rounds: %s)" % (a, b, statistics.median(values),
                                                                         " ".join("%.2f" % v for v in values)))
open(results + "/startup.txt", "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
