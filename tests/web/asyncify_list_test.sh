#!/usr/bin/env bash
# web/asyncify_add.json against the page's compiled code, as the build checks it before each link
# (web/check_asyncify_list.py): the list as it is passes, and with any one name changed, as a
# rename in the code would leave it, the check fails naming that entry.
#   bash tests/web/asyncify_list_test.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$1
failures=0
check() { if eval "$1"; then echo "ok    asyncify list: $2"; else echo "FAIL  asyncify list: $2"; failures=$((failures + 1)); fi; }

nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$build/CMakeCache.txt")
objects=("$build"/game/CMakeFiles/tumblerun.dir/*.o "$build/game/libtumble_game.a" "$build/platform/libtumble_platform.a")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=$root/web/asyncify_add.json
run() { /usr/bin/python3 "$root/web/check_asyncify_list.py" "$1" "$nm" "$work/exports.json" "${objects[@]}" 2>"$work/said"; }

check 'run "$list"' "every name on the list is a function of the program"
mapfile -t names < <(/usr/bin/python3 -c 'import json, sys; print("\n".join(json.load(open(sys.argv[1]))))' "$list")
for name in "${names[@]}"; do
  # The name as a rename would leave it: one letter more before its parameters.
  if [[ $name == *"("* ]]; then changed="${name%(*}X(${name##*(}"; else changed=${name}X; fi
  /usr/bin/python3 -c 'import json, sys; names = json.load(open(sys.argv[1])); names[names.index(sys.argv[2])] = sys.argv[3]; json.dump(names, open(sys.argv[4], "w"))' \
    "$list" "$name" "$changed" "$work/changed.json"
  check '! run "$work/changed.json" && grep -qF "no function $changed " "$work/said"' "$name renamed: the check fails, naming $changed"
done
((failures == 0))
