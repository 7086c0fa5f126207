#!/usr/bin/env python3
"""The ranking server killed at any moment loses no accepted run.

    python3 tests/board/kill_test.py --board BOARD [--postgres CONNINFO] [--runs N] [--kills K]
        [--seed S] [--cores 0,1] [--workers 2] [--clients 4] [--longest FRAMES] [--recordings FOLDER]
        [--game TUMBLERUN] [--autoplay BOT] [--source DIR] [--deadline SECONDS]

The clients send the load test's submissions (bot recordings, some twice, some altered) while a
watcher asks for the status of every accepted run over and over. K times, at moments drawn from
the seed, the server is killed with SIGKILL and started again on the same database. A moment is a
point in the test's progress (runs accepted plus verdicts seen), so the kills fall among the
submissions and among the verifications whatever the machine's speed; one restart in four is
killed again within its first 30 ms, while it opens the database and puts back the runs it finds
being verified. A client whose request got no answer sends its run again once the server is
back, as a player's program would: the first try may have been stored or not.

Then, with the server up for good:
  - every run that was answered 202 is there and reached its verdict: none lost;
  - every run in the database is one the clients sent (a try without an answer may be there);
  - every verdict is right (as in the load test): a recording is ranked once, by one of its
    submissions, with its score; its others are duplicates of that one; altered ones differ;
  - no verdict ever changed once seen, so every ranked run stayed ranked through every restart;
  - the ranking lists exactly the ranked runs, in order.
A failure names the seed: the same seed draws the same moments again.
"""
import argparse
import os
import random
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import board_support as bs  # noqa: E402
import load_test as lt  # noqa: E402
import recordings  # noqa: E402

FINAL = ("ranked", "rejected")
ANSWER_ERRORS = (OSError, bs.http.client.HTTPException, bs.TestFailure)


def Kept(value):
    """What of a verdict must never change."""
    return (value.get("status"), value.get("code"), value.get("score"), value.get("reason"), value.get("name"))


