# The licence texts the page and the Windows zip ship, from one place. Sourced by scripts/web.sh
# and scripts/windows.sh; each function fails, naming what is missing, rather than ship less.
#   ship_face_licence FILE                    the IPA Font License Agreement v1.0 as Debian's
#                                             fonts-ipafont-gothic ships it (Japanese, then English)
#   ship_library_notices FOLDER SRCDIR LIB... each library's licence text, from the Debian source
#                                             packages unpacked in SRCDIR (one folder per package,
#                                             as scripts/lib/debian-sources.sh leaves them), as
#                                             FOLDER/LIB-LICENSE.txt
# The libraries, their archives and their texts: packaging/notices/libraries.txt.

notices_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
notices_list=$notices_root/packaging/notices/libraries.txt

ship_face_licence() {
  local out=$1 copyright=/usr/share/doc/fonts-ipafont-gothic/copyright
  [[ -f $copyright ]] || { echo "notices: $copyright is missing (package fonts-ipafont-gothic)" >&2; return 1; }
  # The second "License: IPA-1" paragraph holds the agreement's text; the first only names it.
  # Debian's copyright format indents each line by one space and writes empty lines as " .".
  awk '/^License: IPA-1$/ { if (++seen == 2) { on = 1; next } } on && /^[^ ]/ { exit } on' "$copyright" |
    sed -e 's/^ //' -e 's/^\.$//' >"$out"
  grep -q 'IPA Font License Agreement v1.0' "$out" ||
    { echo "notices: no IPA Font License text in $copyright" >&2; return 1; }
}

ship_library_notices() {
  local folder=$1 srcdir=$2 library line name archive package text source
  shift 2
  mkdir -p "$folder"
  for library in "$@"; do
    line=$(awk -v name="$library" '$1 == name' "$notices_list")
    [[ -n $line ]] || { echo "notices: $library has no line in $notices_list" >&2; return 1; }
    read -r name archive package text <<<"$line"
    source=$(find "$srcdir/$package" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n 1)
    [[ -n $source && -s $source/$text ]] ||
      { echo "notices: no licence text of $library ($srcdir/$package/*/$text)" >&2; return 1; }
    cp "$source/$text" "$folder/$name-LICENSE.txt"
  done
}
