#!/usr/bin/env bash
# Sets everything up, builds the ranking server and starts it on http://localhost:8080, keeping its
# runs in tumblerun-board.db in this folder. When the browser build is there (out/web/, made by
# scripts/web.sh) the ranking's runs can be watched in it, served under /play/. Extra arguments
# go to the server and win over these (try --help; --port 8081, --postgres CONNINFO, ...).
# Ctrl+C (or SIGTERM) stops it: the checks under way go back to the queue.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
(cd "$root" && cmake --preset native >/dev/null)
cmake --build --preset native -j"${JOBS:-$(nproc)}" --target tumblerun-board >/dev/null
args=(--listen 127.0.0.1 --port 8080 --database "$root/tumblerun-board.db" --home "$root")
[[ -f $root/out/web/index.html ]] && args+=(--page "$root/out/web")
exec "$root/build/native/board/tumblerun-board" "${args[@]}" "$@"