class KillRun:
    def __init__(self, args, plan, board):
        self.args, self.plan, self.board = args, plan, board
        self.deadline = bs.Deadline(args.deadline)
        self.lock = threading.Condition()
        self.sent = {}       # run id answered 202 -> place in the plan
        self.names = {}      # every name sent -> place in the plan
        self.tries = 0
        self.unanswered = 0
        self.final = {}      # run id -> its verdict, as first seen
        self.seen = {}       # run id -> its status when last asked
        self.lost = set()
        self.kills = 0
        self.kill_points = []  # (accepted, verdicts seen) at each kill
        self.early_kills = 0   # kills of a server still starting
        self.submitting = True
        self.failures = []
        self.phase = "starting the server"

    def Fail(self, sentence):
        with self.lock:
            self.failures.append(sentence)

    def Queued(self):
        """Accepted runs not yet taken by a worker, as last seen (a new one counts as queued)."""
        return sum(1 for run_id in self.sent if self.seen.get(run_id, "queued") == "queued")

    def Progress(self):
        return len(self.sent) + len(self.final)

    def Request(self, client, generation, method, path, value=None):
        """The answer of the server up as of `generation`, or None when it was killed meanwhile.
        An error with no kill to explain it is the server's fault, but for one: a GET on a kept-alive
        connection the server closed as idle is asked again on a new one, as browsers do."""
        reused = client.connection is not None
        try:
            return client.Json(method, path, value)
        except ANSWER_ERRORS as error:
            client.Close()
            now, port = self.board.Current()
            if now != generation or port is None:
                return None
            if reused and method == "GET":
                return self.Request(client, generation, method, path, value)
            raise bs.TestFailure("%s %s: no answer (%s) though the server was not killed" % (method, path, error))

    def Connect(self, failed):
        """A client of the server up now, if it was started after generation `failed` (-1: any)."""
        now, port = self.board.Current()
        if port is None or now <= failed:
            now, port = self.board.WaitNewer(now if port is None else failed, self.deadline,
                                             "the server to come back (%s)" % self.phase)
        return now, bs.Client(port)

    def Submit(self, places):
        generation, client = self.Connect(-1)
        for place in places:
            submission = self.plan[place]
            # Runs come in as the workers take them, not all at once, so that the kills fall
            # among submissions and checks alike.
            self.WaitFor("fewer than %d accepted runs waiting in the queue" % self.args.backlog,
                         lambda: self.Queued() < self.args.backlog)
            for attempt in range(1, 1000):
                name = "%s a%d" % (submission["tag"], attempt)
                with self.lock:
                    self.names[name] = place
                    self.tries += 1
                # Each on a new connection: one kept alive through a long wait for the queue
                # might have been closed as idle, and a POST is not sent twice.
                client.Close()
                answer = self.Request(client, generation, "POST", "/api/runs",
                                      {"name": name, "replay": submission["text"]})
                if answer is None:
                    with self.lock:
                        self.unanswered += 1
                    generation, client = self.Connect(generation)
                    continue
                status, value = answer
                with self.lock:
                    if status != 202 or not isinstance(value.get("id"), int) or value["id"] in self.sent:
                        self.failures.append("%s: submission answered %d %r" % (name, status, value))
                    else:
                        self.sent[value["id"]] = place
                        self.lock.notify_all()
                break
        client.Close()

    def Watch(self, stop):
        """Asks for the status of every accepted run still waiting, sweep after sweep, and of every
        accepted run once after each start of the server: a verdict, once seen, must stay."""
        generation, client = self.Connect(-1)
        audited = 0  # the last server whose every run was asked for
        while not stop.is_set():
            everything = audited < generation
            with self.lock:
                ids = sorted(run_id for run_id in self.sent if everything or run_id not in self.final)
            for run_id in ids:
                answer = self.Request(client, generation, "GET", "/api/runs/%d" % run_id)
                if answer is None:
                    generation, client = self.Connect(generation)
                    everything = False
                    break
                status, value = answer
                if status != 200:
                    with self.lock:
                        if run_id not in self.lost:
                            self.lost.add(run_id)
                            self.failures.append("run %d, accepted, answered %d %r after %d kills: lost" %
                                                 (run_id, status, value, self.kills))
                    continue
                with self.lock:
                    if self.seen.get(run_id) != value.get("status"):
                        self.seen[run_id] = value.get("status")
                        self.lock.notify_all()
                    seen = self.final.get(run_id)
                    if seen is not None and Kept(seen) != Kept(value):
                        self.failures.append("run %d: its verdict %r became %r (after %d kills)" %
                                             (run_id, seen, value, self.kills))
                    elif seen is None and value.get("status") in FINAL:
                        self.final[run_id] = value
                        self.lock.notify_all()
            if everything:
                audited = generation
            if not ids:
                time.sleep(0.005)  # the pace of the sweeps while nothing waits
        client.Close()

    def WaitFor(self, what, condition):
        with self.lock:
            while not condition():
                if self.board.died:
                    raise bs.TestFailure("%s, while waiting for %s" % (self.board.died, what))
                self.deadline.check(what)
                self.lock.wait(0.05)

    def Kill(self, moments, early):
        """Kills the server at each moment and starts it again; where `early` gives a delay, the
        new server is killed too that long after it was started (opening its database, putting
        back the runs it finds being verified, or just listening), and started once more."""
        for k, (moment, delay) in enumerate(zip(moments, early), 1):
            self.phase = "kill %d of %d, at progress %d" % (k, len(moments), moment)
            self.WaitFor("progress %d before kill %d (%d accepted, %d verdicts)" %
                         (moment, k, len(self.sent), len(self.final)), lambda: self.Progress() >= moment)
            with self.lock:
                self.kill_points.append((len(self.sent), len(self.final)))
            self.board.Kill()
            self.kills = k
            if delay is not None:
                self.board.Start(wait=False)
                time.sleep(delay)  # the moment of this kill, drawn from the seed: no wait for anything
                self.board.Kill()
                self.early_kills += 1
            self.board.Start()

    def Scan(self, client):
        """Every run the database holds, by id: one past the highest known, by a margin for ids a
        sequence skipped at a crash."""
        with self.lock:
            highest = max(self.sent, default=0)
        found, run_id = {}, 1
        while run_id <= highest + 64:
            status, value = client.Json("GET", "/api/runs/%d" % run_id)
            if status == 200:
                found[run_id] = value
                highest = max(highest, run_id)
            elif status != 404:
                self.failures.append("GET /api/runs/%d: %d %r" % (run_id, status, value))
            run_id += 1
        return found

    def Run(self, moments, early):
        stop = threading.Event()
        self.board.Start()
        places = list(range(len(self.plan)))
        shares = [places[i::self.args.clients] for i in range(self.args.clients)]
        threads = [threading.Thread(target=self.Guard, args=(self.Submit, share), daemon=True) for share in shares]
        watcher = threading.Thread(target=self.Guard, args=(self.Watch, stop), daemon=True)
        for thread in threads + [watcher]:
            thread.start()
        started = time.monotonic()
        try:
            self.Kill(moments, early)
            self.phase = "the last submissions"
            for thread in threads:
                thread.join(max(0, self.deadline.left()))
                self.deadline.check("the clients to send every run")
            self.phase = "every accepted run to its verdict"
            self.WaitFor("every accepted run to its verdict (%d of %d have one)" % (len(self.final), len(self.sent)),
                         lambda: len(self.final) == len(self.sent) or self.failures)
        finally:
            stop.set()
            watcher.join()
        finished = time.monotonic()

        # What the database holds, now that only the runs sent without an answer may still wait.
        self.phase = "reading back every run"
        client = bs.Client(self.board.port)
        stored = self.Scan(client)
        waiting = [run_id for run_id, value in stored.items() if value.get("status") not in FINAL]

        def Finished():
            for run_id in list(waiting):
                status, value = client.Json("GET", "/api/runs/%d" % run_id)
                if value.get("status") in FINAL:
                    stored[run_id] = value
                    waiting.remove(run_id)
            return not waiting

        bs.Poll(self.deadline, "the runs sent without an answer to their verdicts: %r" % waiting[:10], Finished)
        known = {}
        for run_id, value in stored.items():
            place = self.names.get(value.get("name"))
            if place is None:
                self.failures.append("run %d %r: nobody sent it" % (run_id, value))
            else:
                known[run_id] = place
        for run_id, place in sorted(self.sent.items()):
            if run_id not in stored:
                self.failures.append("run %d (%s), accepted, is gone: lost" % (run_id, self.plan[place]["tag"]))
            elif known.get(run_id) != place:
                self.failures.append("run %d was sent as %s; the server has %r" %
                                     (run_id, self.plan[place]["tag"], stored[run_id]))
            elif Kept(self.final.get(run_id, {})) != Kept(stored[run_id]):
                self.failures.append("run %d: its verdict %r became %r" % (run_id, self.final.get(run_id), stored[run_id]))
        ranking = bs.RankingPages(client)
        client.Close()
        self.failures += lt.CheckVerdicts(self.plan, self.entries, known, {i: stored[i] for i in known}, ranking)
        self.board.Stop()
        return {
            "submissions": len(self.plan), "tries": self.tries, "unanswered": self.unanswered,
            "accepted": len(self.sent), "stored": len(stored), "kills": self.kills, "early_kills": self.early_kills, "seconds": finished - started,
            "ranked": sum(1 for v in stored.values() if v.get("status") == "ranked"),
            "duplicates": sum(1 for v in stored.values() if v.get("code") == "duplicate"),
            "differs": sum(1 for v in stored.values() if v.get("code") == "differs"),
            "lost": sum(1 for run_id in self.sent if run_id not in stored),
            "kill_points": self.kill_points,
        }

    def Guard(self, body, *arguments):
        """A thread's failure becomes the test's, and ends the wait for it."""
        try:
            body(*arguments)
        except (bs.TestFailure, OSError, ValueError, KeyError) as error:
            with self.lock:
                self.failures.append("%s: %s" % (body.__name__, error))
                self.lock.notify_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    lt.AddCommonArguments(parser, runs=40)
    parser.add_argument("--kills", type=int, default=5, help="times the server is killed (default 5)")
    parser.add_argument("--backlog", type=int, default=6, help="queued runs the clients keep at most (default 6)")
    args = parser.parse_args()
    if args.runs < 1 or args.clients < 1 or args.workers < 1 or args.backlog < 1 or args.kills < 0:
        parser.error("--runs, --clients, --workers and --backlog are at least 1, --kills at least 0")
    work = tempfile.mkdtemp(prefix="board-kill-")
    schema = None
    failures, report = [], None
    name = "kill_test (%s, seed %d)" % ("postgres" if args.postgres else "sqlite", args.seed)
    try:
        lt.ResolvePaths(args)
        manifest = recordings.Make(args.autoplay, args.game, args.source, args.recordings, args.runs, args.longest)
        entries = manifest["recordings"]
        plan = lt.PlanSubmissions(entries, lt.ReadTexts(args, manifest), args.seed)
        if args.postgres:
            schema = lt.PostgresSchema(args.postgres)
        board = lt.Board(args.board, lt.ServerArguments(args, work, schema), os.path.join(work, "server.log"), args.cores)
        run = KillRun(args, plan, board)
        run.entries = entries
        # On PostgreSQL a run being checked when the server is killed waits until its claim runs
        # out (the check's time limit and then some): the moments leave out the verdicts of as
        # many runs as could be stranded, so that no kill waits for one.
        span = 2 * len(plan) - (args.workers * args.kills if args.postgres else 0)
        span = max(1, span)
        draw = random.Random(args.seed)
        moments = sorted(draw.randrange(span) for _ in range(args.kills))
        # One restart in four is killed too, within its first 30 ms.
        early = [draw.uniform(0, 0.03) if draw.random() < 0.25 else None for _ in moments]
        watchdog = lt.Watchdog(args.deadline + 30, board, lambda: run.phase, name)
        try:
            report = run.Run(moments, early)
        finally:
            watchdog.cancel()
            board.Kill()
            failures += run.failures
    except (bs.TestFailure, RuntimeError, OSError, bs.http.client.HTTPException) as error:
        failures.append("%s: %s" % (type(error).__name__, error))
    finally:
        if schema:
            try:
                schema.Drop()
            except bs.TestFailure as error:
                failures.append(str(error))
    if report:
        print("%s: %d submissions in %d tries (%d without an answer), %d kill -9 (and %d more while starting) "
              "in %.1f s; %d accepted, %d lost; %d runs stored: %d ranked, %d duplicates, %d differing" %
              (name, report["submissions"], report["tries"], report["unanswered"], report["kills"],
               report["early_kills"], report["seconds"],
               report["accepted"], report["lost"], report["stored"], report["ranked"], report["duplicates"],
               report["differs"]), flush=True)
        print("%s: killed at (accepted, verdicts) %s" %
              (name, " ".join("%d,%d" % point for point in report["kill_points"])), flush=True)
    return lt.Report(name, failures, work)


if __name__ == "__main__":
    sys.exit(main())
