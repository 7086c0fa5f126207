# Debian source packages for the cross builds, through a private apt folder. Sourced by
# scripts/windows-deps.sh and scripts/web-deps.sh, which set before sourcing:
#   aptdir   the private apt folder (sources list, lists, cache)
#   srcdir   where each package is unpacked, one folder per package name
#   prefix   the install prefix; refusals by the archive are written to $prefix/refused.txt
# and define say and fail. fetch_source NAME leaves the unpacked folder in $source.
# build_missing_packages builds each of $packages whose stamp under $stamps does not say
# "recipe $recipe", with the caller's build_package NAME SOURCE, and writes its timings to
# $prefix/timings.txt ($jobs is only reported there).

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
  } | sort -u | while read -r uri suite; do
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
