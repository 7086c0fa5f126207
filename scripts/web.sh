#!/usr/bin/env bash
# Builds the game as a web page into out/web/ and serves it on http://localhost:8000.
#   bash scripts/web.sh              installs what is missing, builds, serves (Ctrl+C stops)
#   bash scripts/web.sh --no-serve   builds only (CI, tests, benchmarks)
#   PORT=N                           serve on another port
#   JOBS=N                           parallel compile jobs (default: one a core)
#   TUMBLERUN_BOARD=URL              a ranking server the page offers to send runs to (else only
#                                    a page opened with board=URL does)
# out/web/ is a plain folder of static files: any web host serves it as it is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/web
out=$root/out/web
jobs=${JOBS:-$(nproc)}
serve=1
for argument in "$@"; do
  case $argument in
    --no-serve) serve=0 ;;
    *) echo "web.sh: unknown option $argument (--no-serve)" >&2; exit 2 ;;
  esac
done

if [[ -n ${TUMBLERUN_BOARD:-} && ! $TUMBLERUN_BOARD =~ ^https?://[^\"\<\>\&\|\ ]+$ ]]; then
  echo "web.sh: TUMBLERUN_BOARD=$TUMBLERUN_BOARD is no http or https address" >&2
  exit 2
fi

bash "$root/scripts/web-deps.sh"

# Emscripten's JavaScript optimiser needs acorn, which Debian installs for its own Node.js; a
# Node.js from elsewhere first on PATH does not look there.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

(cd "$root" && cmake --preset web >/dev/null)
cmake --build "$build" -j"$jobs"

rm -rf "$out"
mkdir -p "$out/font" "$out/licenses"
cp "$root/web/index.html" "$out/"
if [[ -n ${TUMBLERUN_BOARD:-} ]]; then
  sed -i "s|<meta name=\"tumblerun-board\" content=\"\">|<meta name=\"tumblerun-board\" content=\"$TUMBLERUN_BOARD\">|" "$out/index.html"
fi
cp "$build/page/tumblerun.js" "$build/page/tumblerun.wasm" "$build/page/tumblerun.data" "$out/"
# The sounds, fetched by the page after its first title frame, at the paths the game reads them by.
mkdir -p "$out/data/dat/sound"
cp "$root/data/dat/sound/"*.wav "$out/data/dat/sound/"
cp "$root/packaging/icons/tumblerun-32.png" "$out/favicon-32.png"
cp "$root/packaging/icons/tumblerun-256.png" "$out/favicon-256.png"
# What installing the game takes: the manifest and its icons (the service worker comes last).
cp "$root/web/manifest.webmanifest" "$out/"
cp "$root/packaging/icons/tumblerun-128.png" "$out/icon-128.png"
cp "$root/packaging/icons/tumblerun-256.png" "$out/icon-256.png"
# The same notices as the Windows zip, from the same list: every library compiled into the page.
# shellcheck source=scripts/lib/notices.sh
source "$root/scripts/lib/notices.sh"
cp "$root/web/LICENSES.txt" "$out/licenses/LICENSES.txt"
cp "$root/LICENSE" "$out/licenses/TumbleRun-LICENSE.txt"
ship_library_notices "$out/licenses" "$root/build/web-libs/src" SDL2 SDL2_ttf FreeType libpng zlib
# The face the page draws with (also inside tumblerun.data), beside its licence, as that licence asks.
cp "$build/page_files/font/"*.ttf "$out/font/"
cp "$root/web/FONT-README.txt" "$out/font/README.txt"
ship_face_licence "$out/font/IPA_Font_License_Agreement_v1.0.txt"
# Last, once every other file is in place: the service worker's cache is named by their contents.
build_id=$(bash "$root/web/make_service_worker.sh" "$out")
echo "web.sh: the page is in $out ($(du -sh "$out" | cut -f1), build $build_id)"

if ((serve)); then
  port=${PORT:-8000}
  echo "web.sh: serving on http://localhost:$port/ (Ctrl+C stops)"
  exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out"
fi
