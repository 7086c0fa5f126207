#!/usr/bin/env python3
"""The ranking server under load: many bot runs submitted at once while the ranking is read.

    python3 tests/board/load_test.py --server BOARD --game TUMBLERUN --autoplay BOT --source DIR
        --recordings FOLDER [--count N] [--longest FRAMES] [--backend sqlite|postgres]
        [--clients K] [--cores 0,1] [--workers 2] [--deadline SECONDS] [--report FILE]

Starts the server on 127.0.0.1 (a free port), pinned to two cores with two workers, on a new
SQLite file or a new database of a private PostgreSQL. K client threads submit N recordings of the
bot (tests/board/recordings.py, made or reused in FOLDER) while another thread asks for the first
page of the ranking, over and over. Then:
  - every submission was accepted (202) and every accepted run reaches its verdict, ranked;
  - each ranked score is the one `tumblerun --verify` printed for that recording;
  - the ranking holds exactly those runs, in order (score descending, the earlier submission first
    of equal scores), and each run's own rank is its place there;
  - the server answered every ranking request, 200 with JSON.
The ranking's latencies are printed (and written to FILE as JSON for bench/board.sh) but not
judged: speed is the benchmark's business. Past the deadline the test kills the server and fails.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_support as bs  # noqa: E402
import recordings  # noqa: E402


def Watchdog(seconds, servers, what):
    """Ends the whole test when it runs past its time, the servers first."""

    def Fire():
        print("load_test: FAILED: still running after %d s (%s); the server is killed" % (seconds, what()),
              file=sys.stderr, flush=True)
        for server in servers:
            server.Kill()
        os._exit(1)

    timer = threading.Timer(seconds, Fire)
    timer.daemon = True
    timer.start()
    return timer


def RunLoad(args, manifest, folder, server_args, log_path):
    entries = manifest["recordings"][:args.count]
    texts = []
    for entry in entries:
        with open(os.path.join(args.recordings, entry["file"]), encoding="utf-8") as f:
            texts.append(f.read())

    server = bs.Server(args.server, server_args, log_path, cores=args.cores)
    progress = {"phase": "starting the server"}
    deadline = bs.Deadline(args.deadline)
    # The last resort, for a request that never comes back: the polls fail by the deadline first.
    watchdog = Watchdog(args.deadline + 30, [server], lambda: progress["phase"])
    failures = []
    try:
        server.Start()
        accepted = {}  # id -> recording index
        lock = threading.Lock()
        next_index = iter(range(len(entries)))
        stop_reading = threading.Event()
        latencies, ranking_failures = [], []

        def Submit():
            client = bs.Client(server.port)
            while True:
                with lock:
                    i = next(next_index, None)
                if i is None:
                    break
                try:
                    status, value = client.Json("POST", "/api/runs", {"name": "bot %d" % i, "replay": texts[i]})
                except (OSError, bs.TestFailure) as error:
                    with lock:
                        failures.append("recording %s: no answer to the submission (%s)" % (entries[i]["file"], error))
                    continue
                with lock:
                    if status != 202 or value.get("status") != "queued" or not isinstance(value.get("id"), int) \
                            or value.get("url") != "/api/runs/%s" % value.get("id"):
                        failures.append("recording %s: submission answered %d %r" % (entries[i]["file"], status, value))
                    else:
                        accepted[value["id"]] = i
            client.Close()

        def ReadRanking():
            client = bs.Client(server.port)
            while not stop_reading.is_set():
                started = time.perf_counter()
                try:
                    status, _, data = client.Request("GET", "/api/ranking?page=1&per_page=20")
                    elapsed = time.perf_counter() - started
                    json.loads(data)
                    if status != 200:
                        ranking_failures.append("status %d" % status)
                    latencies.append(elapsed)
                except (OSError, ValueError, bs.http.client.HTTPException) as error:
                    ranking_failures.append(repr(error))
            client.Close()

        reader = threading.Thread(target=ReadRanking)
        reader.start()
        started = time.monotonic()
        progress["phase"] = "submitting %d runs" % len(entries)
        submitters = [threading.Thread(target=Submit) for _ in range(args.clients)]
        for thread in submitters:
            thread.start()
        for thread in submitters:
            thread.join()
        submitted = time.monotonic()

        # Every accepted run to its verdict.
        verdicts = {}
        pending = set(accepted)
        poller = bs.Client(server.port)
        while pending:
            progress["phase"] = "%d of %d runs still without a verdict" % (len(pending), len(accepted))
            for run_id in sorted(pending):
                status, value = poller.Json("GET", "/api/runs/%d" % run_id)
                if status != 200:
                    failures.append("GET /api/runs/%d: status %d %r" % (run_id, status, value))
                    pending.discard(run_id)
                elif value.get("status") in ("ranked", "rejected"):
                    verdicts[run_id] = value
                    pending.discard(run_id)
            if pending:
                deadline.check(progress["phase"])
                time.sleep(0.01)  # the pace of the polling
        finished = time.monotonic()
        stop_reading.set()
        reader.join()

        progress["phase"] = "checking the ranking"
        for run_id, value in sorted(verdicts.items()):
            entry = entries[accepted[run_id]]
            expected = {"id": run_id, "name": "bot %d" % accepted[run_id], "status": "ranked", "code": None,
                        "score": entry["score"]}
            got = {k: value.get(k) for k in expected}
            if got != expected:
                failures.append("run %d (recording %s, survive %d): expected %r, got %r" %
                                (run_id, entry["file"], entry["survive"], expected, value))
        runs = bs.RankingPages(poller)
        try:
            bs.CheckRankingOrder(runs)
        except bs.TestFailure as error:
            failures.append(str(error))
        listed = [run["id"] for run in runs]
        if sorted(listed) != sorted(accepted):
            failures.append("the ranking lists %d runs, %d were accepted; missing %s, extra %s" %
                            (len(listed), len(accepted), sorted(set(accepted) - set(listed))[:10],
                             sorted(set(listed) - set(accepted))[:10]))
        for run in runs:
            # A rank moves while runs are still coming in: asked again now, it must be the place.
            status, own = poller.Json("GET", "/api/runs/%d" % run["id"])
            if status != 200 or own.get("rank") != run["rank"] or own.get("score") != run["score"]:
                failures.append("run %d: the ranking says rank %d score %d, its status said rank %r score %r" %
                                (run["id"], run["rank"], run["score"], own.get("rank"), own.get("score")))
            if run.get("replay") != "/api/runs/%d/replay" % run["id"]:
                failures.append("run %d: replay link %r" % (run["id"], run.get("replay")))
        if ranking_failures:
            failures.append("%d of %d ranking requests failed, the first: %s" %
                            (len(ranking_failures), len(ranking_failures) + len(latencies), ranking_failures[0]))
        if not latencies:
            failures.append("no ranking request was answered")
        poller.Close()
        progress["phase"] = "stopping the server"
        server.Stop()
        watchdog.cancel()
        total = finished - started
        report = {
            "backend": args.backend, "runs": len(entries), "accepted": len(accepted),
            "ranked": sum(1 for v in verdicts.values() if v.get("status") == "ranked"),
            "passes": sum(e["passes"] or 0 for e in entries),
            "submit_seconds": submitted - started, "total_seconds": total, "runs_per_second": len(entries) / total,
            "ranking_requests": len(latencies), "ranking_failures": len(ranking_failures),
            "ranking_p50_ms": 1000 * bs.Percentile(latencies, 0.50),
            "ranking_p99_ms": 1000 * bs.Percentile(latencies, 0.99),
            "ranking_max_ms": 1000 * max(latencies) if latencies else float("nan"),
        }
        return report, failures
    finally:
        watchdog.cancel()
        server.Kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--autoplay", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--recordings", required=True)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--longest", type=int, default=3000)
    parser.add_argument("--backend", choices=["sqlite", "postgres"], default="sqlite")
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--deadline", type=float, default=120)
    parser.add_argument("--report")
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)

    manifest = recordings.Make(os.path.abspath(args.autoplay), os.path.abspath(args.game), args.source,
                               args.recordings, args.count, args.longest)
    work = tempfile.mkdtemp(prefix="board-load-")
    postgres = None
    try:
        server_args = ["--workers", str(args.workers), "--home", args.source, "--rate", "1000000"]
        if args.backend == "postgres":
            postgres = bs.Postgres().Start()
            server_args += ["--postgres", postgres.CreateDatabase("board")]
        else:
            server_args += ["--database", os.path.join(work, "board.db")]
        log_path = os.path.join(work, "server.log")
        try:
            report, failures = RunLoad(args, manifest, work, server_args, log_path)
        except bs.TestFailure as error:
            report, failures = None, [str(error)]
        if report:
            print("load_test (%s): %d runs (%d passes) submitted by %d clients, %d ranked in %.1f s (%.1f runs/s); "
                  "ranking asked %d times: p50 %.2f ms, p99 %.2f ms, max %.2f ms" %
                  (args.backend, report["runs"], report["passes"], args.clients, report["ranked"],
                   report["total_seconds"], report["runs_per_second"], report["ranking_requests"],
                   report["ranking_p50_ms"], report["ranking_p99_ms"], report["ranking_max_ms"]), flush=True)
            sys.stdout.flush()
            if args.report:
                with open(args.report, "w", encoding="utf-8") as f:
                    json.dump(report, f, indent=1)
        if failures:
            print("load_test (%s): FAILED (server log kept in %s):" % (args.backend, work), file=sys.stderr)
            for failure in failures[:30]:
                print("  " + failure, file=sys.stderr)
            if len(failures) > 30:
                print("  … and %d more" % (len(failures) - 30), file=sys.stderr)
            return 1
        shutil.rmtree(work, ignore_errors=True)
        return 0
    finally:
        if postgres:
            postgres.Stop()


if __name__ == "__main__":
    sys.exit(main())
