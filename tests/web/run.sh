#!/usr/bin/env bash
# The page's tests in headless Chromium: builds the page (scripts/web.sh --no-serve), installs the
# test driver from npm (puppeteer-core, which drives Debian's /usr/bin/chromium and downloads no
# browser), and runs tests/web/run_tests.js against the native game; first, that the page ships the
# notices of every library in it (notices_test.sh), and that web/asyncify_add.json is checked
# against the code (asyncify_list_test.sh).
#   NATIVE=PATH   the native game to compare with (default: the native preset's, built if missing)
#   BOARD=PATH    the ranking server the page sends a run to (default: the native preset's
#                 tumblerun-board, built if missing)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=${NATIVE:-}
board=${BOARD:-}

bash "$root/scripts/web.sh" --no-serve
bash "$root/tests/web/notices_test.sh" "$root/build/web" "$root/out/web"
bash "$root/tests/web/asyncify_list_test.sh" "$root/build/web"
if [[ -z $native ]]; then
  bash "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native --target tumblerun >/dev/null)
  native=$root/build/native/game/tumblerun
fi
if [[ -z $board ]]; then
  bash "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native --target tumblerun-board >/dev/null)
  board=$root/build/native/board/tumblerun-board
fi
# The driver as the lock file pins it, installed again only when the lock file changed.
web=$root/tests/web
if ! cmp -s "$web/package-lock.json" "$web/node_modules/.installed-from-lock.json"; then
  (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$web/package-lock.json" "$web/node_modules/.installed-from-lock.json"
fi
node "$root/tests/web/run_tests.js" "$root/out/web" "$native" "$root" "$board"
