#!/usr/bin/env python3
"""The ranking server under load: many bot runs submitted at once while the ranking is read.

    python3 tests/board/load_test.py --board BOARD [--postgres CONNINFO] [--runs N] [--cores 0,1]
        [--workers 2] [--clients 4] [--readers 1] [--longest FRAMES] [--recordings FOLDER]
        [--game TUMBLERUN] [--autoplay BOT] [--source DIR] [--deadline SECONDS] [--report FILE]
    python3 tests/board/load_test.py --board BOARD --single RECORDING [--cores 0]

Starts the server on 127.0.0.1 (it picks the port), with two workers, on a new SQLite file or on a
schema of its own in the PostgreSQL database CONNINFO names (made and dropped here). K client
threads submit N recordings of the bot (tests/board/recordings.py, made or reused in FOLDER), a few
of them twice and a few with a digest altered, while other threads ask for the first page of the
ranking over and over. Then:
  - every submission was accepted (202) and every accepted run reached its verdict: a recording's
    first verified submission is ranked with the score `tumblerun --verify` printed for it, and the
    bot claimed; a second one is rejected as its duplicate; an altered one is rejected as differing;
  - the ranking holds exactly the ranked runs, in order (score descending, the earlier submission
    first of equal scores), and each run's own rank is its place there;
  - every ranking request was answered, 200 with JSON.
The ranking's latencies are printed (and written to FILE as JSON for bench/board.sh) but not
judged: speed is the benchmark's business. Past the deadline the test kills the server and fails.

With --single, one recording is submitted to a new server and the time from its 202 to its verdict
is printed: the server's own time for one long run.

The programs and folders default to the ones of BOARD's build (BOARD is BUILD/board/tumblerun-board)
and of this source tree. The kill test (kill_test.py) uses the server and the plan made here.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import board_support as bs  # noqa: E402
import recordings  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(HERE))
LISTENING = re.compile(rb"^tumblerun-board: listening on http://127\.0\.0\.1:(\d+)\s*$")


# --- The server -----------------------------------------------------------------------------

class Board:
    """One tumblerun-board at a time on 127.0.0.1, on the port it picks itself (--port 0, read from
    the line saying it listens), optionally pinned to cores; restartable on the same database.

    Its output goes to the log file. `generation` counts the starts that reached listening; a
    client that lost its connection waits for a newer one. A server that ends without being asked
    is a failure, kept in `died`."""

    def __init__(self, binary, args, log_path, cores=None):
        self.binary, self.args, self.log_path, self.cores = binary, list(args), log_path, cores
        self.process = None
        self.port = None
        self.generation = 0
        self.died = None
        self.changed = threading.Condition()

    def Start(self, seconds=30, wait=True):
        """Starts it and waits until it listens; with `wait` false, returns at once."""
        command = [self.binary, "--listen", "127.0.0.1", "--port", "0"] + self.args
        if self.cores:
            command = ["taskset", "-c", self.cores] + command
        with open(self.log_path, "ab") as log:
            log.write(("\n$ %s\n" % " ".join(command)).encode())
            log.flush()
            process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
        with self.changed:
            self.process, self.port = process, None
        threading.Thread(target=self._Read, args=(process,), daemon=True).start()
        if not wait:
            return self
        deadline = bs.Deadline(seconds)
        with self.changed:
            while self.process is process and self.port is None and process.poll() is None:
                deadline.check("the server to say it listens (log: %s)" % self.log_path)
                self.changed.wait(0.05)
            if self.port is None:
                raise bs.TestFailure("the server ended (status %s) before it listened:\n%s" %
                                     (process.wait(), self.LogTail()))
        return self

    def _Read(self, process):
        with open(self.log_path, "ab") as log:
            for line in process.stdout:
                log.write(line)
                log.flush()
                found = LISTENING.match(line)
                if found:
                    with self.changed:
                        if self.process is process:
                            self.port = int(found.group(1))
                            self.generation += 1
                            self.changed.notify_all()
        status = process.wait()
        with self.changed:
            if self.process is process:
                # Not killed nor stopped by the test: ended by itself.
                self.died = "the server ended by itself with status %d" % status
                self.port = None
                self.changed.notify_all()

    def Current(self):
        """(generation, port) of the server up now; port None while it is down."""
        with self.changed:
            return self.generation, self.port

    def WaitNewer(self, generation, deadline, what):
        """The port of a server started after `generation`."""
        with self.changed:
            while self.generation <= generation or self.port is None:
                if self.died:
                    raise bs.TestFailure("%s, while %s" % (self.died, what))
                deadline.check(what)
                self.changed.wait(0.05)
            return self.generation, self.port

    def Kill(self):
        """kill -9, then reaps it."""
        with self.changed:
            process, self.process, self.port = self.process, None, None
            self.changed.notify_all()
        if process:
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
            process.wait()

    def Stop(self, seconds=20):
        """SIGTERM and its normal shutdown; a failure (and SIGKILL) past `seconds`."""
        with self.changed:
            process, self.process, self.port = self.process, None, None
        if not process:
            return
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise bs.TestFailure("the server did not stop within %d s of SIGTERM (log: %s)" % (seconds, self.log_path))
        if status != 0:
            raise bs.TestFailure("the server stopped with status %d (log: %s)" % (status, self.log_path))

    def LogTail(self):
        with open(self.log_path, "rb") as f:
            return f.read()[-2000:].decode(errors="replace")


class PostgresSchema:
    """A schema of its own in the database `conninfo` names, so that tests sharing one database
    never see each other's runs: the server is given the conninfo with it as its search path."""

    def __init__(self, conninfo):
        self.conninfo = conninfo
        self.name = "board_test_%d_%s" % (os.getpid(), "%08x" % random.SystemRandom().getrandbits(32))

    def Sql(self, statement):
        result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", self.conninfo, "-c", statement],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise bs.TestFailure("psql %r failed:\n%s%s" % (statement, result.stdout, result.stderr))

    def Create(self):
        self.Sql("CREATE SCHEMA %s" % self.name)
        return "%s options='-c search_path=%s'" % (self.conninfo, self.name)

    def Drop(self):
        self.Sql("DROP SCHEMA IF EXISTS %s CASCADE" % self.name)


