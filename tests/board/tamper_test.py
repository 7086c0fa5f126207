#!/usr/bin/env python3
"""The tampering table: 100 submissions made from real recordings of the game, each changed the way
someone faking a score would (an event moved, a check changed, a score raised, another version, a
newer format, truncated, garbage, too large, a bad name, a run sent again...), and none of them
ranked. Each has its expected answer: refused at once (status and code) or accepted and then
rejected with its code. The recordings they are made from are ranked first, and stay the only
runs ranked.

    python3 tests/board/tamper_test.py --server BOARD --game TUMBLERUN --autoplay BOT --source DIR
        --fixtures FOLDER [--postgres CONNINFO]
"""
import json
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_support as bs  # noqa: E402
from harness import Expect, Harness  # noqa: E402

BASES = [13, 15, 17, 19, 21]  # bot recordings that play for a few hundred to a thousand frames
KEY_LINE = re.compile(r"^(\d+) ([+-])(Z|LEFT|RIGHT|UP|DOWN|ESC)$")


class Recording:
    """A recording's lines and what the bot's comment says about its run."""

    def __init__(self, text):
        self.text = text
        self.lines = text.split("\n")
        self.first = int(re.search(r"first Playing pass (\d+)", text).group(1))
        self.hit = int(re.search(r"hit at pass (\d+)", text).group(1))

    def Join(self, lines):
        return "\n".join(lines)

    def PlayKeys(self):
        """Indices of the key lines while the run is played."""
        return [i for i, l in enumerate(self.lines)
                if KEY_LINE.match(l) and self.first <= int(l.split()[0]) < self.hit]

    def Indices(self, pattern):
        return [i for i, l in enumerate(self.lines) if re.match(pattern, l)]

    def Moved(self, which, delta):
        """The play key line `which` moved by `delta` passes, the lines kept in pass order."""
        index = self.PlayKeys()[which]
        pass_number, event = self.lines[index].split(" ", 1)
        return Recording(self.Without([index])).InOrder("%d %s" % (int(pass_number) + delta, event))

    def InOrder(self, line):
        """`line` put after every line of its pass or an earlier one."""
        lines = list(self.lines)
        new_pass = int(line.split(" ", 1)[0])
        at = 0
        for i, old in enumerate(lines):
            head = old.split(" ", 1)[0]
            if head.isdigit() and int(head) <= new_pass:
                at = i + 1
        lines.insert(at, line)
        return self.Join(lines)

    def Without(self, indices):
        drop = set(indices)
        return self.Join([l for i, l in enumerate(self.lines) if i not in drop])

    def Replaced(self, index, line):
        lines = list(self.lines)
        lines[index] = line
        return self.Join(lines)

    def Inserted(self, index, new_lines):
        lines = list(self.lines)
        lines[index:index] = new_lines
        return self.Join(lines)


def HexChanged(text, at):
    """The hex digit at `at` changed to another."""
    digit = text[at]
    return text[:at] + ("0" if digit != "0" else "1") + text[at + 1:]


