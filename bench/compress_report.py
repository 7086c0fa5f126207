#!/usr/bin/python3
"""Turns compress.json and pack.json (bench/compress.sh) into the compression tables of
docs/performance.md, written to compress.md beside them and printed."""
import json
import os
import sys

results = sys.argv[1]
with open(os.path.join(results, "compress.json")) as f:
    codec = json.load(f)
# Medians of the repetitions, by name without the iteration count.
medians = {b["run_name"].split("/iterations")[0]: b for b in codec["benchmarks"]
           if b.get("aggregate_name") == "median"}
corpora = [c for c in ("game", "text", "binary") if "compress/%s/lz4hc-12" % c in medians]

lines = ["### Compression in one process (median of %d interleaved rounds, thread CPU time)" %
         codec["benchmarks"][0].get("repetitions", 0), "",
         "Compressed size / original, MB/s of input, and the time as a multiple of LZ4-HC -12's and "
         "LZ4-HC -9's on the same corpus.", "",
         "| compressor | " + " | ".join(corpora) + " |", "|---|" + "---|" * len(corpora)]
names = ["own-%d" % level for level in range(1, 10)] + ["lz4hc-9", "lz4hc-12", "zstd-19", "zlib-9"]
for name in names:
    cells = []
    for c in corpora:
        b = medians.get("compress/%s/%s" % (c, name))
        if not b:
            cells.append("-")
            continue
        hc12, hc9 = medians["compress/%s/lz4hc-12" % c], medians["compress/%s/lz4hc-9" % c]
        cells.append("%.4f at %.1f (%.2f × / %.2f ×)" % (b["ratio"], b["bytes_per_second"] / 1e6,
                                                       b["cpu_time"] / hc12["cpu_time"], b["cpu_time"] / hc9["cpu_time"]))
    lines.append("| %s | %s |" % (name, " | ".join(cells)))

pack_path = os.path.join(results, "pack.json")
if os.path.exists(pack_path):
    with open(pack_path) as f:
        pack = json.load(f)
    lines += ["", "### The archive tool against the compression programs (median of %d interleaved rounds, "
              "CPU time of the process)" % pack["rounds"], "",
              "Size / original, CPU seconds, and the time as a multiple of `lz4 -12`'s and `lz4 -9`'s.", "",
              "| command | " + " | ".join(pack["corpora"]) + " |", "|---|" + "---|" * len(pack["corpora"])]
    commands = [k for k in next(iter(pack["corpora"].values())) if k != "original"]
    for name in commands:
        cells = []
        for corpus, measured in pack["corpora"].items():
            m = measured[name]
            cells.append("%.4f, %.2f s (%.2f × / %.2f ×)" % (m["size"] / measured["original"], m["cpu"],
                                                            m["cpu"] / measured["lz4 -12"]["cpu"],
                                                            m["cpu"] / measured["lz4 -9"]["cpu"]))
        lines.append("| `%s` | %s |" % (name, " | ".join(cells)))
    members = pack["members"]
    jobs = [k for k in members if k.startswith("--jobs")]
    lines += ["", "16 members of 512 KiB (both corpora cut up), `--level 9`: " +
              ", ".join("`%s` %.2f s wall (%.2f s CPU)" % (k, members[k]["wall"], members[k]["cpu"]) for k in jobs) +
              "; the same bytes: %s." % ("yes" if members["same bytes"] else "NO")]

with open(os.path.join(results, "compress.md"), "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))
