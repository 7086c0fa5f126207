#!/usr/bin/env bash
# Installs what building, playing and testing TumbleRun need, from Debian 12's packages.
# Safe to run again: it installs only what is missing. Run as root (or with sudo available).
#   --windows   instead, what the Windows cross build needs (scripts/windows-deps.sh calls this)
#   --web       instead, what the browser build and its tests need (scripts/web-deps.sh calls this)
#   --cross     instead, what the i686, arm64 and s390x builds need (scripts/cross-deps.sh calls this)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsdl2-dev libsdl2-mixer-dev libsdl2-ttf-dev libpng-dev zlib1g-dev libfontconfig-dev
  fonts-ipafont-gothic
  libgtest-dev libgmock-dev libbenchmark-dev
  liblz4-dev libzstd-dev lz4 zstd hyperfine python3-matplotlib libphysfs-dev
  clang libclang-rt-14-dev llvm
  xvfb xauth x11-utils imagemagick matchbox-window-manager xdotool
  desktop-file-utils appstream
  python3
  # The ranking server (board/): its HTTP library, JSON, libcrypto for the run key, SQLite, and
  # libpq for a shared PostgreSQL; the PostgreSQL server itself only runs in the board's tests.
  libcpp-httplib-dev nlohmann-json3-dev libssl-dev libsqlite3-dev libpq-dev postgresql-15
)
if [[ "${1:-}" == --windows ]]; then
  # The -posix compilers for std::thread; wine64 runs the cross-built programs and wine gives it the
  # plain `wine` command; dpkg-dev unpacks the source packages the libraries are built from;
  # python3-fonttools cuts the font shipped in the Windows zip down to the game's characters;
  # the build machine's compiler builds the archive tools the build runs; GoogleTest's sources
  # build the cross-built tests; Xvfb and ImageMagick let the tests look at the window.
  packages=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine64 wine
    build-essential cmake ninja-build make dpkg-dev debian-archive-keyring
    python3 python3-fonttools fonts-ipafont-gothic zip unzip
    libgtest-dev xvfb xauth imagemagick xdotool
  )
fi
if [[ "${1:-}" == --web ]]; then
  # Emscripten compiles offline (its ports download, so the libraries come from Debian's sources);
  # fonttools cuts the face down to the game's glyphs; chromium runs the page's tests headless, npm
  # installs the small driver that talks to it.
  packages=(
    emscripten python3-fonttools fonts-ipafont-gothic build-essential
    chromium
    cmake ninja-build make pkg-config dpkg-dev debian-archive-keyring python3
  )
  # Some machines have a newer Node.js whose package carries npm itself; Debian's npm would fight it.
  command -v npm >/dev/null || packages+=(npm)
fi

if [[ "${1:-}" == --cross ]]; then
  # Debian's cross compilers (with their libc, libstdc++ and kernel headers); qemu-user runs what
  # they build; dpkg-dev and the archive keyring fetch and unpack the libraries' source packages
  # and the targets' runtime packages; the build machine's compiler builds the archive tools the
  # build runs; GoogleTest's sources build the cross-built tests; the face is found by path.
  packages=(
    g++-i686-linux-gnu g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user-static
    build-essential cmake ninja-build make pkg-config dpkg-dev debian-archive-keyring
    libgtest-dev fonts-ipafont-gothic python3 imagemagick
  )
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Debian's postgresql package creates and starts a cluster of its own on port 5432. The tests start
# a private one in a temp folder instead, so no server the user did not ask for starts: tell
# postgresql-common to create none, before the package is first installed (never on a machine
# where it already is: its clusters are the user's business).
if [[ " ${missing[*]} " == *" postgresql-15 "* ]]; then
  "${sudo[@]}" mkdir -p /etc/postgresql-common/createcluster.d
  echo "create_main_cluster = false" | "${sudo[@]}" tee /etc/postgresql-common/createcluster.d/tumblerun-no-main-cluster.conf >/dev/null
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
