#!/usr/bin/env python3
"""The ranking server's API against one database (SQLite, or PostgreSQL with --postgres), with runs
the game recorded itself:

    python3 tests/board/api_test.py --server BOARD --game TUMBLERUN --autoplay BOT --source DIR
        --fixtures FOLDER [--postgres CONNINFO] [--only NAME]

Every server listens on 127.0.0.1 on a port of its own choosing, on a fresh database.
"""
import gzip
import json
import os
import re
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_support as bs  # noqa: E402
from harness import Expect, ExpectError, Harness  # noqa: E402

SUBMITTED = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def Submit(client, name, replay, **extra):
    value = {"name": name, "replay": replay}
    value.update(extra)
    return client.Json("POST", "/api/runs", value)


def Accepted(client, name, replay, **extra):
    """The id of a run the server took (202, queued)."""
    status, value = Submit(client, name, replay, **extra)
    if status != 202 or value.get("status") != "queued" or value.get("url") != "/api/runs/%s" % value.get("id"):
        raise bs.TestFailure("submitting %r: expected 202 queued with its url, got %d %r" % (name, status, value))
    return value["id"]


def TestSubmitRankAndRead(t):
    """Runs sent are ranked with the score the server computed; the ranking, pages, statuses and
    replays read back as the API says."""
    server = t.Start(["--workers", "3", "--rate", "0"])
    client = bs.Client(server.port)
    rec = t.recordings
    sent = []  # (id, name, text, score, passes)
    # The earlier of the two equal scores is sent first, and ranks first.
    for i, text in enumerate(rec.tie_texts):
        sent.append((Accepted(client, "tie %d" % i, text), "tie %d" % i, text, rec.tie_score, None))
    for i in range(0, 24, 2):
        text, score, passes = rec.Bot(i)
        # A claimed score changes nothing: the run ranks with what it scored.
        extra = {"score": 99999999} if i == 4 else {}
        sent.append((Accepted(client, "bot %d" % i, text, **extra), "bot %d" % i, text, score, passes))
    deadline = bs.Deadline(120)
    for run_id, name, text, score, passes in sent:
        run = bs.WaitForVerdict(client, run_id, deadline)
        Expect("run %d's status" % run_id, ("ranked", None, None, score), (run["status"], run["code"], run["reason"],
                                                                           run["score"]))
        Expect("run %d's fields" % run_id, ["code", "id", "name", "passes", "rank", "reason", "score", "status",
                                            "submitted", "total"], sorted(run))
        Expect("run %d's name" % run_id, name, run["name"])
        if passes is not None:
            Expect("run %d's passes" % run_id, passes, run["passes"])
        if not SUBMITTED.match(run["submitted"]):
            raise bs.TestFailure("run %d: submitted %r is no UTC time" % (run_id, run["submitted"]))

    runs = bs.RankingPages(client, per_page=5)
    bs.CheckRankingOrder(runs)
    Expect("the ranked ids", sorted(s[0] for s in sent), sorted(r["id"] for r in runs))
    for run in runs:
        # Ranks move as runs are ranked: read again now that all are.
        status, now = client.Json("GET", "/api/runs/%d" % run["id"])
        Expect("run %d's rank of all in its status" % run["id"], (run["rank"], len(runs)), (now["rank"], now["total"]))
        Expect("run %d's replay link" % run["id"], "/api/runs/%d/replay" % run["id"], run["replay"])
    ties = [r["id"] for r in runs if r["score"] == rec.tie_score and r["name"].startswith("tie")]
    Expect("the tied runs, earlier first", [sent[0][0], sent[1][0]], ties)
    status, page = client.Json("GET", "/api/ranking")
    Expect("the default page", (200, 1, 20, len(sent)), (status, page["page"], page["per_page"], page["total"]))
    Expect("the default page's runs", runs[:14], page["runs"])
    status, page = client.Json("GET", "/api/ranking?page=2&per_page=4")
    Expect("page 2 of 4", runs[4:8], page["runs"])
    status, page = client.Json("GET", "/api/ranking?page=99&per_page=100")
    Expect("a page past the end", (200, [], len(sent)), (status, page["runs"], page["total"]))
    for query in ("page=0", "per_page=0", "per_page=101", "page=x", "per_page=-1", "page=1e3", "page=99999999999"):
        ExpectError("ranking?" + query, client.Json("GET", "/api/ranking?" + query), 400, "bad-request")

    for run_id, name, text, score, passes in sent[:3]:
        status, headers, body = client.Request("GET", "/api/runs/%d/replay" % run_id)
        Expect("run %d's replay" % run_id, (200, text.encode()), (status, body))
        Expect("the replay's type", "text/plain; charset=utf-8", headers.get("content-type"))
    ExpectError("an unknown run", client.Json("GET", "/api/runs/999999"), 404, "not-found")
    ExpectError("an unknown run's replay", client.Json("GET", "/api/runs/999999/replay"), 404, "not-found")
    for bad in ("0", "abc", "-1", "1.5", "99999999999999999999"):
        ExpectError("run id %s" % bad, client.Json("GET", "/api/runs/" + bad), 400, "bad-request")
    ExpectError("no such path", client.Json("GET", "/api/nothing"), 404, "not-found")

    # A run sent again is not ranked twice.
    text, score, _ = rec.Bot(6)
    again = Accepted(client, "again", text)
    run = bs.WaitForVerdict(client, again, bs.Deadline(60))
    Expect("a ranked run sent again", ("rejected", "duplicate", None), (run["status"], run["code"], run["rank"]))
    ExpectError("a rejected run's replay", client.Json("GET", "/api/runs/%d/replay" % again), 404, "not-found")

    status, headers, body = client.Request("GET", "/api/health")
    Expect("health", (200, {"ok": True, "queued": 0}), (status, json.loads(body)))
    Expect("CORS on the API", "*", headers.get("access-control-allow-origin"))
    status, headers, _ = client.Request("OPTIONS", "/api/runs", headers={"Origin": "https://example.org",
                                                                         "Access-Control-Request-Method": "POST"})
    Expect("the preflight", (204, "*"), (status, headers.get("access-control-allow-origin")))
    if "POST" not in headers.get("access-control-allow-methods", ""):
        raise bs.TestFailure("the preflight does not allow POST: %r" % headers)


