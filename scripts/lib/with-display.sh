#!/usr/bin/env bash
# Runs a command with an X server of its own: a fresh Xvfb that picks its own free display number
# (-displayfd) and says which once it is ready. xvfb-run -a instead looks for a number without a
# lock file and then starts the server on it, so two runs at the same time (ctest -j, two stages)
# can take the same number and one of them fails to start.
#   with-display.sh [-s "SERVER ARGS"] COMMAND [ARG...]
# SERVER ARGS default to "-screen 0 1280x1024x24". The command's exit status is the script's.
set -euo pipefail
server_args="-screen 0 1280x1024x24"
if [[ ${1:-} == -s ]]; then
  server_args=$2
  shift 2
fi
(($#)) || { echo "usage: with-display.sh [-s \"SERVER ARGS\"] COMMAND [ARG...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-display: Xvfb is not installed (package xvfb)" >&2; exit 2; }

log=$(mktemp)
# shellcheck disable=SC2086 # the server's arguments are words
# -noreset: an X server resets when its last client leaves, and drops a client that was just
# connecting then (a window manager started while a probe of the display comes and goes fails
# with "can't open display").
coproc xvfb { exec Xvfb -displayfd 1 -nolisten tcp -noreset $server_args 2>"$log"; }
server=$xvfb_PID
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$log"
}
trap stop EXIT
display=
# The server writes its number when it accepts clients; a server that fails closes the pipe.
read -r display <&"${xvfb[0]}" || true
if [[ ! $display =~ ^[0-9]+$ ]]; then
  echo "with-display: Xvfb did not start:" >&2
  cat "$log" >&2
  exit 1
fi
export DISPLAY=:$display
status=0
"$@" || status=$?
# A command that failed on this display may have failed because of it: the server's own words.
if ((status != 0)) && [[ -s $log ]]; then
  echo "with-display: the X server on $DISPLAY said:" >&2
  cat "$log" >&2
fi
exit $status
