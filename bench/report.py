#!/usr/bin/python3
"""Turns the results of bench/run.sh into the tables of docs/performance.md (results.md) and the
plot of decode throughput per codec and corpus (decode.png), beside the results."""
import json
import os
import re
import sys

results = sys.argv[1]


def load(name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


codec = load("codec.json")
runs = {re.sub(r"(/iterations:\d+)?(/process_time)?$", "", b["name"]): b for b in codec["benchmarks"] if b.get("run_type", "iteration") == "iteration"}


def speed(name):
    b = runs.get(name)
    return b["bytes_per_second"] / 1e6 if b and "bytes_per_second" in b else float("nan")


lines = ["Machine: " + codec["context"].get("host_name", "?") + ", " + str(codec["context"].get("num_cpus")) +
         " CPUs at " + str(codec["context"].get("mhz_per_cpu")) + " MHz; " + codec["context"].get("date", ""), ""]
corpora = [c for c in ("game", "text", "binary") if "decode/%s/memcpy" % c in runs]
decoders = ["own-best", "own-best-scalar", "lz4", "lz4hc-12", "zstd-19", "zlib-9", "memchr", "memcpy"]
lines.append("### Decoding (MB/s of output; ratio to LZ4 decoding the LZ4 stream of the same data)")
lines.append("")
lines.append("| decoder | " + " | ".join(corpora) + " |")
lines.append("|---|" + "---|" * len(corpora))
for d in decoders:
    cells = []
    for c in corpora:
        s, base = speed("decode/%s/%s" % (c, d)), speed("decode/%s/lz4" % c)
        cells.append("%.0f (%.2f ×)" % (s, s / base))
    lines.append("| %s | %s |" % (d, " | ".join(cells)))
lines.append("")
# Compression: the tables bench/compress.sh wrote.
compress_md = os.path.join(results, "compress.md")
if os.path.exists(compress_md):
    with open(compress_md) as f:
        lines += f.read().splitlines() + [""]
lines.append("### ScrambleBytes (MB/s; ratio to memcpy of the same size)")
lines.append("")
lines.append("| size | vector | 32-bit words | memcpy |")
lines.append("|---|---|---|---|")
for size in (64 << 10, 256 << 10, 1 << 20, 4 << 20):
    v, w, m = (speed("scramble/%s/%d" % (k, size)) for k in ("vector", "words", "memcpy"))
    lines.append("| %d KiB | %.0f (%.2f ×) | %.0f (%.2f ×) | %.0f |" % (size >> 10, v, v / m, w, w / m, m))
lines.append("")
warm = speed("archive/read-13-resources-warm")
lz4game = speed("decode/game/lz4")
lines.append("### Game")
lines.append("")
lines.append("| figure | value |")
lines.append("|---|---|")
# Measured on the process's CPU clock, so the I/O worker's time counts; the wall time is beside it.
lines.append("| open data/dat.dat and read all 13 resources, warm | %.0f MB/s (%.2f × LZ4 decoding them), %.0f µs CPU, %.0f µs wall |" %
             (warm, warm / lz4game, runs["archive/read-13-resources-warm"]["cpu_time"],
              runs["archive/read-13-resources-warm"]["real_time"]))
frames = load("frames.json")
if frames:
    short, long = (r["mean"] for r in frames["results"])
    lines.append("| headless frame at level 4 (passes 3063 to 3715, difference of two runs) | %.3f ms |" %
                 ((long - short) / 653 * 1000))
for name, label in (("startup-headless.json", "start-up to the first title frame and exit, headless"),
                    ("startup-xvfb.json", "start-up to the first title frame and exit, window under Xvfb")):
    data = load(name)
    if data and data["results"]:
        r = data["results"][0]
        lines.append("| %s | %.1f ms (median %.1f, min %.1f) |" % (label, r["mean"] * 1000, r["median"] * 1000,
                                                                   r["min"] * 1000))
memory = os.path.join(results, "memory.txt")
if os.path.exists(memory):
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(memory).read())
    if m:
        lines.append("| peak resident memory, headless run to pass 3715 | %.1f MiB |" % (int(m.group(1)) / 1024))
with open(os.path.join(results, "results.md"), "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

fig, ax = plt.subplots(figsize=(9, 4.5), dpi=100)
width = 0.8 / len(decoders)
for k, d in enumerate(decoders):
    ax.bar([i + k * width for i in range(len(corpora))], [speed("decode/%s/%s" % (c, d)) for c in corpora],
           width, label=d)
ax.set_xticks([i + 0.4 - width / 2 for i in range(len(corpora))])
ax.set_xticklabels(corpora)
ax.set_ylabel("MB/s of output")
ax.set_yscale("log")
ax.set_title("Decode throughput per codec and corpus")
ax.legend(fontsize=8, ncol=4)
fig.tight_layout()
fig.savefig(os.path.join(results, "decode.png"))