def TestPage(t):
    """The HTML ranking shows names as text; with --page each ranked run links to the browser build
    to be watched, and the build is served under /play/. Ranked runs stay ranked across a restart."""
    database = t.Database()
    server = t.Start(["--workers", "2"], database)
    client = bs.Client(server.port)
    names = ["<script>f()</script>", "Tom & \"Jerry\" 's", "<img src=x onerror=f()>", "日本語の名前"]
    ids = [Accepted(client, name, t.recordings.Bot(20 + i)[0]) for i, name in enumerate(names)]
    for run_id in ids:
        Expect("run %d" % run_id, "ranked", bs.WaitForVerdict(client, run_id, bs.Deadline(60))["status"])
    status, headers, body = client.Request("GET", "/")
    page = body.decode()
    Expect("the page", (200, "text/html; charset=utf-8"), (status, headers.get("content-type")))
    for escaped in ("&lt;script&gt;f()&lt;/script&gt;", "Tom &amp; &quot;Jerry&quot; &#39;s",
                    "&lt;img src=x onerror=f()&gt;", "日本語の名前"):
        if escaped not in page:
            raise bs.TestFailure("the page does not show %r as text:\n%s" % (escaped, page))
    for raw in ("<script", "<img"):
        if raw in page:
            raise bs.TestFailure("the page holds %r as markup:\n%s" % (raw, page))
    if "Watch" in page or "/play/" in page:
        raise bs.TestFailure("Watch links without --page:\n%s" % page)
    ExpectError("/play/ without --page", client.Json("GET", "/play/index.html"), 404, "not-found")
    server.Stop()

    folder = os.path.join(t.folder, "page")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write("<!DOCTYPE html><title>the game</title>\n")
    server = t.Start(["--workers", "0", "--page", folder], database)
    client = bs.Client(server.port)
    status, _, body = client.Request("GET", "/")
    page = body.decode()
    for run_id in ids:
        link = '<a href="/play/?replay=/api/runs/%d/replay">Watch</a>' % run_id
        if link not in page:
            raise bs.TestFailure("no Watch link %r after the restart:\n%s" % (link, page))
    status, _, body = client.Request("GET", "/play/index.html")
    Expect("the browser build under /play/", (200, b"<!DOCTYPE html><title>the game</title>\n"), (status, body))
    status, _, body = client.Request("GET", "/play/")
    Expect("/play/ itself", (200, b"<!DOCTYPE html><title>the game</title>\n"), (status, body))
    status, _, body = client.Request("GET", "/play/../../etc/passwd")
    if status == 200:
        raise bs.TestFailure("/play/ serves files outside its folder")
    for query in ("page=0", "page=x"):
        status, _, _ = client.Request("GET", "/?" + query)
        Expect("/?" + query, 400, status)


