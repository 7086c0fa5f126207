#!/usr/bin/env bash
# Runs a cross-built Windows program under wine with no display and no chatter: the emulator that
# ctest puts in front of each cross-built test. The prefix is private to the build folder (made on
# first use, which takes a while) unless WINEPREFIX is already set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install dialogs on first use; a console program needs neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# wine is a GUI-capable loader: without a display it must not try to open one.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
exec wine "$@"
