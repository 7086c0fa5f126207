#!/usr/bin/env bash
# Runs of many lengths, recorded by the autoplay bot, all verify: every check a recording carries
# holds when the game plays it again.
#   bash tests/bot_recordings_test.sh AUTOPLAY TUMBLERUN SOURCE_DIR [RUNS]
# RUNS (default 200, a multiple of 5) runs in recordings of five; the bot stays alive for 1 to
# 3000 frames, the lengths spread evenly on a log scale, each recording with its own clock.
# JOBS=N recordings at once (default: one a core).
set -euo pipefail
autoplay=$1 game=$2 source=$3 runs=${4:-200}
((runs >= 10 && runs % 5 == 0)) || { echo "bot_recordings_test: RUNS must be a multiple of 5, at least 10" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
recordings=$((runs / 5))

# One line a recording: its number, how long the bot survives, its clock.
for ((i = 0; i < recordings; i++)); do
  awk -v i=$i -v n=$recordings 'BEGIN { printf "%d %d %d\n", i, int(exp(log(3000) * i / (n - 1)) + 0.5), 1765800000 + 104729 * i }'
done >"$work/plan"

export autoplay game work
# The bot and the game read the pictures from data/dat: both run in the source folder.
cd "$source"
xargs -P "${JOBS:-$(nproc)}" -L 1 bash -c '
  "$autoplay" --out "$work/$0.rpl" --quiet --survive "$1" --seed-clock "$2" --runs 5 >"$work/$0.bot" 2>&1 ||
    { echo "recording $0 (survive $1): the bot failed"; cat "$work/$0.bot"; exit 255; }
  "$game" --verify "$work/$0.rpl" >"$work/$0.out" 2>&1 ||
    { echo "recording $0 (survive $1, clock $2):"; cat "$work/$0.out"; exit 255; }
' <"$work/plan"

verified=$(cat "$work"/*.out | grep -c ': verified: ' || true)
scores=$(cat "$work"/*.out | sed -n 's/.*the runs scored \([0-9 ]*\);.*/\1/p' | wc -w)
echo "bot_recordings_test: $verified recordings of $runs runs (bot alive 1 to 3000 frames) verified; $scores scores checked"
((verified == recordings && scores == runs))