def TestRefusedAtOnce(t):
    """What is refused before anything is stored: the body's size and form, names, and the rate."""
    server = t.Start(["--workers", "1", "--rate", "2", "--max-body", "200000"])
    client = bs.Client(server.port)
    text = t.recordings.Bot(0)[0]

    def Raw(body, content_type="application/json"):
        status, _, data = client.Request("POST", "/api/runs", body, {"Content-Type": content_type})
        return status, json.loads(data)

    ExpectError("a body over --max-body", Raw(json.dumps({"name": "big", "replay": "#" * 200001}).encode()), 413,
                "too-large")
    ExpectError("a body just under it, not a recording",
                Raw(json.dumps({"name": "big", "replay": "#" * 199900}).encode()), 400, "not-a-recording")
    for label, body in [("not JSON", b"name=a&replay=b"), ("JSON cut short", b'{"name": "a", "replay": "'),
                        ("an array", b'[1, 2]'), ("a string", b'"replay"'), ("empty", b""),
                        ("no name", json.dumps({"replay": text}).encode()),
                        ("no replay", json.dumps({"name": "a"}).encode()),
                        ("a number as name", json.dumps({"name": 7, "replay": text}).encode()),
                        ("null as name", json.dumps({"name": None, "replay": text}).encode()),
                        ("an array as replay", json.dumps({"name": "a", "replay": [text]}).encode()),
                        ("an object as replay", json.dumps({"name": "a", "replay": {"text": text}}).encode()),
                        ("invalid UTF-8 in the name", b'{"name": "\xff\xfe", "replay": "x"}'),
                        ("a lone surrogate", b'{"name": "\\ud800", "replay": "x"}'),
                        ("nested deep", b"[" * 90000 + b"]" * 90000)]:
        ExpectError(label, Raw(body), 400, "bad-request")
    # Inflated, a small body would be a huge one.
    status, _, data = client.Request("POST", "/api/runs", gzip.compress(b'{"name": "a", "replay": "' + b"#" * (64 << 20) + b'"}'),
                                     {"Content-Type": "application/json", "Content-Encoding": "gzip"})
    ExpectError("a gzip body", (status, json.loads(data)), 400, "bad-request")
    ExpectError("not sent as JSON", Raw(json.dumps({"name": "a", "replay": text}).encode(), "text/plain"), 400,
                "bad-request")
    ExpectError("no content type", Raw(json.dumps({"name": "a", "replay": text}).encode(), ""), 400, "bad-request")

    bad_names = [("empty", ""), ("spaces only", "   "), ("25 letters", "a" * 25), ("25 code points", "é" * 25),
                 ("25 code points of 4 bytes", "\U0001F600" * 25), ("a NUL", "a\u0000b"), ("a newline", "a\nb"),
                 ("a tab", "\tname"), ("an escape", "\u001b[31mred"), ("DEL", "a\u007f"), ("a C1 control", "a\u0085"),
                 ("a bell", "\u0007")]
    for label, name in bad_names:
        ExpectError("name: " + label, Submit(client, name, text), 400, "bad-name")

    # Trimmed, then counted in code points; the two taken count against the rate (2 a minute).
    first = Accepted(client, "  " + "é" * 24 + "  ", text)
    status, run = client.Json("GET", "/api/runs/%d" % first)
    Expect("the name trimmed", "é" * 24, run["name"])
    Accepted(client, "\U0001F600" * 24, t.recordings.Bot(1)[0])
    status, headers, data = client.Request("POST", "/api/runs", json.dumps({"name": "third", "replay": text}).encode(),
                                           {"Content-Type": "application/json"})
    ExpectError("a third run within the minute", (status, json.loads(data)), 429, "rate-limited")
    if not re.fullmatch(r"[1-9]\d*", headers.get("retry-after", "")) or int(headers["retry-after"]) > 60:
        raise bs.TestFailure("Retry-After %r is not a few seconds" % headers.get("retry-after"))
    # Without --forwarded-for a client's own X-Forwarded-For changes nothing.
    status, _, data = client.Request("POST", "/api/runs", json.dumps({"name": "fourth", "replay": text}).encode(),
                                     {"Content-Type": "application/json", "X-Forwarded-For": "203.0.113.9"})
    ExpectError("X-Forwarded-For without --forwarded-for", (status, json.loads(data)), 429, "rate-limited")
    # What is refused at once costs no token: the limit is on runs stored.
    ExpectError("a bad name while limited", Submit(client, "", text), 400, "bad-name")
    ExpectError("headers too many", (lambda a: (a[0], json.loads(a[2])))(
        client.Request("GET", "/api/health", headers={"X-Header-%d" % i: "v" for i in range(100)})), 400,
        "bad-request")


