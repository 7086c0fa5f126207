#!/usr/bin/env bash
# Installs Emscripten, Chromium and the font tools (scripts/setup.sh --web), then builds the C
# libraries the browser build links (zlib, libpng, FreeType, SDL2, SDL2_ttf) as static
# WebAssembly libraries into build/web-libs/install, from Debian's own source packages.
# Emscripten's ports would download their sources at build time; these come from the same archive
# as the machine's other packages. Each library is built once: a second run finds its stamp and
# skips it.
#   bash scripts/web-deps.sh            installs and builds what is missing
#   JOBS=N                              parallel compile jobs (default: one a core)
#   TUMBLERUN_WEB_LIBS=DIR              where they are built (default build/web-libs)
# Timings of each step go to install/timings.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
libs=${TUMBLERUN_WEB_LIBS:-$root/build/web-libs}
prefix=$libs/install
aptdir=$libs/apt
srcdir=$libs/src
objdir=$libs/obj
stamps=$prefix/stamps
jobs=${JOBS:-$(nproc)}

say() { printf 'web-deps: %s\n' "$*" >&2; }
fail() { printf 'web-deps: %s\n' "$*" >&2; exit 1; }

bash "$root/scripts/setup.sh" --web

mkdir -p "$prefix" "$stamps" "$srcdir" "$objdir"

# Bump when a build's options change, so the stamps no longer match and the library is rebuilt.
recipe=1

# Order matters: zlib before libpng and FreeType, those before SDL2_ttf, SDL2 before SDL2_ttf.
# The game's sounds go straight to Web Audio in the browser, so SDL2_mixer is not needed here.
packages=(zlib libpng1.6 freetype libsdl2 libsdl2-ttf)

# prepare_apt, fetch_source, build_missing_packages, cmake_build and shared_options.
# shellcheck source=scripts/lib/debian-sources.sh
source "$root/scripts/lib/debian-sources.sh"

# Everything the libraries look for is in $prefix; the toolchain file Emscripten's emcmake passes
# searches only below its root paths, so the prefix is added as one.
configure=(emcmake cmake -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a")

build_package() {
  local name=$1 source=$2 options=()
  case $name in
    zlib)
      # zlib's own configure script: its CMake build always adds a shared library as well.
      rm -rf "${objdir:?}/$name" && cp -a "$source" "$objdir/$name"
      (cd "$objdir/$name" && emconfigure ./configure --static --prefix="$prefix" &&
        emmake make -j"$jobs" libz.a && emmake make install) >"$objdir/$name.build.log" 2>&1 ||
        { tail -n 30 "$objdir/$name.build.log"; fail "building $name failed"; }
      ;;
    libsdl2-ttf)
      shared_options "$name"
      cmake_build "$name" "$source" "${options[@]}" -DSDL2_DIR="$prefix/lib/cmake/SDL2"
      ;;
    *)
      shared_options "$name" || fail "no recipe for $name"
      cmake_build "$name" "$source" "${options[@]}"
      ;;
  esac
}

build_missing_packages

say "ready: $prefix"
