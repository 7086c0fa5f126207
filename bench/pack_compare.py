#!/usr/bin/python3
"""The archive tool packing each benchmark corpus, beside the lz4, zstd and gzip programs
compressing the same file, as a user would run them: interleaved rounds (every command once per
round, in the same order), medians of each command's CPU time (user + system, from wait4) and
wall time. Then the tool at its best level on a folder of 16 members, with one job and with one
per core, checking that both archives are the same bytes. With TUMBLERUN_BASE_TOOL set to another
build's tumblerun-archive (an older commit, say), that tool packs in the same rounds too.
    pack_compare.py TOOL CORPORA_FOLDER OUTPUT.json [ROUNDS, default 5]"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

tool, corpora, output = sys.argv[1:4]
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
cores = os.cpu_count() or 1
base = os.environ.get("TUMBLERUN_BASE_TOOL")
tools = [("", tool)] + ([("base ", base)] if base else [])


def run(argv, stdout=None):
    """CPU seconds (user + system), wall seconds and peak resident MiB of one run of argv."""
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=stdout or subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("failed: %s: %s" % (" ".join(argv), process.stderr.read().decode()))
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024


def median_runs(commands):
    """commands: name -> (argv, output path). Returns name -> {cpu, wall, rss, size}."""
    cpu = {name: [] for name in commands}
    wall = {name: [] for name in commands}
    rss = {name: [] for name in commands}
    for _ in range(rounds):
        for name, (argv, _) in commands.items():
            c, w, r = run(argv)
            cpu[name].append(c)
            wall[name].append(w)
            rss[name].append(r)
    return {name: {"cpu": statistics.median(cpu[name]), "wall": statistics.median(wall[name]),
                   "rss": statistics.median(rss[name]), "size": os.path.getsize(path)}
            for name, (_, path) in commands.items()}


scratch = tempfile.mkdtemp(prefix="pack-compare-")
results = {"rounds": rounds, "cores": cores, "corpora": {}}
try:
    for corpus in ("text", "binary"):
        source = os.path.join(corpora, corpus + ".bin")
        folder = os.path.join(scratch, corpus)
        os.makedirs(folder)
        shutil.copy(source, folder)
        out = lambda name: os.path.join(scratch, corpus + "-" + name)  # noqa: E731
        commands = {
            "lz4 -9": (["lz4", "-9", "-f", "-q", source, out("lz4-9")], out("lz4-9")),
            "lz4 -12": (["lz4", "-12", "-f", "-q", source, out("lz4-12")], out("lz4-12")),
            "zstd -19": (["zstd", "-19", "-f", "-q", source, "-o", out("zstd-19")], out("zstd-19")),
            "gzip -9": (["sh", "-c", 'gzip -9 -c "$0" > "$1"', source, out("gzip-9")], out("gzip-9")),
        }
        for prefix, program in tools:
            for level in (6, 9):
                name = prefix + "tumblerun-archive --level %d" % level
                path = out(prefix.strip() + "own-%d.dat" % level)
                commands[name] = ([program, "create", "--quiet", "--jobs", "1", "--level", str(level), path, folder],
                                  path)
        measured = median_runs(commands)
        measured["original"] = os.path.getsize(source)
        results["corpora"][corpus] = measured

    # 16 members: both corpora cut into 512 KiB pieces.
    members = os.path.join(scratch, "members")
    os.makedirs(members)
    for corpus in ("text", "binary"):
        with open(os.path.join(corpora, corpus + ".bin"), "rb") as f:
            data = f.read()
        for k in range(8):
            with open(os.path.join(members, "%s-%d.bin" % (corpus, k)), "wb") as f:
                f.write(data[k << 19:(k + 1) << 19])
    commands = {}
    for prefix, program in tools:
        for jobs in (1, cores):
            path = os.path.join(scratch, "%smembers-%d.dat" % (prefix.strip(), jobs))
            commands[prefix + "--jobs %d" % jobs] = ([program, "create", "--quiet", "--jobs", str(jobs), "--level", "9",
                                                     "--time", "0", path, members], path)
    results["members"] = median_runs(commands)
    with open(commands["--jobs 1"][1], "rb") as a, open(commands["--jobs %d" % cores][1], "rb") as b:
        results["members"]["same bytes"] = a.read() == b.read()
finally:
    shutil.rmtree(scratch)

with open(output, "w") as f:
    json.dump(results, f, indent=1)
