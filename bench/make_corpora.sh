#!/bin/bash
# Builds the two benchmark corpora from files every Debian 12 machine has (nothing is committed):
#   text.bin    the licence texts, the packages' copyright files and the C headers, in name
#               order, cut at 4 MiB
#   binary.bin  the shared libraries of /usr/lib/x86_64-linux-gnu (ELF code and data), in name
#               order, cut at 4 MiB
#   bench/make_corpora.sh OUTPUT_FOLDER
set -eu  # no pipefail: head closes the pipe on purpose
out="${1:?usage: make_corpora.sh OUTPUT_FOLDER}"
limit=$((4 << 20))
mkdir -p "$out"
export LC_ALL=C
{ find /usr/share/common-licenses /usr/share/doc -type f \( -name 'copyright' -o -path '*/common-licenses/*' \) | sort
  find /usr/include -maxdepth 2 -type f -name '*.h' | sort; } |
  xargs cat 2>/dev/null | head -c "$limit" > "$out/text.bin"
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' | sort |
  xargs cat 2>/dev/null | head -c "$limit" > "$out/binary.bin"
ls -l "$out"/text.bin "$out"/binary.bin
