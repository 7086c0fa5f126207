#!/usr/bin/env python3
"""Recordings of one run each, played by the autoplay bot, for the ranking server's load and kill
tests and its benchmark.

    python3 tests/board/recordings.py --autoplay BOT --game TUMBLERUN --source DIR --out FOLDER
        [--count N] [--longest FRAMES] [--jobs J]

Makes N recordings in FOLDER; in recording i the bot stays alive for 1 to FRAMES Playing frames
(default 3000), the lengths spread evenly on a log scale, each with its own clock, so that no two
are the same run. Every recording is checked with `TUMBLERUN --verify`, and its score as the game
prints it must be the bot's own. FOLDER/manifest.json lists them:
    {"plan": {...}, "recordings": [{"file": "0.rpl", "survive": 1, "clock": ..., "score": ...,
     "passes": ...}, ...]}
A folder already holding the same plan made by the same two programs (same bytes) is kept as it
is, so the tests and the benchmark can share one; anything else in it is made again.
"""
import argparse
import concurrent.futures
import fcntl
import hashlib
import json
import math
import os
import re
import subprocess
import sys

FIRST_CLOCK = 1765800000


def FileHash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def Plan(count, longest, first_clock=FIRST_CLOCK):
    """(survive, clock) for each recording: 1 to `longest` frames, log-spaced."""
    plan = []
    for i in range(count):
        survive = 1 if count == 1 else int(math.exp(math.log(longest) * i / (count - 1)) + 0.5)
        plan.append((survive, first_clock + 104729 * i))
    return plan


def MakeOne(autoplay, game, source, folder, index, survive, clock):
    """Plays and verifies one recording; returns its manifest entry, or raises with the reason."""
    name = "%d.rpl" % index
    path = os.path.join(folder, name)
    bot = subprocess.run([autoplay, "--out", path, "--quiet", "--survive", str(survive), "--seed-clock",
                          str(clock), "--runs", "1"], cwd=source, capture_output=True, text=True)
    if bot.returncode != 0:
        raise RuntimeError("recording %s (survive %d): the bot failed:\n%s%s" % (name, survive, bot.stdout, bot.stderr))
    bot_score = re.search(r"^score: (\d+)", bot.stdout, re.M)
    passes = re.search(r"^passes: (\d+)", bot.stdout, re.M)
    check = subprocess.run([game, "--verify", path], cwd=source, capture_output=True, text=True)
    verified = re.search(r": verified: .*the runs scored (\d+);", check.stdout)
    if check.returncode != 0 or not verified:
        raise RuntimeError("recording %s (survive %d, clock %d) does not verify:\n%s%s" %
                           (name, survive, clock, check.stdout, check.stderr))
    if not bot_score or int(bot_score.group(1)) != int(verified.group(1)):
        raise RuntimeError("recording %s: the bot says score %s, --verify says %s" %
                           (name, bot_score and bot_score.group(1), verified.group(1)))
    return {"file": name, "survive": survive, "clock": clock, "score": int(verified.group(1)),
            "passes": int(passes.group(1)) if passes else None}


def Make(autoplay, game, source, folder, count, longest=3000, jobs=4, first_clock=FIRST_CLOCK, log=sys.stderr):
    """Makes (or keeps) the folder's recordings; returns the manifest. Tests run at once that share
    the folder take turns: the first makes it, the others find it made."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return MakeLocked(autoplay, game, source, folder, count, longest, jobs, first_clock, log)


def MakeLocked(autoplay, game, source, folder, count, longest, jobs, first_clock, log):
    plan = {"count": count, "longest": longest, "first_clock": first_clock,
            "autoplay": FileHash(autoplay), "game": FileHash(game)}
    manifest_path = os.path.join(folder, "manifest.json")
    try:
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
        if manifest.get("plan") == plan and all(os.path.isfile(os.path.join(folder, r["file"]))
                                               for r in manifest["recordings"]):
            return manifest
    except (OSError, ValueError, KeyError, TypeError):
        pass
    if os.path.exists(manifest_path):
        os.remove(manifest_path)
    print("recordings: playing %d runs (the bot alive 1 to %d frames) into %s, %d at once" %
          (count, longest, folder, jobs), file=log, flush=True)
    entries = [None] * count
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(MakeOne, autoplay, game, source, folder, i, survive, clock): i
                   for i, (survive, clock) in enumerate(Plan(count, longest, first_clock))}
        for future in concurrent.futures.as_completed(futures):
            entries[futures[future]] = future.result()
    manifest = {"plan": plan, "recordings": entries}
    # Written last, through a rename: a folder with a manifest is a finished one.
    with open(manifest_path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1)
    os.replace(manifest_path + ".tmp", manifest_path)
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--autoplay", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--source", required=True, help="the folder holding data/dat")
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--longest", type=int, default=3000)
    parser.add_argument("--first-clock", type=int, default=FIRST_CLOCK)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    if args.count < 1 or args.longest < 1:
        parser.error("--count and --longest must be at least 1")
    try:
        manifest = Make(os.path.abspath(args.autoplay), os.path.abspath(args.game), args.source, args.out,
                        args.count, args.longest, args.jobs, args.first_clock)
    except RuntimeError as error:
        print("recordings: %s" % error, file=sys.stderr)
        return 1
    scores = [r["score"] for r in manifest["recordings"]]
    print("recordings: %d in %s, all verified, scores %d to %d" % (len(scores), args.out, min(scores), max(scores)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
