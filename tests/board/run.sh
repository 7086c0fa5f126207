#!/usr/bin/env bash
# The ranking server's tests: the API suite, the tampering table, the load and the kill tests, once
# against a SQLite file and once against a private PostgreSQL (tests/board/postgres.sh: a unix
# socket in a temp folder, no TCP).
#   bash tests/board/run.sh           the server of the native build
#   bash tests/board/run.sh asan      the server of the asan build (the game and the bot that make
#                                     the recordings stay the native ones)
#   BOARD_BACKENDS="sqlite"           only those backends (default: sqlite postgres)
#   JOBS=N                            parallel build jobs (default: one a core)
# The recordings are made by the game and its bot once, into build/native/board-fixtures, and made
# again when either changes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
preset=${1:-native}
jobs=${JOBS:-$(nproc)}
cd "$root"

cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs" --target tumblerun tumblerun-autoplay tumblerun-board
if [[ $preset != native ]]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" --target tumblerun-board
fi

args=(--server "$root/build/$preset/board/tumblerun-board" --game "$root/build/native/game/tumblerun"
      --autoplay "$root/build/native/tools/tumblerun-autoplay" --source "$root"
      --fixtures "$root/build/native/board-fixtures")
# Leaks inside third-party libraries are known and listed, as for the other tests.
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0

pg=
stop_postgres() { [[ -z $pg ]] || bash "$root/tests/board/postgres.sh" stop "$pg"; }
trap stop_postgres EXIT

for backend in ${BOARD_BACKENDS:-sqlite postgres}; do
  extra=()
  if [[ $backend == postgres ]]; then
    pg=$(mktemp -d /tmp/board-pg.XXXXXX)
    extra=(--postgres "$(bash "$root/tests/board/postgres.sh" start "$pg")")
  fi
  python3 "$root/tests/board/api_test.py" "${args[@]}" "${extra[@]}"
  python3 "$root/tests/board/tamper_test.py" "${args[@]}" "${extra[@]}"
  # Many runs at once while the ranking is read, then the server killed among them; the recordings
  # are the native game's and bot's whichever server is tested.
  load=(--board "$root/build/$preset/board/tumblerun-board" --game "$root/build/native/game/tumblerun"
        --autoplay "$root/build/native/tools/tumblerun-autoplay")
  python3 "$root/tests/board/load_test.py" "${load[@]}" "${extra[@]}"
  python3 "$root/tests/board/kill_test.py" "${load[@]}" "${extra[@]}"
done
echo "board: all tests passed (${BOARD_BACKENDS:-sqlite postgres}, the $preset server)"
