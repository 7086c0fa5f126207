#!/usr/bin/env bash
# Makes the pictures in docs/screenshots: the bot plays a run into a replay, the game plays that
# replay headless with a trace, and the frames worth showing are picked from the trace and saved.
#
# The game runs in a scratch folder whose data/dat points at the repository's, so the ranking it
# saves at the end never touches the repository's data/score.dat.
#
# BUILD_DIR chooses the build folder (default: the release preset's, build/release).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case $build in /*) ;; *) build=$root/$build ;; esac

if [[ ! -f $build/CMakeCache.txt ]]; then
    if [[ $build == "$root/build/release" ]]; then
        (cd "$root" && cmake --preset release >/dev/null)
    else
        cmake -S "$root" -B "$build" -DTUMBLERUN_TESTS=OFF >/dev/null
    fi
fi
cmake --build "$build" -j"$(nproc)" --target tumblerun tumblerun-autoplay >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
ln -s "$root/data/dat" "$work/data/dat"
cd "$work"

"$build/tools/tumblerun-autoplay" --quiet --out run.replay >bot.txt
frames=$(sed -n 's/^passes: //p' bot.txt)
"$build/game/tumblerun" --headless --frames "$frames" --replay run.replay --trace run.trace

# The pass to show for each picture, from the trace.
picks=$(python3 - <<'EOF'
import json
import sys

passes = []
with open("run.trace") as trace:
    for line in trace:
        entry = json.loads(line)
        if "pass" in entry and "state" in entry:
            passes.append(entry)

TITLE, COUNTDOWN, PLAYING, GAMEOVER = 1, 2, 3, 4

def on_screen_bombs(entry):
    return [o for o in entry["objects"] if o[1] == 1 and 40 < o[2] < 600]

def on_screen_platforms(entry):
    return [o for o in entry["objects"] if o[1] == 0 and o[3] > 0 and o[2] < 640]

def mid_jump(entry, level):
    # x, y, nextY, velocityX, velocityY, carrySpeed, dying, jumpState, animationCounter, airTime, facing
    player = entry["player"]
    if entry["state"] != PLAYING or entry["level"] != level or player[6] != 0 or player[7] != 2:
        return None
    if not (120 < player[0] < 520 and 140 < player[1] < 300):
        return None
    bombs, platforms = on_screen_bombs(entry), on_screen_platforms(entry)
    if len(bombs) < 2 or len(platforms) < 3:
        return None
    # Near the top of the jump, with bombs close enough to matter but not touching.
    nearest = min(((b[2] - player[0]) ** 2 + (b[4] - player[1]) ** 2) ** 0.5 for b in bombs)
    if nearest < 45:
        return None
    return abs(player[4]) * 10 + abs(nearest - 110) * 0.2 - len(bombs) * 5 - len(platforms) * 2

def best(level, after):
    rated = [(mid_jump(e, level), e["pass"]) for e in passes if e["pass"] >= after]
    rated = [r for r in rated if r[0] is not None]
    if not rated:
        sys.exit(f"no mid-jump frame at level {level} in the trace")
    return min(rated)[1]

# The replay must give the game the very run the bot played.
bot = dict(line.split(": ", 1) for line in open("bot.txt").read().splitlines() if ": " in line)
over = next((e for e in passes if e["state"] == GAMEOVER), None)
if over is None or over["pass"] != int(bot["game over pass"]) or over["score"] - 1 != int(bot["score"].split()[0]):
    sys.exit("the replay does not reproduce the bot's run")

first = {}
for e in passes:
    first.setdefault(e["state"], e["pass"])
countdown = [e["pass"] for e in passes if e["state"] == COUNTDOWN]
knockout = [e["pass"] for e in passes if e["state"] == PLAYING and e["player"][6] == 2
            and e["player"][8] % 5 == 0 and 60 < e["player"][1] < 400]
gameover = [e["pass"] for e in passes if e["state"] == GAMEOVER]
if TITLE not in first or not countdown or not knockout or not gameover:
    sys.exit("the trace lacks a title, countdown, knock-out or ranking frame")
level1_after = first[PLAYING] + 200 if PLAYING in first else 0
print("title", first[TITLE] + 40)
print("countdown", countdown[len(countdown) * 3 // 4])
print("level1", best(1, level1_after))
print("level4", best(4, 0))
print("knockout", knockout[0])
print("gameover", gameover[min(60, len(gameover) - 1)])
EOF
)

mkdir -p "$root/docs/screenshots"
rm -f data/score.dat  # the ranking screen shows this run's score once, as on a first start
shots=()
while read -r name pass; do
    shots+=(--screenshot "$pass:$root/docs/screenshots/$name.png")
    echo "$name.png: pass $pass"
done <<<"$picks"
"$build/game/tumblerun" --headless --frames "$frames" --replay run.replay "${shots[@]}"