def TestForwardedFor(t):
    """Behind a proxy on this machine (--forwarded-for) the rate is counted per X-Forwarded-For."""
    server = t.Start(["--workers", "0", "--rate", "1", "--forwarded-for"])
    client = bs.Client(server.port)
    text = t.recordings.Bot(0)[0]
    body = json.dumps({"name": "a", "replay": text}).encode()

    def Post(forwarded):
        status, _, data = client.Request("POST", "/api/runs", body, {"Content-Type": "application/json",
                                                                     "X-Forwarded-For": forwarded})
        return status, json.loads(data)

    Expect("the first of 203.0.113.1", 202, Post("203.0.113.1")[0])
    ExpectError("the second of 203.0.113.1", Post("203.0.113.1"), 429, "rate-limited")
    Expect("the first of 203.0.113.2", 202, Post("203.0.113.2")[0])
    # The proxy appends the address it saw; what comes before it the client wrote itself.
    ExpectError("a client writing its own address first", Post("198.51.100.7, 203.0.113.2"), 429, "rate-limited")
    Expect("the first of 198.51.100.7", 202, Post("203.0.113.2, 198.51.100.7")[0])


def TestCheckLimits(t):
    """A check past its time or length is stopped and the run rejected; the server answers meanwhile."""
    server = t.Start(["--workers", "1", "--max-seconds", "0.000001"])
    client = bs.Client(server.port)
    run_id = Accepted(client, "slow", t.recordings.Bot(23)[0])
    run = bs.WaitForVerdict(client, run_id, bs.Deadline(60))
    Expect("a check past --max-seconds", ("rejected", "timed-out"), (run["status"], run["code"]))
    Expect("health after it", 200, client.Json("GET", "/api/health")[0])
    Expect("the ranking after it", (200, 0), (lambda a: (a[0], a[1]["total"]))(client.Json("GET", "/api/ranking")))
    server.Stop()

    shortest = min(range(24), key=lambda i: t.recordings.Bot(i)[2])
    text, score, passes = t.recordings.Bot(shortest)
    server = t.Start(["--workers", "1", "--max-passes", str(passes)])
    client = bs.Client(server.port)
    ExpectError("a recording past --max-passes", Submit(client, "long", t.recordings.Bot(23)[0]), 400, "too-long")
    run = bs.WaitForVerdict(client, Accepted(client, "short", text), bs.Deadline(60))
    Expect("a recording of --max-passes", ("ranked", score), (run["status"], run["score"]))


