#!/usr/bin/python3
"""Turns the output of bench/decode_bench (decode.tsv) into the decoding and reading tables of
docs/performance.md: MB/s of output (median over the rounds) and, in brackets, the median over
the rounds of the ratio to the reference measured in the same round."""
import sys

rows = {}
for line in open(sys.argv[1]):
    if line.startswith("#"):
        continue
    if not line.strip():
        continue
    name, speed, ratio, reference, size, faults = line.rstrip("\n").split("\t")
    rows[name] = (float(speed), float(ratio), reference, float(size), float(faults))

corpora = [c for c in ("game", "text", "binary") if c + "/lz4-default" in rows]
decoders = [("own-6", "LzDecode, default level (6)"), ("own-6-sse2", "  SSE2 scan"), ("own-6-memchr", "  memchr scan"),
            ("own-6-avx2", "  AVX2 scan"), ("own-6-scalar", "  LzDecodeScalar"),
            ("lz4-default", "LZ4, default level"), ("zstd-3", "zstd -3"), ("zlib-6", "zlib -6"),
            ("own-9", "LzDecode, best level (9)"), ("own-9-sse2", "  SSE2 scan"), ("own-9-memchr", "  memchr scan"),
            ("own-9-avx2", "  AVX2 scan"), ("own-9-scalar", "  LzDecodeScalar"),
            ("lz4hc-12", "LZ4-HC -12 (LZ4's best)"), ("zstd-19", "zstd -19"), ("zlib-9", "zlib -9"),
            ("memcpy", "memcpy")]
print("| decoder | " + " | ".join(corpora) + " |")
print("|---|" + "---|" * len(corpora))
for key, label in decoders:
    cells = []
    for c in corpora:
        row = rows.get(c + "/" + key)
        if not row:
            cells.append("-")
        elif not row[2]:
            cells.append("%.0f (1 ×; size %.3f)" % (row[0], row[3]))
        elif key == "memcpy":
            cells.append("%.0f (%.2f ×)" % (row[0], row[1]))
        else:
            cells.append("%.0f (%.2f ×; size %.3f)" % (row[0], row[1], row[3]))
    print("| %s | %s |" % (label.replace("  ", "&nbsp;&nbsp;"), " | ".join(cells)))
reads = [k for k in rows if k.startswith("read/")]
if reads:
    print()
    print("| read | MB/s | ratio | to | page faults per read |")
    print("|---|---|---|---|---|")
    for k in reads:
        speed, ratio, reference, _, faults = rows[k]
        print("| %s | %.0f | %s | %s | %.0f |" % (k, speed, "%.3f" % ratio if reference else "", reference, faults))
