# One wine server and the prefix's services for a whole run of Windows programs. Each wine start
# otherwise starts a server and the services, which stop a few seconds after the last program
# ends: a program that starts while they stop loses its connection ("wine client error:0:
# recvmsg: Connection reset by peer"). Sourced by scripts/windows-test.sh:
#   wine_session_start [--display]   the server (persistent) and the services, started afresh
#   wine_session_stop                both stopped, waiting until they have gone
# Without --display the services start with no X display, as cmake/wine-run.sh runs programs.
# Their standard streams go to /dev/null: the services outlive the command that started them,
# and a pipe they held open (ctest's, a $(...)) would never close.
wine_session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$wine_session_root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install dialogs: the game and its tests need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

wine_session_start() {
  local display=()
  [[ ${1:-} == --display ]] || display=(env -u DISPLAY -u WAYLAND_DISPLAY)
  wine_session_stop
  mkdir -p "$WINEPREFIX"
  "${display[@]}" wineserver -p </dev/null >/dev/null 2>&1
  # Makes the prefix on first use (a while), then starts its services; returns once they run.
  "${display[@]}" wine wineboot </dev/null >/dev/null 2>&1 ||
    { echo "wine-session: wineboot failed in $WINEPREFIX" >&2; return 1; }
}

wine_session_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
