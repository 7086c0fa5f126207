#!/usr/bin/env bash
# Installs Debian's cross compilers and qemu-user (scripts/setup.sh --cross), then, for each
# processor named, builds the libraries the game links as static libraries of that processor
# into build/cross-libs/ARCH/install from Debian's own source packages, and unpacks the
# processor's C and C++ runtime from Debian's binary packages into build/cross-libs/ARCH/sysroot,
# the root qemu runs its programs in. Each library is built once: a second run finds its stamp
# and skips it.
#   bash scripts/cross-deps.sh [ARCH...]    i686, arm64, s390x (default: all three)
#   JOBS=N                                  parallel compile jobs (default: one a core)
#   TUMBLERUN_CROSS_LIBS=DIR                where they are built (default build/cross-libs)
# The machine's dpkg architectures and apt configuration are left as they are: the target's -dev
# packages cannot be installed beside the host's (their versions must match the host's exactly).
# Timings of each step go to ARCH/install/timings.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
libs=${TUMBLERUN_CROSS_LIBS:-$root/build/cross-libs}
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/linux-cross.cmake
# The sources are the same for every processor: one apt folder and one unpacked copy.
aptdir=$libs/apt
srcdir=$libs/src

say() { printf 'cross-deps: %s\n' "$*" >&2; }
fail() { printf 'cross-deps: %s\n' "$*" >&2; exit 1; }

arches=("$@")
((${#arches[@]})) || arches=(i686 arm64 s390x)
for arch in "${arches[@]}"; do
  case $arch in i686 | arm64 | s390x) ;; *) fail "no processor '$arch' (i686, arm64, s390x)" ;; esac
done

bash "$root/scripts/setup.sh" --cross
mkdir -p "$aptdir" "$srcdir"

# Bump when a build's options change, so the stamps no longer match and the library is rebuilt.
recipe=1

# Order matters: zlib before libpng and FreeType, those before SDL2_ttf, SDL2 before both SDL2
# libraries. fontconfig gives its header only: the game loads the library itself, and only when
# its packaged face is missing.
packages=(zlib libpng1.6 freetype libsdl2 libsdl2-mixer libsdl2-ttf fontconfig)

# The runtime the programs need beside the static libraries; libc6 brings the gconv modules the
# game's CP932 texts are converted with.
runtime=(libc6 libstdc++6 libgcc-s1)

# prepare_apt, fetch_source, build_missing_packages, cmake_build, shared_options, unpack_binaries.
# shellcheck source=scripts/lib/debian-sources.sh
source "$root/scripts/lib/debian-sources.sh"

# SDL2 for headless runs and tests only: the dummy and offscreen video drivers, the dummy and
# disk audio drivers. Everything that would look for the target's own system libraries is off
# (and the compiler would find the host's headers in /usr/include for it).
sdl_headless=(-DSDL_X11=OFF -DSDL_WAYLAND=OFF -DSDL_KMSDRM=OFF -DSDL_DIRECTFB=OFF -DSDL_RPI=OFF
  -DSDL_VIVANTE=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF -DSDL_ALSA=OFF
  -DSDL_PULSEAUDIO=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_ESD=OFF
  -DSDL_ARTS=OFF -DSDL_NAS=OFF -DSDL_OSS=OFF -DSDL_FUSIONSOUND=OFF -DSDL_LIBSAMPLERATE=OFF
  -DSDL_DBUS=OFF -DSDL_IBUS=OFF -DSDL_LIBUDEV=OFF -DSDL_HIDAPI_LIBUSB=OFF
  -DSDL_DUMMYVIDEO=ON -DSDL_OFFSCREEN=ON -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=ON)

build_package() {
  local name=$1 source=$2 options=()
  case $name in
    zlib)
      # zlib's own configure script: its CMake build always adds a shared library as well.
      rm -rf "${objdir:?}/$name" && cp -a "$source" "$objdir/$name"
      (cd "$objdir/$name" && CHOST=$triple CC=$triple-gcc CFLAGS="-O2 $flags" ./configure --static --prefix="$prefix" &&
        make -j"$jobs" libz.a && make install) >"$objdir/$name.build.log" 2>&1 ||
        { tail -n 30 "$objdir/$name.build.log"; fail "building $name failed"; }
      ;;
    libsdl2)
      shared_options "$name"
      cmake_build "$name" "$source" "${options[@]}" "${sdl_headless[@]}"
      ;;
    fontconfig)
      install -D -m 644 "$source/fontconfig/fontconfig.h" "$prefix/include/fontconfig/fontconfig.h"
      ;;
    *)
      shared_options "$name" || fail "no recipe for $name"
      cmake_build "$name" "$source" "${options[@]}"
      ;;
  esac
}

for arch in "${arches[@]}"; do
  case $arch in
    i686) triple=i686-linux-gnu multiarch=i386-linux-gnu debian=i386 flags="-msse2 -mfpmath=sse" ;;
    arm64) triple=aarch64-linux-gnu multiarch=$triple debian=arm64 flags= ;;
    s390x) triple=s390x-linux-gnu multiarch=$triple debian=s390x flags= ;;
  esac
  prefix=$libs/$arch/install
  objdir=$libs/$arch/obj
  stamps=$prefix/stamps
  sysroot=$libs/$arch/sysroot
  mkdir -p "$prefix" "$stamps" "$objdir"
  say "$arch ($triple)"
  configure=(cmake -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTUMBLERUN_CROSS_ARCH="$arch"
    -DTUMBLERUN_CROSS_DEPS="$prefix" -DTUMBLERUN_CROSS_SYSROOT="$sysroot")
  build_missing_packages
  if [[ ! -f $sysroot.stamp || $(cat "$sysroot.stamp") != "${runtime[*]}" ]]; then
    unpack_binaries "$debian" "$sysroot" "${runtime[@]}"
    [[ -d $sysroot/usr/lib/$multiarch/gconv ]] || fail "no gconv modules in the $arch runtime"
    echo "${runtime[*]}" >"$sysroot.stamp"
  fi
  say "ready: $prefix and $sysroot"
done