def TestLongCheckStopAndRestart(t):
    """While a check takes seconds the server answers everything; SIGTERM stops it at once and the
    run goes back to the queue; a run accepted is stored before the answer, whatever kills the
    server after it."""
    database = t.Database()
    idle = t.recordings.idle
    # At 1,000 passes a second the idle recording's check lasts five minutes, on any machine: it is
    # under way through all that follows, which stops it long before.
    args = ["--max-passes", "400000", "--max-seconds", "3600", "--max-body", str(4 << 20), "--check-pace", "1000"]
    server = t.Start(["--workers", "1"] + args, database)
    client = bs.Client(server.port)
    long_id = Accepted(client, "idle", idle)
    deadline = bs.Deadline(60)
    bs.Poll(deadline, "the long check to start",
            lambda: client.Json("GET", "/api/runs/%d" % long_id)[1]["status"] == "verifying")
    status, health = client.Json("GET", "/api/health")
    Expect("health while verifying", (200, True, 1), (status, health["ok"], health["queued"]))
    Expect("the ranking while verifying", 200, client.Json("GET", "/api/ranking")[0])
    Expect("the page while verifying", 200, client.Request("GET", "/")[0])
    waiting = Accepted(client, "waits", t.recordings.Bot(3)[0])
    # The idle recording's check is paced: it is still under way after all that.
    Expect("the long check, after the answers", "verifying", client.Json("GET", "/api/runs/%d" % long_id)[1]["status"])
    server.Stop()  # fails unless SIGTERM ends the server within its seconds
    Expect("the exit status after SIGTERM", 0, server.process.returncode)

    server = t.Start(["--workers", "0"] + args, database)
    client = bs.Client(server.port)
    for run_id in (long_id, waiting):
        Expect("run %d after the restart" % run_id, "queued", client.Json("GET", "/api/runs/%d" % run_id)[1]["status"])
    # Accepted, then killed before any worker saw them: still there.
    kept = [Accepted(client, "kept %d" % i, t.recordings.Bot(5 + i)[0]) for i in range(3)]
    server.Kill()

    if t.backend == "sqlite":
        # Killed while verifying: the run is queued again when the server starts.
        server = t.Start(["--workers", "1"] + args, database)
        client = bs.Client(server.port)
        bs.Poll(bs.Deadline(60), "the long check to start again",
                lambda: client.Json("GET", "/api/runs/%d" % long_id)[1]["status"] == "verifying")
        server.Kill()
    server = t.Start(["--workers", "0"] + args, database)
    client = bs.Client(server.port)
    for run_id in [long_id, waiting] + kept:
        Expect("run %d after kill -9" % run_id, "queued", client.Json("GET", "/api/runs/%d" % run_id)[1]["status"])
    server.Kill()
    # The long one rejected by a server that takes no such length; the rest ranked.
    server = t.Start(["--workers", "2", "--max-passes", "100000", "--max-body", str(4 << 20)], database)
    client = bs.Client(server.port)
    deadline = bs.Deadline(120)
    Expect("the long run by a server of fewer passes", "too-long",
           bs.WaitForVerdict(client, long_id, deadline)["code"])
    for run_id in [waiting] + kept:
        Expect("run %d" % run_id, "ranked", bs.WaitForVerdict(client, run_id, deadline)["status"])


def TestClaimsOfADeadServer(t):
    """Runs a server was checking when it died: on SQLite (one server a file) every one is queued
    again when a server starts; on PostgreSQL (servers share it) a claim is taken again only once
    its lease ran out, and one still running is left to its server."""
    database = t.Database()
    server = t.Start(["--workers", "0"], database)
    client = bs.Client(server.port)
    expired, live = [Accepted(client, "claimed %d" % i, t.recordings.Bot(11 + i)[0]) for i in range(2)]
    server.Stop()
    # As a server that died while checking them left them.
    if t.backend == "sqlite":
        import sqlite3
        connection = sqlite3.connect(database[1])
        with connection:
            connection.execute("UPDATE runs SET status = 'verifying', claim = 'dead', lease_until = ?"
                               " WHERE id IN (?, ?)", (time.time() + 3600, expired, live))
        connection.close()
    else:
        Psql(database[1], "UPDATE runs SET status = 'verifying', claim = 'dead', lease_until = CASE id"
                          " WHEN %d THEN now() - interval '1 second' ELSE now() + interval '1 hour' END"
                          " WHERE id IN (%d, %d)" % (expired, expired, live))
    server = t.Start(["--workers", "1"], database)
    client = bs.Client(server.port)
    deadline = bs.Deadline(60)
    Expect("the run whose claim ran out", "ranked", bs.WaitForVerdict(client, expired, deadline)["status"])
    if t.backend == "sqlite":
        Expect("the other run", "ranked", bs.WaitForVerdict(client, live, deadline)["status"])
    else:
        Expect("the run another server still holds", "verifying",
               client.Json("GET", "/api/runs/%d" % live)[1]["status"])


