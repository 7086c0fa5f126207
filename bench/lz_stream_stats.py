#!/usr/bin/python3
"""What a decoder meets in one CompressedBlock (archive/archive_decode.h): literal runs and their
lengths, matches, their lengths and how far back they reach.
    bench/lz_stream_stats.py BLOCK    (blocks from decode_bench with TUMBLERUN_BENCH_DUMP set)"""
import sys

block = open(sys.argv[1], "rb").read()
escape, i, end = block[8], 9, len(block)
literals = runs = matches = matched = 0
in_run = False
edges = [16, 32, 4096, 65536, 262144, 1 << 20, 1 << 30]
reach = dict.fromkeys(edges, 0)
while i < end:
    c = block[i]
    if c != escape:
        literals += 1
        runs += not in_run
        in_run = True
        i += 1
        continue
    in_run = False
    c = block[i + 1]
    i += 2
    if c == escape:
        literals += 1
        continue
    code = c - 1 if c > escape else c
    length = code >> 3
    if code & 4:
        length |= block[i] << 5
        i += 1
    width = (code & 3) + 1
    distance = int.from_bytes(block[i:i + width], "little") + 1
    i += width
    matches += 1
    matched += length + 4
    reach[next(e for e in edges if distance <= e)] += 1
print("literal bytes %d in %d runs (%.1f bytes a run); %d matches of %.1f bytes on average" %
      (literals, runs, literals / max(runs, 1), matches, matched / max(matches, 1)))
low = 0
for e in edges:
    print("  distance %8d to %10d: %5.1f %%" % (low + 1, e, 100.0 * reach[e] / max(matches, 1)))
    low = e
