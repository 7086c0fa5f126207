#!/bin/sh
# Starts TumbleRun from its game folder, wherever it is called from: the game finds its
# pictures, sounds, ranking (data/score.dat) and settings (tumblerun.ini) in its working folder.
#
# When the game folder cannot be written (installed for all users), the game runs from a folder
# of the player's own instead, ${XDG_DATA_HOME:-~/.local/share}/tumblerun, made on first start:
# its data/ links to the installed pictures and sounds, and the ranking and settings kept there
# belong to that player. TUMBLERUN_PER_USER=1 chooses the player's folder even when the game
# folder is writable (as it always is for root).
set -eu

self=$(readlink -f "$0")
game=$(dirname "$self")
program=$game/tumblerun

if [ "${TUMBLERUN_PER_USER:-0}" != 1 ] && [ -w "$game" ] && [ -w "$game/data" ]; then
    cd "$game"
    exec "$program" "$@"
fi

if [ -n "${XDG_DATA_HOME:-}" ]; then
    home=$XDG_DATA_HOME
elif [ -n "${HOME:-}" ]; then
    home=$HOME/.local/share
else
    echo "tumblerun: neither XDG_DATA_HOME nor HOME is set: no folder to keep the ranking in" >&2
    exit 1
fi
user=$home/tumblerun
if ! mkdir -p "$user/data"; then
    echo "tumblerun: cannot make the folder $user/data for the ranking" >&2
    exit 1
fi
# Point at whichever form of the pictures and sounds is installed now; a link left over from
# an older install that shipped the other form goes. A real file or folder of the player's own
# is left alone.
for name in dat.dat dat; do
    if [ -e "$game/data/$name" ]; then
        if [ -L "$user/data/$name" ] || [ ! -e "$user/data/$name" ]; then
            ln -sfn "$game/data/$name" "$user/data/$name"
        fi
    elif [ -L "$user/data/$name" ]; then
        rm -f "$user/data/$name"
    fi
done
cd "$user"
exec "$program" "$@"
