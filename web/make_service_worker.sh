#!/usr/bin/env bash
# Writes FOLDER/service-worker.js from web/service-worker.js: its cache named by a hash of every
# other file in FOLDER (names and contents), and the list of those files to cache.
#   bash web/make_service_worker.sh FOLDER
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
folder=$1
[[ -d $folder ]] || { echo "make_service_worker: no folder $folder" >&2; exit 2; }
mapfile -t files < <(cd "$folder" && find . -type f ! -name service-worker.js | sed 's|^\./||' | LC_ALL=C sort)
build=$(cd "$folder" && sha256sum -- "${files[@]}" | sha256sum | cut -c1-16)
list=$(printf '"%s", ' "${files[@]}")
sed -e "s|@BUILD@|$build|" -e "s|@FILES@|${list%, }|" "$root/web/service-worker.js" >"$folder/service-worker.js"
echo "$build"
