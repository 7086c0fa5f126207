# Debian source packages for the cross builds, through a private apt folder. Sourced by
# scripts/windows-deps.sh, scripts/web-deps.sh and scripts/cross-deps.sh, which set before sourcing:
#   aptdir   the private apt folder (sources list, lists, cache)
#   srcdir   where each package is unpacked, one folder per package name
#   prefix   the install prefix; refusals by the archive are written to $prefix/refused.txt
# and define say and fail. fetch_source NAME leaves the unpacked folder in $source.
# build_missing_packages builds each of $packages whose stamp under $stamps does not say
# "recipe $recipe", with the caller's build_package NAME SOURCE, and writes its timings to
# $prefix/timings.txt ($jobs is only reported there). cmake_build and shared_options are the
# recipe parts the cross builds have in common. unpack_binaries unpacks another processor's
# binary packages (cross-deps.sh: the runtime qemu runs its programs with).

# The Debian mirrors and suites the machine's apt already uses, one "URI SUITE" a line, so what
# the private lists fetch matches what the machine would install.
debian_mirrors() {
  {
    # One-line entries in sources.list and its parts ...
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      if [[ -r $f ]]; then cat "$f"; fi
    done |
      awk '$1 == "deb" { $1 = ""; print }' |
      sed -E 's/^ *(\[[^]]*\] *)?//' |
      awk '$1 ~ /debian/ { print $1, $2 }'
    # ... and deb822 stanzas in .sources files (URIs and Suites may each hold several values).
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -r $f ]] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        {
          uris = ""; suites = ""; types = ""
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs: */, "", uris) }
            if ($i ~ /^Suites:/) { suites = $i; sub(/^Suites: */, "", suites) }
            if ($i ~ /^Types:/) { types = $i }
            if ($i ~ /^Enabled: *no/) { types = "" }
          }
          if (types !~ /deb/) next
          nu = split(uris, u, " "); ns = split(suites, s, " ")
          for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) if (u[a] ~ /debian/) print u[a], s[b]
        }' "$f"
    done
  } | sort -u
}

apt_options=()
apt_ready=0
# A private apt: its own sources list, lists and cache, with a deb-src line for each mirror and
# suite the machine already uses, so the sources match the binaries the machine would install.
prepare_apt() {
  ((apt_ready)) && return
  mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/preferences.d"
  local list=$aptdir/sources.list
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [[ -r $keyring ]] || fail "missing $keyring (package debian-archive-keyring)"
  debian_mirrors | while read -r uri suite; do
    echo "deb-src [signed-by=$keyring] $uri $suite main"
  done >"$list.new"
  [[ -s $list.new ]] || fail "found no Debian mirror in /etc/apt to take sources from"
  mv "$list.new" "$list"
  apt_options=(
    -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=-
    -o Dir::Etc::preferencesparts="$aptdir/preferences.d" -o Dir::Etc::preferences=-
    -o Dir::State::Lists="$aptdir/lists" -o Dir::Cache="$aptdir/cache"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o APT::Sandbox::User=root
  )
  say "apt-get update with the private list ($(wc -l <"$list") deb-src entries)"
  apt-get "${apt_options[@]}" update -qq
  apt_ready=1
}