def Cases(recordings):
    """[(label, body: bytes, expected status, expected code)]; 202 cases are then rejected with the code."""
    cases = []
    randomness = random.Random(20270103)

    def Add(label, expected_status, code, replay=None, name="tamper", body=None, **extra):
        if body is None:
            value = {"name": name, "replay": replay}
            value.update(extra)
            body = json.dumps(value).encode()
        cases.append((label, body, expected_status, code))

    bases = [Recording(recordings.Bot(i)[0]) for i in BASES]
    for b, r in enumerate(bases):
        keys = len(r.PlayKeys())
        for delta in (1, -3):
            Add("base %d: play key %d moved by %+d passes" % (b, keys // 2, delta), 202, "differs",
                r.Moved(keys // 2, delta))
        Add("base %d: a play key line left out" % b, 202, "differs", r.Without([r.PlayKeys()[keys // 3]]))
        if b < 4:
            at = r.PlayKeys()[keys // 4]
            p = int(r.lines[at].split()[0])
            Add("base %d: a key press added in play" % b, 202, "differs",
                Recording(r.InOrder("%d +UP" % p)).InOrder("%d -UP" % (p + 2)))
        time_line = r.Indices(r"^\d+ time \d+$")[0]
        p, _, clock = r.lines[time_line].split()
        Add("base %d: the clock a second later" % b, 202, "differs",
            r.Replaced(time_line, "%s time %d" % (p, int(clock) + 1)))
        digests = [i for i in r.Indices(r"^\d+ digest ") if r.first < int(r.lines[i].split()[0]) < r.hit]
        line = r.lines[digests[len(digests) // 2]]
        bytes_at = line.index("digest ") + len("digest ") + 20
        Add("base %d: a byte of a digest changed" % b, 202, "differs",
            r.Replaced(digests[len(digests) // 2], HexChanged(line, bytes_at)))
        line = r.lines[digests[-1]]
        field_at = line.index(" player=") + len(" player=") + 3
        Add("base %d: the player's hash in a digest changed" % b, 202, "differs",
            r.Replaced(digests[-1], HexChanged(line, field_at)))
        score_line = r.Indices(r"^\d+ score \d+$")[-1]
        p, _, score = r.lines[score_line].split()
        Add("base %d: the score raised by 1" % b, 202, "differs", r.Replaced(score_line, "%s score %d" % (p, int(score) + 1)))
        ranking_line = r.Indices(r"^\d+ ranking ")[-1]
        raised = r.lines[ranking_line].split()
        raised[2] = str(int(score) * 10)
        tampered = Recording(r.Replaced(score_line, "%s score %d" % (p, int(score) * 10)))
        Add("base %d: the score and the final ranking ten times as high" % b, 202, "differs",
            tampered.Replaced(ranking_line, " ".join(raised)))
        if b < 3:
            Add("base %d: the score line left out" % b, 202, "differs", r.Without([score_line]))
        if b < 2:
            Add("base %d: the score line 30 passes earlier" % b, 202, "differs",
                Recording(r.Without([score_line])).InOrder("%d score %s" % (int(p) - 30, score)))
        if b < 3:
            Add("base %d: a claimed score on a changed run" % b, 202, "differs", r.Moved(keys // 2, 2), score=999999)
        if b < 2:
            Add("base %d: a claimed score on the same run" % b, 202, "duplicate", r.text, name="claims", score=999999)

        header = r.lines[0]
        if b == 0:
            for version in ("0.0.9", "9.9.9", "0.1.0-rc1", "0.1"):
                Add("another version of the game: %s" % version, 400, "other-version",
                    r.Replaced(0, "tumblerun-replay 2 tumblerun " + version))
            for format_version in ("3", "99", "1000000"):
                Add("a newer format: %s" % format_version, 400, "newer-format",
                    r.Replaced(0, header.replace("tumblerun-replay 2", "tumblerun-replay " + format_version)))
            checks = r.Indices(r"^\d+ (digest|score|ranking|end|loaded) ")
            Add("every check line left out", 400, "nothing-to-check", r.Without(checks))
            # The score, the ranking and the end still checked: the first pass without its digest differs.
            Add("the digests left out", 202, "differs", r.Without(r.Indices(r"^\d+ digest ")))
            longer = bases[-1]
            digests = longer.Indices(r"^\d+ digest ")
            for k in (2, len(digests) // 3, len(digests) // 2, len(digests) - 3):
                Add("cut after the digest at pass %s" % longer.lines[digests[k]].split()[0], 202, "unfinished",
                    longer.Join(longer.lines[:digests[k] + 1]) + "\n")
            for label, pattern, keep in (("a digest line", r"^\d+ digest ", 40), ("a key line", KEY_LINE.pattern, 5),
                                         ("the score line", r"^\d+ score ", 6), ("the ranking line", r"^\d+ ranking ", 12)):
                index = r.Indices(pattern)[len(r.Indices(pattern)) // 2]
                Add("cut in the middle of %s" % label, 400, "not-a-recording", r.Join(r.lines[:index] + [r.lines[index][:keep]]))
            garbage = "".join(randomness.choice("abcdefghijklmnopqrstuvwxyz0123456789 +-\n") for _ in range(3000))
            Add("garbage text", 400, "not-a-recording", garbage)
            Add("garbage characters", 400, "not-a-recording",
                "".join(chr(randomness.randrange(1, 0x3000)) for _ in range(3000)))
            Add("an empty replay", 400, "not-a-recording", "")
            Add("NUL bytes", 400, "not-a-recording", "\u0000" * 500)
            Add("a JSON document", 400, "not-a-recording", json.dumps({"score": 99999, "name": "me"}))
            Add("good lines and one of garbage", 400, "not-a-recording", r.Inserted(5, ["130 +JUMP"]))
            padding = "# " + "x" * 4000 + "\n"
            Add("a body over 2 MiB", 413, "too-large", r.text + padding * (((2 << 20) // len(padding)) + 1))
            Add("a body of 8 MiB", 413, "too-large", body=b'{"name": "big", "replay": "' + b"#" * (8 << 20) + b'"}')
            Add("a line of 5000 characters", 400, "not-a-recording", r.Inserted(3, ["# " + "x" * 5000]))
            end_line = r.Indices(r"^\d+ end ")[-1]
            for passes in (200000, 4000000000):
                Add("an end %d passes on" % passes, 400, "too-long",
                    r.Replaced(end_line, "%d end frames" % passes))
            changed = r.Moved(keys // 2, 1)
            for label, name in (("empty", ""), ("spaces", "    "), ("25 code points", "x" * 25),
                                ("a newline", "line\nbreak"), ("NUL", "a\u0000"), ("an escape sequence", "\u001b[2J"),
                                ("DEL", "\u007f"), ("a C1 control", "\u009b31m")):
                Add("a name: %s" % label, 400, "bad-name", changed, name=name)
            Add("a name of invalid UTF-8", 400, "bad-request",
                body=b'{"name": "\xc3\x28", "replay": ' + json.dumps(changed).encode() + b"}")
            Add("no name", 400, "bad-request", body=json.dumps({"replay": changed}).encode())
            Add("the replay as a list of lines", 400, "bad-request",
                body=json.dumps({"name": "x", "replay": changed.split("\n")}).encode())
            Add("not JSON", 400, "bad-request", body=changed.encode())
        if b == 1:
            Add("the same recording again", 202, "duplicate", r.text)
            Add("the same recording under another name", 202, "duplicate", r.text, name="someone else")
            Add("the same recording with CR LF line ends", 202, "duplicate", r.text.replace("\n", "\r\n"))
            codes = {"ESC": "1", "Z": "44", "UP": "200", "LEFT": "203", "RIGHT": "205", "DOWN": "208"}
            Add("the same recording with key codes for names", 202, "duplicate",
                re.sub(r"^(\d+ [+-])(ESC|Z|UP|LEFT|RIGHT|DOWN)$", lambda m: m.group(1) + codes[m.group(2)], r.text,
                       flags=re.M))
            Add("the same recording with comments and blank lines", 202, "duplicate",
                r.Inserted(4, ["", "# a best run", "", "#"]))
    Add("the same run recorded again with another ending", 202, "duplicate", recordings.other_tail)
    return cases


def TestTamperingTable(t):
    rec = t.recordings
    server = t.Start(["--workers", "4", "--rate", "0"])
    client = bs.Client(server.port)
    originals = []
    for i in BASES + [rec.other_tail_of]:
        status, value = client.Json("POST", "/api/runs", {"name": "original %d" % i, "replay": rec.Bot(i)[0]})
        Expect("original %d" % i, 202, status)
        originals.append((value["id"], rec.Bot(i)[1]))
    deadline = bs.Deadline(120)
    for run_id, score in originals:
        run = bs.WaitForVerdict(client, run_id, deadline)
        Expect("original run %d" % run_id, ("ranked", score), (run["status"], run["score"]))

    cases = Cases(rec)
    bs.Say("  %d tampered submissions" % len(cases))
    accepted, wrong = [], []
    for label, body, expected_status, code in cases:
        status, headers, data = client.Request("POST", "/api/runs", body, {"Content-Type": "application/json"})
        try:
            value = json.loads(data)
        except ValueError:
            value = data[:100]
        if status == 202 and expected_status == 202:
            accepted.append((label, value["id"], code))
        elif (status, value.get("code") if isinstance(value, dict) else None) != (expected_status, code):
            wrong.append("%s: expected %d %s, got %d %r" % (label, expected_status, code, status, value))
    deadline = bs.Deadline(300)
    for label, run_id, code in accepted:
        run = bs.WaitForVerdict(client, run_id, deadline)
        if (run["status"], run["code"]) != ("rejected", code):
            wrong.append("%s: expected rejected %s, got %s %s (%s)" % (label, code, run["status"], run["code"],
                                                                      run["reason"]))
    ranked = bs.RankingPages(client)
    Expect("the runs ranked", sorted(run_id for run_id, _ in originals), sorted(r["id"] for r in ranked))
    if wrong:
        raise bs.TestFailure("%d of %d tampered submissions were answered otherwise than expected:\n  %s" %
                             (len(wrong), len(cases), "\n  ".join(wrong)))
    bs.Say("  0 of %d ranked: %d refused at once, %d rejected after their check" %
           (len(cases), len(cases) - len(accepted), len(accepted)))


if __name__ == "__main__":
    sys.exit(Harness(__doc__.split("\n\n")[0]).Run([("the tampering table", TestTamperingTable)]))