# --- What is sent, and the verdict each must reach ------------------------------------------

def Altered(text):
    """The recording with one digest changed in its middle: a check that must find it differs."""
    lines = text.split("\n")
    digests = [i for i, line in enumerate(lines) if re.match(r"^\d+ digest [0-9a-f]", line)]
    if not digests:
        raise bs.TestFailure("a recording without digests")
    i = digests[len(digests) // 2]
    start = lines[i].index(" digest ") + len(" digest ")
    lines[i] = lines[i][:start] + ("1" if lines[i][start] == "0" else "0") + lines[i][start + 1:]
    return "\n".join(lines)


def PlanSubmissions(entries, texts, seed):
    """What the clients send, in a seeded order: every recording once; every eighth a second time
    (its duplicate); every tenth also with a digest altered. Each is a dict with its recording
    `index`, `kind` (run, again, altered), `text`, and `tag`, the start of every name it is sent under."""
    plan = []
    for i, text in enumerate(texts):
        plan.append({"index": i, "kind": "run", "text": text})
        if i % 8 == 3:
            plan.append({"index": i, "kind": "again", "text": text})
        if i % 10 == 6:
            plan.append({"index": i, "kind": "altered", "text": Altered(text)})
    random.Random(seed).shuffle(plan)
    for n, submission in enumerate(plan):
        submission["tag"] = "s%d %s %d" % (n, submission["kind"], submission["index"])
    return plan


def CheckVerdicts(plan, entries, sent, runs, ranking):
    """Failures (sentences) of the verdicts and the ranking against the plan.

    `sent` maps each run id known to the server to its submission's place in the plan; `runs` maps
    those ids to their last status; `ranking` is every run the ranking lists. A recording sent
    more than once is ranked once, by whichever submission the workers finished first."""
    failures = []
    ranked_of = {}  # recording index -> ids ranked
    for run_id, value in sorted(runs.items()):
        submission = plan[sent[run_id]]
        entry = entries[submission["index"]]
        what = "run %d (%s, recording %s, bot alive %d frames)" % (run_id, submission["tag"], entry["file"],
                                                                    entry["survive"])
        if value.get("status") == "ranked" and submission["kind"] != "altered":
            ranked_of.setdefault(submission["index"], []).append(run_id)
            if value.get("score") != entry["score"] or value.get("code") is not None or value.get("rank") is None:
                failures.append("%s: ranked with score %r (code %r, rank %r); the recording scored %d" %
                                (what, value.get("score"), value.get("code"), value.get("rank"), entry["score"]))
            if entry["passes"] is not None and value.get("passes") != entry["passes"]:
                failures.append("%s: %r passes played, the bot played %d" % (what, value.get("passes"), entry["passes"]))
        elif value.get("status") == "rejected" and submission["kind"] == "altered":
            if value.get("code") != "differs" or value.get("score") is not None or value.get("rank") is not None:
                failures.append("%s: altered, rejected with %r" % (what, value))
        elif value.get("status") == "rejected" and value.get("code") == "duplicate":
            named = re.search(r"ranked run (\d+)", value.get("reason") or "")
            other = int(named.group(1)) if named else None
            if other not in runs or runs[other].get("status") != "ranked" or \
                    plan[sent[other]]["index"] != submission["index"] or plan[sent[other]]["kind"] == "altered":
                failures.append("%s: rejected as a duplicate of %r (%r), not of a ranked run of the same recording" %
                                (what, other, value.get("reason")))
        else:
            failures.append("%s (%s): expected %s, got %r" %
                            (what, submission["kind"], "rejected, differs" if submission["kind"] == "altered"
                             else "ranked or a duplicate", value))
    for index in sorted({plan[s]["index"] for s in sent.values() if plan[s]["kind"] != "altered"}):
        if len(ranked_of.get(index, [])) != 1:
            failures.append("recording %s: ranked as runs %r, not once" % (entries[index]["file"], ranked_of.get(index, [])))

    try:
        bs.CheckRankingOrder(ranking)
    except bs.TestFailure as error:
        failures.append(str(error))
    listed = [run["id"] for run in ranking]
    ranked = sorted(run_id for run_id, value in runs.items() if value.get("status") == "ranked")
    if sorted(listed) != ranked:
        failures.append("the ranking lists %d runs, %d are ranked; missing %s, extra %s" %
                        (len(listed), len(ranked), sorted(set(ranked) - set(listed))[:10],
                         sorted(set(listed) - set(ranked))[:10]))
    for run in ranking:
        own = runs.get(run["id"])
        if own and (own.get("rank") != run["rank"] or own.get("score") != run["score"] or own.get("name") != run["name"]):
            failures.append("run %d: the ranking says rank %d score %d name %r, its status rank %r score %r name %r" %
                            (run["id"], run["rank"], run["score"], run["name"], own.get("rank"), own.get("score"),
                             own.get("name")))
        if run.get("replay") != "/api/runs/%d/replay" % run["id"]:
            failures.append("run %d: replay link %r" % (run["id"], run.get("replay")))
    return failures


# --- Shared by the load and kill tests ------------------------------------------------------

def AddCommonArguments(parser, runs):
    parser.add_argument("--board", required=True, help="the tumblerun-board program")
    parser.add_argument("--postgres", metavar="CONNINFO", help="a PostgreSQL database instead of a SQLite file")
    parser.add_argument("--runs", type=int, default=runs, help="recordings submitted (default %d)" % runs)
    parser.add_argument("--cores", help="pin the server to these cores, as taskset -c takes them")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--clients", type=int, default=4, help="threads submitting")
    parser.add_argument("--longest", type=int, default=3000, help="the longest recording, in frames alive")
    parser.add_argument("--recordings", help="their folder (default: BUILD/board-recordings/N-LONGEST)")
    parser.add_argument("--game")
    parser.add_argument("--autoplay")
    parser.add_argument("--source", default=SOURCE, help="the folder holding data/ (default: this source tree)")
    parser.add_argument("--seed", type=int, default=1, help="the order of the submissions (and the kills)")
    parser.add_argument("--deadline", type=float, default=240, help="seconds before the test gives up")


def ResolvePaths(args):
    args.board = os.path.abspath(args.board)
    build = os.path.dirname(os.path.dirname(args.board))
    args.game = os.path.abspath(args.game or os.path.join(build, "game", "tumblerun"))
    args.autoplay = os.path.abspath(args.autoplay or os.path.join(build, "tools", "tumblerun-autoplay"))
    args.source = os.path.abspath(args.source)
    if args.recordings is None:
        args.recordings = os.path.join(build, "board-recordings", "%d-%d" % (args.runs, args.longest))
    for program in (args.board, args.game, args.autoplay):
        if not os.access(program, os.X_OK):
            raise bs.TestFailure("no program %s (build it first, or name it)" % program)


def ServerArguments(args, work, schema):
    """The server's options: its workers, the game's folder, no rate limit to speak of, and its database."""
    server_args = ["--workers", str(args.workers), "--home", args.source, "--rate", "1000000"]
    if schema:
        return server_args + ["--postgres", schema.Create()]
    return server_args + ["--database", os.path.join(work, "board.db")]


def Watchdog(seconds, board, what, name):
    """The last resort, for a request that never comes back (the waits fail by their deadline first):
    ends the whole test, the server first."""

    def Fire():
        print("%s: FAILED: still running after %d s (%s); the server is killed" % (name, seconds, what()),
              file=sys.stderr, flush=True)
        board.Kill()
        os._exit(1)

    timer = threading.Timer(seconds, Fire)
    timer.daemon = True
    timer.start()
    return timer


def ReadTexts(args, manifest):
    texts = []
    for entry in manifest["recordings"]:
        with open(os.path.join(args.recordings, entry["file"]), encoding="utf-8") as f:
            texts.append(f.read())
    return texts


def Report(name, failures, work):
    if failures:
        print("%s: FAILED (server log kept in %s):" % (name, work), file=sys.stderr)
        for failure in failures[:30]:
            print("  " + failure, file=sys.stderr)
        if len(failures) > 30:
            print("  ... and %d more" % (len(failures) - 30), file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


# --- The load -------------------------------------------------------------------------------

def RunLoad(args, entries, texts, board):
    plan = PlanSubmissions(entries, texts, args.seed)
    progress = {"phase": "starting the server"}
    deadline = bs.Deadline(args.deadline)
    watchdog = Watchdog(args.deadline + 30, board, lambda: progress["phase"], "load_test")
    failures = []
    try:
        board.Start()
        port = board.port
        sent = {}  # run id -> place in the plan
        lock = threading.Lock()
        next_place = iter(range(len(plan)))
        stop_reading = threading.Event()
        latencies, ranking_failures = [], []

        def Submit():
            client = bs.Client(port)
            while True:
                with lock:
                    place = next(next_place, None)
                if place is None:
                    break
                submission = plan[place]
                try:
                    status, value = client.Json("POST", "/api/runs", {"name": submission["tag"], "replay": submission["text"],
                                                                      "score": 999999999})
                except (OSError, bs.http.client.HTTPException, bs.TestFailure) as error:
                    with lock:
                        failures.append("%s: no answer to the submission (%s)" % (submission["tag"], error))
                    continue
                with lock:
                    if status != 202 or value.get("status") != "queued" or not isinstance(value.get("id"), int) \
                            or value.get("url") != "/api/runs/%s" % value.get("id") or value["id"] in sent:
                        failures.append("%s: submission answered %d %r" % (submission["tag"], status, value))
                    else:
                        sent[value["id"]] = place
            client.Close()

        def ReadRanking():
            client = bs.Client(port)
            mine = []
            while not stop_reading.is_set():
                started = time.perf_counter()
                try:
                    status, _, data = client.Request("GET", "/api/ranking?page=1&per_page=20")
                    elapsed = time.perf_counter() - started
                    json.loads(data)
                    if status != 200:
                        ranking_failures.append("status %d" % status)
                    mine.append(elapsed)
                except (OSError, ValueError, bs.http.client.HTTPException) as error:
                    ranking_failures.append(repr(error))
            client.Close()
            with lock:
                latencies.extend(mine)

        readers = [threading.Thread(target=ReadRanking) for _ in range(args.readers)]
        for thread in readers:
            thread.start()
        started = time.monotonic()
        progress["phase"] = "submitting %d runs" % len(plan)
        submitters = [threading.Thread(target=Submit) for _ in range(args.clients)]
        for thread in submitters:
            thread.start()
        for thread in submitters:
            thread.join()
        submitted = time.monotonic()

        # Every accepted run to its verdict.
        runs = {}
        pending = set(sent)
        poller = bs.Client(port)
        while pending:
            progress["phase"] = "%d of %d runs still without a verdict" % (len(pending), len(sent))
            for run_id in sorted(pending):
                status, value = poller.Json("GET", "/api/runs/%d" % run_id)
                if status != 200:
                    failures.append("GET /api/runs/%d: status %d %r" % (run_id, status, value))
                    pending.discard(run_id)
                elif value.get("status") in ("ranked", "rejected"):
                    pending.discard(run_id)
            if pending:
                deadline.check(progress["phase"])
                time.sleep(0.01)  # the pace of the polling
        finished = time.monotonic()
        stop_reading.set()
        for thread in readers:
            thread.join()

        progress["phase"] = "checking the verdicts and the ranking"
        # Asked again now that nothing changes any more: ranks move while runs come in.
        for run_id in sent:
            status, value = poller.Json("GET", "/api/runs/%d" % run_id)
            if status == 200:
                runs[run_id] = value
            else:
                failures.append("GET /api/runs/%d: status %d %r" % (run_id, status, value))
        failures += CheckVerdicts(plan, entries, sent, runs, bs.RankingPages(poller))
        if ranking_failures:
            failures.append("%d of %d ranking requests failed, the first: %s" %
                            (len(ranking_failures), len(ranking_failures) + len(latencies), ranking_failures[0]))
        if not latencies:
            failures.append("no ranking request was answered")
        poller.Close()
        progress["phase"] = "stopping the server"
        board.Stop()
        total = finished - started
        report = {
            "backend": "postgres" if args.postgres else "sqlite", "runs": len(plan), "recordings": len(entries),
            "accepted": len(sent), "ranked": sum(1 for v in runs.values() if v.get("status") == "ranked"),
            "passes": sum(v.get("passes") or 0 for v in runs.values()),
            "cores": args.cores, "workers": args.workers, "clients": args.clients, "readers": args.readers,
            "submit_seconds": submitted - started, "total_seconds": total, "runs_per_second": len(plan) / total,
            "ranking_requests": len(latencies), "ranking_failures": len(ranking_failures),
            "ranking_p50_ms": 1000 * bs.Percentile(latencies, 0.50),
            "ranking_p99_ms": 1000 * bs.Percentile(latencies, 0.99),
            "ranking_max_ms": 1000 * max(latencies) if latencies else float("nan"),
        }
        return report, failures
    finally:
        watchdog.cancel()
        board.Kill()


def TimeOne(args, path, board):
    """Submits one recording to a new server: its verdict and the seconds from the 202 to it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    deadline = bs.Deadline(args.deadline)
    try:
        board.Start()
        client = bs.Client(board.port)
        status, value = client.Json("POST", "/api/runs", {"name": "one run", "replay": text})
        accepted = time.perf_counter()
        if status != 202:
            raise bs.TestFailure("%s: submission answered %d %r" % (path, status, value))
        run_id = value["id"]

        def Verdict():
            _, run = client.Json("GET", "/api/runs/%d" % run_id)
            return run if run.get("status") in ("ranked", "rejected") else None

        run = bs.Poll(deadline, "the verdict of %s" % path, Verdict, interval=0.002)
        seconds = time.perf_counter() - accepted
        client.Close()
        board.Stop()
        return run, seconds
    finally:
        board.Kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    AddCommonArguments(parser, runs=40)
    parser.add_argument("--readers", type=int, default=1, help="threads reading the ranking")
    parser.add_argument("--single", metavar="RECORDING", help="time the verdict of this one recording")
    parser.add_argument("--report", help="the figures as JSON")
    args = parser.parse_args()
    if args.runs < 1 or args.clients < 1 or args.readers < 1 or args.workers < 1:
        parser.error("--runs, --clients, --readers and --workers are at least 1")
    work = tempfile.mkdtemp(prefix="board-load-")
    schema = None
    failures, report = [], None
    try:
        ResolvePaths(args)
        if args.postgres:
            schema = PostgresSchema(args.postgres)
        board = Board(args.board, ServerArguments(args, work, schema), os.path.join(work, "server.log"), args.cores)
        if args.single:
            run, seconds = TimeOne(args, os.path.abspath(args.single), board)
            print("load_test: %s: %s, score %r, %r passes; %.3f s from its 202 to its verdict" %
                  (args.single, run["status"], run.get("score"), run.get("passes"), seconds), flush=True)
            if args.report:
                with open(args.report, "w", encoding="utf-8") as f:
                    json.dump({"status": run["status"], "score": run.get("score"), "passes": run.get("passes"),
                               "seconds": seconds}, f, indent=1)
            if run["status"] != "ranked":
                failures.append("%s: %r" % (args.single, run))
        else:
            manifest = recordings.Make(args.autoplay, args.game, args.source, args.recordings, args.runs, args.longest)
            entries = manifest["recordings"]
            report, failures = RunLoad(args, entries, ReadTexts(args, manifest), board)
    except (bs.TestFailure, RuntimeError, OSError, bs.http.client.HTTPException) as error:
        failures.append("%s: %s" % (type(error).__name__, error))
    finally:
        if schema:
            try:
                schema.Drop()
            except bs.TestFailure as error:
                failures.append(str(error))
    if report:
        print("load_test (%s): %d runs (%d passes) sent by %d clients, %d ranked, verdicts in %.1f s (%.1f runs/s); "
              "ranking asked %d times: p50 %.2f ms, p99 %.2f ms, max %.2f ms" %
              (report["backend"], report["runs"], report["passes"], args.clients, report["ranked"],
               report["total_seconds"], report["runs_per_second"], report["ranking_requests"],
               report["ranking_p50_ms"], report["ranking_p99_ms"], report["ranking_max_ms"]), flush=True)
        if args.report:
            with open(args.report, "w", encoding="utf-8") as f:
                json.dump(report, f, indent=1)
    return Report("load_test", failures, work)


if __name__ == "__main__":
    sys.exit(main())
