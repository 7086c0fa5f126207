#!/usr/bin/env bash
# Sets everything up, builds the game, lays out its game folder in out/ (as `cmake --install`
# does for players) and starts it in its window. Extra arguments go to the game (try --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
(cd "$root" && cmake --preset release >/dev/null)
cmake --build "$root/build/release" -j"$(nproc)" --target tumblerun game_archive
cmake --install "$root/build/release" --prefix "$root/out" >/dev/null
# The ranking played here before the game folder moved to out/ comes along, once.
game=$root/out/lib/tumblerun
if [[ -f $root/data/score.dat && ! -e $game/data/score.dat ]]; then
  cp "$root/data/score.dat" "$game/data/score.dat"
fi
# The launcher runs the game from its folder, where it finds data/, the ranking and its settings.
exec "$root/out/bin/tumblerun" "$@"
