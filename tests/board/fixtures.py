"""The recordings the ranking server's API and tampering tests play, all made by the game itself
and kept in one folder between runs (remade when the game or the bot changes):

  bot/           bot runs of 1 to 3000 frames (tests/board/recordings.py), every one verified
  ties/          two bot runs of different clocks that score the same (for the ranking's order)
  other-tail/    a bot run recorded again with a different ending after its score: the same run
  idle.rpl       300,000 passes on the title, no run: a long check (five minutes, paced)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_support as bs  # noqa: E402
import recordings  # noqa: E402

IDLE_PASSES = 300000
TIE_CLOCK = 1766500000


def Read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def Verify(game, source, path):
    """The score `tumblerun --verify` prints for a recording that verifies; fails otherwise."""
    check = subprocess.run([game, "--verify", path], cwd=source, capture_output=True, text=True)
    verified = re.search(r": verified: .*the runs scored (\d+);", check.stdout)
    if check.returncode != 0 or not verified:
        raise bs.TestFailure("%s does not verify:\n%s%s" % (path, check.stdout, check.stderr))
    return int(verified.group(1))


def GameHome(source):
    """A fresh game folder: the source's pictures and sounds, an empty ranking of its own."""
    home = tempfile.mkdtemp(prefix="board-home-")
    os.mkdir(os.path.join(home, "data"))
    os.symlink(os.path.join(os.path.abspath(source), "data", "dat"), os.path.join(home, "data", "dat"))
    return home


class Fixtures:
    def __init__(self, game, autoplay, source, folder):
        game, autoplay, source, folder = (os.path.abspath(p) for p in (game, autoplay, source, folder))
        self.game, self.autoplay, self.source, self.folder = game, autoplay, source, folder
        os.makedirs(folder, exist_ok=True)
        self.bot = recordings.Make(autoplay, game, source, os.path.join(folder, "bot"), count=24, longest=3000)
        self.bot_texts = [Read(os.path.join(folder, "bot", r["file"])) for r in self.bot["recordings"]]
        stamp = {"game": recordings.FileHash(game), "autoplay": recordings.FileHash(autoplay), "idle": IDLE_PASSES,
                 "tie": TIE_CLOCK}
        stamp_path = os.path.join(folder, "stamp.json")
        try:
            with open(stamp_path) as f:
                kept = json.load(f) == stamp
        except (OSError, ValueError):
            kept = False
        if not kept:
            for name in ("ties", "other-tail", "idle.rpl", "extra.json"):
                path = os.path.join(folder, name)
                shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else (
                    os.path.exists(path) and os.remove(path))
            extra = self.MakeExtra()
            with open(os.path.join(folder, "extra.json"), "w") as f:
                json.dump(extra, f)
            with open(stamp_path, "w") as f:
                json.dump(stamp, f)
        with open(os.path.join(folder, "extra.json")) as f:
            extra = json.load(f)
        self.tie_texts = [Read(os.path.join(folder, "ties", n)) for n in ("a.rpl", "b.rpl")]
        self.tie_score = extra["tie_score"]
        self.other_tail = Read(os.path.join(folder, "other-tail", "tail.rpl"))
        self.other_tail_of = extra["other_tail_of"]
        self.idle = Read(os.path.join(folder, "idle.rpl"))

    def Bot(self, i):
        """(text, score, passes) of bot recording i."""
        entry = self.bot["recordings"][i]
        return self.bot_texts[i], entry["score"], entry["passes"]

    def MakeExtra(self):
        print("fixtures: making the tie pair, the re-recorded ending and the idle recording in %s" % self.folder,
              flush=True)
        extra = {}
        # Ties: runs of the bot that lets go at once die within a hundred frames or so, so among a few
        # dozen clocks two score the same.
        ties = os.path.join(self.folder, "ties")
        os.makedirs(ties)
        seen = {}
        for k in range(80):
            path = os.path.join(ties, "try.rpl")
            subprocess.run([self.autoplay, "--out", path, "--quiet", "--survive", "1", "--seed-clock",
                            str(TIE_CLOCK + 7 * k), "--runs", "1"], cwd=self.source, check=True, capture_output=True)
            score = Verify(self.game, self.source, path)
            if score in seen:
                os.replace(seen[score], os.path.join(ties, "a.rpl"))
                os.replace(path, os.path.join(ties, "b.rpl"))
                extra["tie_score"] = score
                break
            seen[score] = os.path.join(ties, "%d.rpl" % k)
            os.replace(path, seen[score])
        else:
            raise bs.TestFailure("no two of 80 bot runs scored the same")
        # The same run with another ending: bot recording 10 replayed with its key on the ranking
        # screen (after the score) moved, and recorded again by the game.
        index = 10
        text, score, _ = self.Bot(index)
        lines = text.splitlines()
        score_pass = max(int(l.split()[0]) for l in lines if re.match(r"^\d+ score ", l))
        end_pass = max(int(l.split()[0]) for l in lines if re.match(r"^\d+ end ", l))
        replay = []
        for line in lines:
            fields = line.split()
            if len(fields) >= 2 and fields[0].isdigit() and int(fields[0]) > score_pass and fields[1] in ("+Z", "-Z"):
                fields[0] = str(int(fields[0]) + 9)
                line = " ".join(fields)
            replay.append(line)
        tail = os.path.join(self.folder, "other-tail")
        os.makedirs(tail)
        with open(os.path.join(tail, "input.rpl"), "w") as f:
            f.write("\n".join(replay) + "\n")
        home = GameHome(self.source)
        try:
            subprocess.run([self.game, "--headless", "--frames", str(end_pass - 1 + 20), "--replay",
                            os.path.join(tail, "input.rpl"), "--record", os.path.join(tail, "tail.rpl")], cwd=home,
                           check=True, capture_output=True)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        if Verify(self.game, self.source, os.path.join(tail, "tail.rpl")) != score:
            raise bs.TestFailure("the re-recorded run does not score what bot recording %d did" % index)
        extra["other_tail_of"] = index
        # A long check: the title for IDLE_PASSES passes.
        home = GameHome(self.source)
        try:
            subprocess.run([self.game, "--headless", "--frames", str(IDLE_PASSES), "--record",
                            os.path.join(self.folder, "idle.rpl")], cwd=home, check=True, capture_output=True)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        return extra
