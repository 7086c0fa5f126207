#!/usr/bin/env bash
# Builds the Windows zip: out/TumbleRun-windows-x64.zip, a game folder a player unpacks and starts
# by double-clicking TumbleRun.exe.
#   bash scripts/windows.sh
#   TUMBLERUN_WINDOWS_DEPS=DIR      take the Windows libraries from DIR, built there before by
#                                   scripts/windows-deps.sh, instead of building them here
#   SOURCE_DATE_EPOCH=S             the time of every file in the archive and the zip (default:
#                                   the last commit's), so the same tree gives the same zip
#   JOBS=N                          parallel compile jobs (default: one a core)
# The zip holds TumbleRun.exe (everything linked in: it imports only Windows' own DLLs),
# data/dat.dat (packed by the archive tool as the native build packs it), the Gothic face cut
# down to the characters the game draws, the licences and README.txt.
# The build is the windows preset's, build/windows, which the Windows tests build in full.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
zipfile=$root/out/TumbleRun-windows-x64.zip
ipag=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
ipa_copyright=/usr/share/doc/fonts-ipafont-gothic/copyright

say() { printf 'windows: %s\n' "$*" >&2; }
fail() { printf 'windows: %s\n' "$*" >&2; exit 1; }

deps_option=()
if [[ -n ${TUMBLERUN_WINDOWS_DEPS:-} ]]; then
  bash "$root/scripts/setup.sh" --windows
  deps_option=(-DTUMBLERUN_WINDOWS_DEPS="$TUMBLERUN_WINDOWS_DEPS")
  deps=$TUMBLERUN_WINDOWS_DEPS
else
  bash "$root/scripts/windows-deps.sh"
  deps=$root/build/windows-libs/install
fi
[[ -d $deps/lib ]] || fail "no Windows libraries in $deps (run scripts/windows-deps.sh)"

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
export SOURCE_DATE_EPOCH

# RelWithDebInfo (-O2), as the native build: GCC 12's -O3 reports false -Wrestrict warnings in
# std::string code, and the pixel loops ask for -O3 themselves. The archive tool and the packer
# of the kit's own resources run during the build, so the build makes them for this machine first
# (tools/CMakeLists.txt): data/dat.dat is packed by the same tool, flags and options as natively.
build=$root/build/windows
say "cross-building TumbleRun.exe and packing data/dat"
(cd "$root" && cmake --preset windows "${deps_option[@]}" >/dev/null)
cmake --build "$build" -j"$jobs" --target tumblerun game_archive >/dev/null
exe=$build/game/TumbleRun.exe
[[ -f $exe ]] || fail "the build made no $exe"

# A player gets one .exe and no DLLs: everything it imports must come with Windows itself.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }')
system_dlls='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|msvcrt|imm32|version|winmm|setupapi|cfgmgr32|shlwapi|ws2_32|hid|dinput8|xinput1_4|dxgi|d3d9|d3d11|comdlg32|comctl32|api-ms-win-[a-z0-9-]+)\.dll$'
foreign=$(tr 'A-Z' 'a-z' <<<"$imports" | grep -v -E "$system_dlls" || true)
if [[ -n $foreign ]]; then
  fail "TumbleRun.exe needs DLLs that Windows does not have: $(tr '\n' ' ' <<<"$foreign")"
fi
say "TumbleRun.exe imports only $(tr '\n' ' ' <<<"$imports")"

# The zip's folder, made afresh.
stage=$root/build/windows-zip
rm -rf "$stage"
mkdir -p "$stage/data" "$stage/fonts" "$(dirname "$zipfile")"
cp "$exe" "$stage/TumbleRun.exe"
x86_64-w64-mingw32-strip "$stage/TumbleRun.exe"
cp "$build/data/dat.dat" "$stage/data/dat.dat"

say "cutting the Gothic face down to the game's characters"
[[ -f $ipag && -f $ipa_copyright ]] || fail "IPA Gothic is missing (package fonts-ipafont-gothic)"
/usr/bin/python3 "$root/packaging/windows/make_font.py" "$ipag" "$stage/fonts/tumblerun-gothic.ttf" \
  "$root/game" "$root/field"

# Texts for Notepad: CR LF line ends. The IPA agreement is the one Debian ships with the font
# (Japanese, then English).
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
crlf "$root/packaging/windows/README.txt" "$stage/README.txt"
crlf "$root/packaging/windows/LICENSES.txt" "$stage/LICENSES.txt"
crlf "$root/LICENSE" "$stage/LICENSE.txt"
crlf "$root/packaging/windows/fonts-README.txt" "$stage/fonts/README.txt"
# The same notices as the page's, from the same list; zlib is Debian's libz-mingw-w64-dev here,
# whose copyright file holds its licence.
# shellcheck source=scripts/lib/notices.sh
source "$root/scripts/lib/notices.sh"
notices=$(mktemp -d)
trap 'rm -rf "$notices"' EXIT
ship_face_licence "$notices/IPA_Font_License_Agreement_v1.0.txt" || fail "no face licence"
crlf "$notices/IPA_Font_License_Agreement_v1.0.txt" "$stage/fonts/IPA_Font_License_Agreement_v1.0.txt"
# The sources sit beside the libraries built from them (scripts/windows-deps.sh: install/, src/).
ship_library_notices "$notices/licenses" "$(dirname "$deps")/src" \
  SDL2 SDL2_mixer SDL2_ttf FreeType libpng || fail "a library's notice is missing"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$notices/licenses/zlib-LICENSE.txt"
mkdir -p "$stage/licenses"
for text in "$notices/licenses/"*; do crlf "$text" "$stage/licenses/$(basename "$text")"; done

# Same files, same times, same order: the same zip.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$zipfile"
if command -v zip >/dev/null; then
  (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -9 -D "$zipfile" -@)
else
  /usr/bin/python3 - "$stage" "$zipfile" <<'PY'
import os, sys, time, zipfile
stage, out = sys.argv[1], sys.argv[2]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
names = sorted(os.path.relpath(os.path.join(d, f), stage).replace(os.sep, "/")
               for d, _, files in os.walk(stage) for f in files)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in names:
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(os.path.join(stage, name), "rb") as f:
            z.writestr(info, f.read())
PY
fi
say "made ${zipfile#"$root"/} ($(stat -c %s "$zipfile") bytes):"
unzip -l "$zipfile" 2>/dev/null | sed 's/^/  /' >&2 || true