def Psql(conninfo, sql):
    import subprocess
    result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", conninfo, "-c", sql], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise bs.TestFailure("psql: %s%s" % (result.stdout, result.stderr))


def TestTwoServersOneDatabase(t):
    """Two servers on one PostgreSQL database share one queue: each run is verified once, by one."""
    database = t.Database()
    a = t.Start(["--workers", "3", "--rate", "0"], database, name="a")
    b = t.Start(["--workers", "3", "--rate", "0"], database, name="b")
    clients = [bs.Client(a.port), bs.Client(b.port)]
    ids, lock = {}, threading.Lock()
    errors = []

    def Send(k):
        # Each thread its own connections, sending to both servers in turn.
        own = [bs.Client(a.port), bs.Client(b.port)]
        try:
            for i in range(k, 24, 4):
                run_id = Accepted(own[i % 2], "bot %d" % i, t.recordings.Bot(i)[0])
                with lock:
                    ids[run_id] = i
        except Exception as error:  # reported below, in this thread
            errors.append(error)

    threads = [threading.Thread(target=Send, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    deadline = bs.Deadline(120)
    for run_id, i in ids.items():
        run = bs.WaitForVerdict(clients[run_id % 2], run_id, deadline)
        Expect("run %d (bot %d)" % (run_id, i), ("ranked", t.recordings.Bot(i)[1]), (run["status"], run["score"]))
    by_a, by_b = bs.VerdictLines(a.log_path), bs.VerdictLines(b.log_path)
    both = sorted(set(by_a) & set(by_b))
    if both:
        raise bs.TestFailure("runs verified by both servers: %r" % both)
    twice = sorted(run_id for run_id, lines in list(by_a.items()) + list(by_b.items()) if len(lines) != 1)
    if twice:
        raise bs.TestFailure("runs verified more than once: %r" % twice)
    Expect("the runs verified", sorted(ids), sorted(list(by_a) + list(by_b)))
    bs.Say("  server a verified %d runs, server b %d" % (len(by_a), len(by_b)))
    for client in clients:
        bs.CheckRankingOrder(bs.RankingPages(client))


def TestCommandLine(t):
    """A bad command line or database ends the server with status 2 before it listens."""
    import subprocess
    cases = [["--port", "70000"], ["--port", "x"], ["--workers", "-1"], ["--max-seconds", "0"],
             ["--max-seconds", "nan"], ["--check-pace", "-1"], ["--max-body", "10"], ["--rate", "1e3"], ["--page", "/nonexistent"],
             ["--home", "/nonexistent"], ["--bogus"], ["--database"],
             ["--database", os.path.join(t.folder, "no", "such", "folder.db")],
             ["--postgres", "host=/nonexistent dbname=x"]]
    for args in cases:
        result = subprocess.run([t.args.server, "--listen", "127.0.0.1", "--port", "0"] + args,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 2 or "tumblerun-board:" not in result.stderr or "listening" in result.stdout:
            raise bs.TestFailure("%r: expected exit 2 with a message, got %d %r %r" %
                                 (args, result.returncode, result.stdout, result.stderr))


def TestRandomRequests(t):
    """Requests made at random from a real submission (bytes flipped, cut, values of every JSON type,
    odd paths and methods): each gets an answer of the API's kinds, and the server stays up."""
    import random
    server = t.Start(["--workers", "4", "--rate", "0", "--max-body", "100000"])
    client = bs.Client(server.port)
    randomness = random.Random(1234)
    text = t.recordings.Bot(2)[0]
    good = json.dumps({"name": "fuzz", "replay": text}).encode()
    values = [None, True, 0, -1, 2 ** 70, 1.5e308, "", "x" * 30, "\u0000", [], {}, [[[[]]]], {"a": {"b": []}}, text]
    paths = ["/api/runs", "/api/runs/1", "/api/runs/1/replay", "/api/ranking?page=%s&per_page=%s", "/api/health", "/",
             "/api/runs/%s", "/?page=%s", "/api/%s", "/play/%s"]
    junk = ["", "0", "-0", "9" * 30, "%00", "%ff%fe", "..%2f..%2f", "a b", "\u00e9", "1;2", "1e9", "0x10"]
    accepted = []
    for i in range(400):
        kind = randomness.randrange(5)
        if kind == 0:  # a valid body with bytes changed
            body = bytearray(good)
            for _ in range(randomness.randrange(1, 20)):
                body[randomness.randrange(len(body))] = randomness.randrange(256)
            answer = client.Request("POST", "/api/runs", bytes(body), {"Content-Type": "application/json"})
        elif kind == 1:  # cut short
            answer = client.Request("POST", "/api/runs", good[:randomness.randrange(len(good))],
                                    {"Content-Type": "application/json"})
        elif kind == 2:  # fields of any type
            value = {"name": randomness.choice(values), "replay": randomness.choice(values)}
            if randomness.randrange(2):
                value["score"] = randomness.choice(values)
            answer = client.Request("POST", "/api/runs", json.dumps(value).encode(),
                                    {"Content-Type": "application/json"})
        elif kind == 3:  # odd paths
            path = randomness.choice(paths)
            path = path % tuple(randomness.choice(junk) for _ in range(path.count("%s")))
            path = urllib.parse.quote(path, safe="/?&=%")
            answer = client.Request(randomness.choice(["GET", "POST", "PUT", "DELETE", "OPTIONS", "HEAD"]), path)
        else:  # odd headers
            headers = {"Content-Type": randomness.choice(["application/json", "application/JSON; charset=utf-8",
                                                          "text/json", "application/json;;;", ""]),
                       "X-Forwarded-For": randomness.choice(junk)}
            answer = client.Request("POST", "/api/runs", good, headers)
        status, headers, data = answer
        if status not in (200, 202, 204, 400, 404, 405, 413, 414):
            raise bs.TestFailure("request %d: status %d %r" % (i, status, data[:200]))
        if status == 202:
            accepted.append(json.loads(data)["id"])
    Expect("health after the random requests", 200, client.Json("GET", "/api/health")[0])
    deadline = bs.Deadline(120)
    for run_id in accepted:
        bs.WaitForVerdict(client, run_id, deadline)
    # However a byte changed, the recording is the same run (a duplicate) or no run that verifies.
    ranked = bs.RankingPages(client)
    if len(ranked) > 1:
        raise bs.TestFailure("more than one run ranked: %r" % ranked)


def TestGameSubmits(t):
    """The desktop game's --submit sends a recording, waits for the verdict and says it; the same
    run sent again is refused as the duplicate it is."""
    import subprocess
    server = t.Start(["--workers", "2", "--rate", "0"])
    text, score, _ = t.recordings.Bot(8)
    path = os.path.join(t.folder, "sent.replay")
    with open(path, "w") as f:
        f.write(text)
    url = "http://127.0.0.1:%d" % server.port
    for expected, status in (("Ranked 1st of 1 with %d\n" % score, 0),
                             ("Rejected: the same run as ranked run 1 (duplicate)\n", 1)):
        result = subprocess.run([t.args.game, "--submit", url, "--name", "from the game", path],
                                capture_output=True, text=True, timeout=180)
        if result.returncode != status or not result.stdout.endswith(expected):
            raise bs.TestFailure("tumblerun --submit: expected %r and exit %d, got %d %r %r" %
                                 (expected, status, result.returncode, result.stdout, result.stderr))


TESTS = [
    ("submit, rank and read", TestSubmitRankAndRead),
    ("the HTML page", TestPage),
    ("refused at once", TestRefusedAtOnce),
    ("--forwarded-for", TestForwardedFor),
    ("check limits", TestCheckLimits),
    ("a long check, SIGTERM, kill -9 and restarts", TestLongCheckStopAndRestart),
    ("the command line", TestCommandLine),
    ("random requests", TestRandomRequests),
    ("the claims of a dead server", TestClaimsOfADeadServer),
    ("the game's --submit", TestGameSubmits),
]

if __name__ == "__main__":
    harness = Harness(__doc__.split("\n\n")[0])
    tests = TESTS + ([("two servers, one database", TestTwoServersOneDatabase)] if harness.backend == "postgres" else [])
    sys.exit(harness.Run(tests))