# Unpacks a source package once (with Debian's patches applied) into the folder named by $source.
fetch_source() {
  local name=$1 folder
  folder=$(find "$srcdir/$name" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n 1 || true)
  if [[ -z $folder ]]; then
    prepare_apt
    rm -rf "${srcdir:?}/$name"
    mkdir -p "$srcdir/$name"
    # Newest version first. The security archive has been seen to list a source package it then
    # answers 404 for (libpng1.6 1.6.39-2+deb12u6); the next version down, from the main archive,
    # is taken then, and the refusal is written to refused.txt so it is not missed.
    local version fetched=
    for version in $(apt-cache "${apt_options[@]}" showsrc "$name" | awk '/^Version:/ { print $2 }' |
      sort -u | sort -rV); do
      say "apt-get source $name=$version"
      if (cd "$srcdir/$name" && apt-get "${apt_options[@]}" source -qq "$name=$version" >&2 2>"$srcdir/$name.err"); then
        fetched=$version
        break
      fi
      cat "$srcdir/$name.err" >&2
      printf '%s\t%s refused by the archive: %s\n' "$(date -u +%FT%TZ)" "$name=$version" \
        "$(grep -m1 '^E:' "$srcdir/$name.err")" >>"$prefix/refused.txt"
      rm -rf "${srcdir:?}/$name" && mkdir -p "$srcdir/$name"
    done
    [[ -n $fetched ]] || fail "apt-get source $name was refused for every version (see $prefix/refused.txt)"
    folder=$(find "$srcdir/$name" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    [[ -n $folder ]] || fail "apt-get source $name unpacked nothing"
  fi
  source=$folder
}

# unpack_binaries ARCH ROOT PACKAGE...: Debian's binary packages of another processor, unpacked
# (not installed) into ROOT, which then serves as that processor's root for qemu's -L. Its own
# apt folder under $aptdir/ARCH, with an empty package status, so the machine's own architecture
# and installed packages are never consulted.
unpack_binaries() {
  local arch=$1 root=$2 dir=$aptdir/$1 keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  shift 2
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/preferences.d" "$dir/debs"
  debian_mirrors | while read -r uri suite; do
    echo "deb [arch=$arch signed-by=$keyring] $uri $suite main"
  done >"$dir/sources.list"
  [[ -s $dir/sources.list ]] || fail "found no Debian mirror in /etc/apt to take $arch packages from"
  : >"$dir/status"
  local options=(
    -o APT::Architecture="$arch" -o APT::Architectures::="$arch" -o Dir::State::status="$dir/status"
    -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=-
    -o Dir::Etc::preferencesparts="$dir/preferences.d" -o Dir::Etc::preferences=-
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o APT::Sandbox::User=root
  )
  say "apt-get update with the private $arch list"
  apt-get "${options[@]}" update -qq
  rm -f "$dir"/debs/*.deb
  (cd "$dir/debs" && apt-get "${options[@]}" download -qq "$@") || fail "apt-get download $* ($arch) failed"
  rm -rf "${root:?}" && mkdir -p "$root"
  local deb
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root" || fail "unpacking $deb failed"
    say "unpacked $(basename "$deb")"
  done
}

build_missing_packages() {
  local timings=$prefix/timings.txt name stamp started fetched finished
  for name in "${packages[@]}"; do
    stamp=$stamps/$name
    if [[ -f $stamp && $(cat "$stamp") == "recipe $recipe" ]]; then
      continue
    fi
    started=$(date +%s)
    fetch_source "$name"
    fetched=$(date +%s)
    say "building $(basename "$source") (-j$jobs)"
    build_package "$name" "$source"
    finished=$(date +%s)
    printf '%s\tsource %ss\tbuild+install %ss\t-j%s\t%s\n' "$(basename "$source")" $((fetched - started)) \
      $((finished - fetched)) "$jobs" "$(date -u +%FT%TZ)" >>"$timings"
    say "$(tail -n 1 "$timings")"
    echo "recipe $recipe" >"$stamp"
  done
}

# cmake_build NAME SOURCE OPTIONS...: a static Release build of a CMake project, installed into
# $prefix, with its logs in $objdir. The caller sets the array `configure`: the cmake command of
# its toolchain with the options that point it at the target and at $prefix.
cmake_build() {
  local name=$1 source=$2
  shift 2
  rm -rf "${objdir:?}/$name"
  "${configure[@]}" -S "$source" -B "$objdir/$name" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$objdir/$name.configure.log" 2>&1 || { tail -n 30 "$objdir/$name.configure.log"; fail "configuring $name failed"; }
  cmake --build "$objdir/$name" -j"$jobs" >"$objdir/$name.build.log" 2>&1 ||
    { tail -n 30 "$objdir/$name.build.log"; fail "building $name failed"; }
  cmake --install "$objdir/$name" >"$objdir/$name.install.log" 2>&1 ||
    { tail -n 30 "$objdir/$name.install.log"; fail "installing $name failed"; }
}

# shared_options NAME: the CMake options both cross builds give the package, in the array
# `options`: static libraries, and nothing the game does not use. False for a package that has
# no shared recipe.
shared_options() {
  case $1 in
    libpng1.6)
      options=(-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF
        -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON)
      ;;
    freetype)
      # PNG glyphs (colour emoji) and the optional compressors are not needed for the game's faces.
      options=(-DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
        -DFT_REQUIRE_ZLIB=ON)
      ;;
    libsdl2) options=(-DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF) ;;
    libsdl2-ttf) options=(-DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_HARFBUZZ=OFF) ;;
    libsdl2-mixer)
      # The game's sounds are WAV: every other codec is off, so nothing else needs to be found.
      options=(-DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_DEPS_SHARED=OFF
        -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF
        -DSDL2MIXER_MP3=OFF -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_WAVE=ON)
      ;;
    *) return 1 ;;
  esac
}
