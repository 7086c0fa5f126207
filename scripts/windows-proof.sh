#!/usr/bin/env bash
# Checks the Windows groundwork end to end: builds the libraries if needed (scripts/windows-deps.sh),
# cross-builds packaging/windows/proof with cmake/mingw-w64-x86_64.cmake, runs its tests under wine
# through ctest (headless, private wine prefix under build-windows/), then builds the floating-point
# check natively too and requires both builds to print the very same digits.
#   bash scripts/windows-proof.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TUMBLERUN_WINDOWS_BUILD:-$root/build-windows}
jobs=${JOBS:-2}

bash "$root/scripts/windows-deps.sh"

proof=$build/proof
cmake -S "$root/packaging/windows/proof" -B "$proof" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTUMBLERUN_WINDOWS_DEPS="$build/deps" >/dev/null
cmake --build "$proof" -j"$jobs"

# Everything the proof links must be inside the .exe: only Windows' own DLLs may be imported.
imports=$(x86_64-w64-mingw32-objdump -p "$proof/proof.exe" | awk '/DLL Name:/ { print $3 }')
if grep -i -E 'sdl|png|freetype|zlib|libstdc|libgcc|winpthread' <<<"$imports"; then
  echo "windows-proof: proof.exe needs the DLLs above; the libraries must be linked statically" >&2
  exit 1
fi

# wine makes its prefix on first use; do it here so the tests' timeouts do not pay for it.
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "windows-proof: making the wine prefix $WINEPREFIX"
  "$root/cmake/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
fi
ctest --test-dir "$proof" --output-on-failure --no-tests=error

# Same source and the flags that matter (RelWithDebInfo's -O2, -ffp-contract=off), host compiler.
native=$build/fp_check-native
g++ -std=c++20 -O2 -Wall -Wextra -ffp-contract=off "$root/packaging/windows/proof/fp_check.cpp" -o "$native"
"$native" >"$build/fp_check.linux.txt"
# Windows' C runtime ends lines with CR LF on a console or pipe; the digits are what count.
"$root/cmake/wine-run.sh" "$proof/fp_check.exe" | tr -d '\r' >"$build/fp_check.windows.txt"
if ! diff -u "$build/fp_check.linux.txt" "$build/fp_check.windows.txt"; then
  echo "windows-proof: the Windows build computes different doubles (diff above)" >&2
  exit 1
fi
echo "windows-proof: $(wc -l <"$build/fp_check.linux.txt") floating-point lines agree between Linux and wine"
echo "windows-proof: all good"
