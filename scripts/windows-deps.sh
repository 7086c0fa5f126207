#!/usr/bin/env bash
# Installs the Windows cross toolchain and wine, then builds the libraries Debian does not package
# for mingw (SDL2, SDL2_mixer with WAV only, SDL2_ttf, FreeType, libpng) as static x86_64 Windows
# libraries into build-windows/deps, from Debian's own source packages. Each library is built once:
# a second run finds its stamp and skips it.
#   bash scripts/windows-deps.sh            installs and builds what is missing
#   JOBS=N                                  parallel compile jobs (default 2)
#   TUMBLERUN_WINDOWS_BUILD=DIR             build folder (default build-windows in the checkout)
# The sources come through apt-get source with a deb-src list of its own under the build folder, so
# the machine's apt configuration is left as it is. Timings of each step go to deps/timings.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TUMBLERUN_WINDOWS_BUILD:-$root/build-windows}
prefix=$build/deps
aptdir=$build/apt
srcdir=$build/src
objdir=$build/obj
stamps=$prefix/stamps
jobs=${JOBS:-2}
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

# prepare_apt and fetch_source.
# shellcheck source=scripts/lib/debian-sources.sh
source "$root/scripts/lib/debian-sources.sh"

cmake_build() {
  local name=$1 source=$2
  shift 2
  rm -rf "${objdir:?}/$name"
  cmake -S "$source" -B "$objdir/$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTUMBLERUN_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$objdir/$name.configure.log" 2>&1 || { tail -n 30 "$objdir/$name.configure.log"; fail "configuring $name failed"; }
  cmake --build "$objdir/$name" -j"$jobs" >"$objdir/$name.build.log" 2>&1 ||
    { tail -n 30 "$objdir/$name.build.log"; fail "building $name failed"; }
  cmake --install "$objdir/$name" >"$objdir/$name.install.log" 2>&1 ||
    { tail -n 30 "$objdir/$name.install.log"; fail "installing $name failed"; }
}

build_package() {
  local name=$1 source=$2
  case $name in
    libpng1.6)
      # zlib is libz-mingw-w64-dev's, in the mingw sysroot.
      cmake_build "$name" "$source" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON
      ;;
    freetype)
      # PNG glyphs (colour emoji) and the optional compressors are not needed for the game's faces.
      cmake_build "$name" "$source" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
        -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
      ;;
    libsdl2)
      cmake_build "$name" "$source" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF
      ;;
    libsdl2-mixer)
      # The game's sounds are WAV: every other codec is off, so nothing else needs to be found.
      cmake_build "$name" "$source" -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_DEPS_SHARED=OFF \
        -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF \
        -DSDL2MIXER_MP3=OFF -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_WAVE=ON
      ;;
    libsdl2-ttf)
      cmake_build "$name" "$source" -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_HARFBUZZ=OFF
      ;;
    *) fail "no recipe for $name" ;;
  esac
}

build_missing_packages

say "ready: $prefix (toolchain file: cmake/mingw-w64-x86_64.cmake)"
