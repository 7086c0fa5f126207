#!/usr/bin/env bash
# Every library archive the page's program links has its licence text in the page's licenses/,
# named in its LICENSES.txt, and the face's licence is the agreement alone (nothing of Debian's
# copyright file around it).
#   bash tests/web/notices_test.sh BUILD_FOLDER PAGE_FOLDER
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$1 page=$2
list=$root/packaging/notices/libraries.txt
failures=0
check() { if eval "$1"; then echo "ok    notices: $2"; else echo "FAIL  notices: $2"; failures=$((failures + 1)); fi; }

# The link as ninja runs it; archives in the build folder are the game's own.
link=$(ninja -C "$build" -t commands game/tumblerun.js | tail -n 1)
own=$(realpath "$build")/
archives=()
for word in $link; do
  [[ $word == *.a && $word == /* && $word != "$own"* ]] || continue
  archive=$(basename "$(realpath "$word")")
  [[ " ${archives[*]} " == *" $archive "* ]] || archives+=("$archive")
done
check '((${#archives[@]} >= 5))' "the link names the libraries it uses (${archives[*]})"
for archive in "${archives[@]}"; do
  library=$(awk -v a="$archive" '!/^#/ && $2 == a { print $1 }' "$list")
  check '[[ -n $library ]]' "$archive has a line in packaging/notices/libraries.txt"
  [[ -n $library ]] || continue
  check '[[ -s $page/licenses/$library-LICENSE.txt ]]' "$archive: licenses/$library-LICENSE.txt is shipped"
  check 'grep -q "\b$library\b" "$page/licenses/LICENSES.txt"' "$archive: LICENSES.txt names $library"
done
face=$page/font/IPA_Font_License_Agreement_v1.0.txt
check 'head -n 1 "$face" | grep -q "IPAフォントライセンスv1.0"' "the face's licence opens with the agreement's Japanese text"
check 'grep -q "^IPA Font License Agreement v1.0" "$face"' "the face's licence holds the English text"
check '! grep -q -i "General Public License\|^License:\|^Files:" "$face"' "the face's licence holds nothing of the copyright file around it"
exit $((failures != 0))
