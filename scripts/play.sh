#!/usr/bin/env bash
# Sets everything up, builds the game and starts it in its window. Extra arguments go to the game
# (try --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUMBLERUN_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target tumblerun
cd "$root"  # the game finds data/ (pictures, sounds, the ranking) in its working directory
exec "$root/build/game/tumblerun" "$@"
