#!/usr/bin/env bash
# The ranking server's figures in docs/performance.md ("The ranking server"):
#   (a) one 10-minute run (36,000 passes and more) checked: `tumblerun --verify` under hyperfine,
#       and the server's own time from the run's 202 to its verdict;
#   (b) 1,000 bot runs of mixed lengths (1 to 3,000 frames alive, log-spaced; with every eighth
#       sent twice and every tenth sent altered too) verified by the server pinned to two cores
#       with two workers, while the ranking is read over and over: its p50/p99;
#   (c) 50 kill -9 of the server during the same load, and the accepted runs lost.
# The same load against PostgreSQL (the cluster pinned to the same two cores) is measured too.
#   bash bench/board.sh [RUNS, default 1000] [KILLS, default 50]
# BOARD_CORES (default 0,1) are the server's cores. The release build goes to build/release, the
# recordings to build/release/board-recordings (kept for the next time), the figures to
# build/release/bench-results/board-*.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-1000}
kills=${2:-50}
cores=${BOARD_CORES:-0,1}
first_core=${cores%%[,-]*}
build=$root/build/release
results=$build/bench-results
board=$build/board/tumblerun-board
game=$build/game/tumblerun
mkdir -p "$results"

cmake --preset release >/dev/null
cmake --build --preset release -j4 --target tumblerun-board tumblerun tumblerun-autoplay >/dev/null
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); the server on cores $cores"

# (a) The bot alive 35,600 frames: with the title before and the ranking after, over 36,000 passes.
long=$build/board-recordings/ten-minutes.rpl
if [[ ! -s $long ]] || ! "$game" --verify "$long" >/dev/null 2>&1; then
  mkdir -p "$(dirname "$long")"
  (cd "$root" && "$build/tools/tumblerun-autoplay" --out "$long.tmp" --quiet --survive 35600 --runs 1 >/dev/null)
  mv "$long.tmp" "$long"
fi
(cd "$root" && "$game" --verify "$long") | cut -c1-200
(cd "$root" && hyperfine -N --warmup 1 --runs 10 --style basic --export-json "$results/board-ten-minutes.json" \
  "taskset -c $first_core $game --verify $long") | grep -E "Time|Range"
python3 "$root/tests/board/load_test.py" --board "$board" --single "$long" --cores "$first_core" \
  --report "$results/board-ten-minutes-server.json"

# (b) The load, on SQLite and on PostgreSQL.
python3 "$root/tests/board/load_test.py" --board "$board" --runs "$runs" --cores "$cores" --workers 2 \
  --deadline 900 --report "$results/board-load-sqlite.json"
pg=$(mktemp -d /tmp/board-bench-pg.XXXXXX)
rmdir "$pg"
trap 'bash "$root/tests/board/postgres.sh" stop "$pg"' EXIT
conninfo=$(taskset -c "$cores" bash "$root/tests/board/postgres.sh" start "$pg")
python3 "$root/tests/board/load_test.py" --board "$board" --postgres "$conninfo" --runs "$runs" --cores "$cores" \
  --workers 2 --deadline 900 --report "$results/board-load-postgres.json"

# (c) The kills, on SQLite and on PostgreSQL.
python3 "$root/tests/board/kill_test.py" --board "$board" --runs "$runs" --kills "$kills" --cores "$cores" \
  --workers 2 --deadline 900 | tee "$results/board-kill-sqlite.txt"
python3 "$root/tests/board/kill_test.py" --board "$board" --postgres "$conninfo" --runs "$runs" --kills "$kills" \
  --cores "$cores" --workers 2 --deadline 900 | tee "$results/board-kill-postgres.txt"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
