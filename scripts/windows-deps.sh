#!/usr/bin/env bash
# Installs the Windows cross toolchain and wine, then builds the libraries Debian does not package
# for mingw (SDL2, SDL2_mixer with WAV only, SDL2_ttf, FreeType, libpng) as static x86_64 Windows
# libraries into build/windows-libs/install, from Debian's own source packages. Each library is
# built once: a second run finds its stamp and skips it.
#   bash scripts/windows-deps.sh            installs and builds what is missing
#   JOBS=N                                  parallel compile jobs (default: one a core)
#   TUMBLERUN_WINDOWS_LIBS=DIR              where they are built (default build/windows-libs)
# The sources come through apt-get source with a deb-src list of its own under that folder, so
# the machine's apt configuration is left as it is. Timings of each step go to install/timings.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
libs=${TUMBLERUN_WINDOWS_LIBS:-$root/build/windows-libs}
prefix=$libs/install
aptdir=$libs/apt
srcdir=$libs/src
objdir=$libs/obj
stamps=$prefix/stamps
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

say() { printf 'windows-deps: %s\n' "$*" >&2; }
fail() { printf 'windows-deps: %s\n' "$*" >&2; exit 1; }

bash "$root/scripts/setup.sh" --windows

mkdir -p "$prefix" "$stamps" "$srcdir" "$objdir"

# Bump when a build's options change, so the stamps no longer match and the library is rebuilt.
recipe=1

# Debian source package name, and how to build it. Order matters: libpng and FreeType before
# SDL2_ttf, SDL2 before both SDL2 libraries.
packages=(libpng1.6 freetype libsdl2 libsdl2-mixer libsdl2-ttf)

# prepare_apt, fetch_source, build_missing_packages, cmake_build and shared_options.
# shellcheck source=scripts/lib/debian-sources.sh
source "$root/scripts/lib/debian-sources.sh"

configure=(cmake -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTUMBLERUN_WINDOWS_DEPS="$prefix")

build_package() {
  local name=$1 source=$2 options=()
  # libpng's zlib is libz-mingw-w64-dev's, in the mingw sysroot.
  shared_options "$name" || fail "no recipe for $name"
  cmake_build "$name" "$source" "${options[@]}"
}

build_missing_packages

say "ready: $prefix (toolchain file: cmake/mingw-w64-x86_64.cmake)"
