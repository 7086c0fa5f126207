"""What the ranking server's load and kill tests share: deadlines, a server process, a small HTTP
client, a private PostgreSQL, and the ranking's own rules checked from outside.

Python 3 standard library only. Nothing here sleeps to wait for something: every wait polls
against a deadline that fails with a message naming what did not happen.
"""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


class TestFailure(Exception):
    pass


class Deadline:
    """A point in time after which the wait it guards fails, naming what it waited for."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return self.end - time.monotonic()

    def check(self, what):
        if time.monotonic() > self.end:
            raise TestFailure("gave up waiting: %s" % what)


def Poll(deadline, what, condition, interval=0.005):
    """Calls `condition` until it returns something true, and returns that."""
    while True:
        value = condition()
        if value:
            return value
        deadline.check(what)
        time.sleep(interval)  # the pace of the polling, not a wait for the thing itself


class Server:
    """One tumblerun-board process on 127.0.0.1, optionally pinned to cores.

    It is started with --port 0 and picks a free port itself: its "listening on" line says which
    (a port found free here and handed over could be taken by another program in between). Its
    standard output and error go to `log` (a path). `Start` returns once it printed that it
    listens, and fails with the log's tail if it ended before that."""

    LISTENING = re.compile(rb"tumblerun-board: listening on http://127\.0\.0\.1:(\d+)")

    def __init__(self, binary, args, log, cores=None):
        self.binary, self.args, self.log_path, self.cores = binary, list(args), log, cores
        self.process = None
        self.port = None
        self.ended_on_purpose = False

    def Start(self, deadline_seconds=30):
        self.ended_on_purpose = False
        command = [self.binary, "--listen", "127.0.0.1", "--port", "0"] + self.args
        if self.cores:
            command = ["taskset", "-c", self.cores] + command
        log = open(self.log_path, "ab")
        log.write(("\n$ %s\n" % " ".join(command)).encode())
        log.flush()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
        log.close()
        listening = threading.Event()
        found = []

        def Read(process=self.process):
            with open(self.log_path, "ab") as out:
                for line in process.stdout:
                    out.write(line)
                    out.flush()
                    match = self.LISTENING.search(line)
                    if match and not listening.is_set():
                        found.append(int(match.group(1)))
                        listening.set()

        reader = threading.Thread(target=Read, daemon=True)
        reader.start()
        deadline = Deadline(deadline_seconds)
        while not listening.wait(0.01):
            if self.process.poll() is not None:
                reader.join()  # its output ends with the process: every line it wrote is read
                if listening.is_set():
                    break
                raise TestFailure("the server ended (status %s) before it listened:\n%s" %
                                  (self.process.returncode, self.LogTail()))
            deadline.check("the server to say it listens (log: %s)" % self.log_path)
        self.port = found[0]
        return self

    def LogTail(self, size=2000):
        with open(self.log_path, "rb") as f:
            return f.read()[-size:].decode(errors="replace")

    def Kill(self):
        """SIGKILL, then reaps the process."""
        self.ended_on_purpose = True
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        if self.process:
            self.process.wait()

    def Stop(self, seconds=20):
        """SIGTERM and a wait for the normal shutdown; SIGKILL and a failure if it does not come."""
        if not self.process or self.process.poll() is not None:
            return  # already ended: by itself unless Kill or Stop ended it
        self.ended_on_purpose = True
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.Kill()
            raise TestFailure("the server did not stop within %d s of SIGTERM (log: %s)" % (seconds, self.log_path))


class Client:
    """One keep-alive connection to the server; a new one after any failure."""

    def __init__(self, port, timeout=30):
        self.port, self.timeout = port, timeout
        self.connection = None

    def Request(self, method, path, body=None, headers=None):
        """(status, headers as a dict with lower-case names, body bytes); raises OSError or
        http.client.HTTPException when there is no answer."""
        if self.connection is None:
            self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            self.connection.request(method, path, body=body, headers=headers or {})
            answer = self.connection.getresponse()
            data = answer.read()
            result = (answer.status, {k.lower(): v for k, v in answer.getheaders()}, data)
            if answer.getheader("connection", "").lower() == "close":
                self.Close()
            return result
        except (OSError, http.client.HTTPException):
            self.Close()
            raise

    def Json(self, method, path, value=None):
        """(status, the answer's JSON value); the answer must be JSON."""
        body = None if value is None else json.dumps(value).encode()
        headers = {"Content-Type": "application/json"} if body is not None else {}
        status, answer_headers, data = self.Request(method, path, body, headers)
        try:
            return status, json.loads(data)
        except ValueError:
            raise TestFailure("%s %s: status %d, not JSON: %r" % (method, path, status, data[:200]))

    def Close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def RankingPages(client, per_page=100):
    """Every run of the ranking, page after page, as the server lists them."""
    runs, page = [], 1
    while True:
        status, value = client.Json("GET", "/api/ranking?page=%d&per_page=%d" % (page, per_page))
        if status != 200:
            raise TestFailure("GET /api/ranking page %d: status %d %r" % (page, status, value))
        runs += value["runs"]
        if len(value["runs"]) < per_page:
            if len(runs) != value["total"]:
                raise TestFailure("the ranking lists %d runs but says total %d" % (len(runs), value["total"]))
            return runs
        page += 1


def CheckRankingOrder(runs):
    """Score descending; of equal scores the earlier submission (the smaller id) first; ranks 1, 2, …

    Not judged by "submitted": two threads taking runs at once read the clock before the store
    gives them their ids, so the seconds shown may disagree with the order they were taken in."""
    for place, run in enumerate(runs, 1):
        if run["rank"] != place:
            raise TestFailure("ranking place %d says rank %r (run %r)" % (place, run["rank"], run))
    for above, below in zip(runs, runs[1:]):
        if (above["score"], -above["id"]) <= (below["score"], -below["id"]):
            raise TestFailure("ranking out of order: %r above %r" % (above, below))


def Percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Postgres:
    """A private PostgreSQL 15 for one test: its own folder, a unix socket in it, no TCP.

    initdb refuses root, so the cluster belongs to the `postgres` user when run as root."""

    BIN = "/usr/lib/postgresql/15/bin"

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="board-pg-")
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        self.socket = os.path.join(self.folder, "socket")
        os.mkdir(self.socket)
        self.as_user = []
        if os.geteuid() == 0:
            shutil.chown(self.folder, "postgres", "postgres")
            shutil.chown(self.socket, "postgres", "postgres")
            self.as_user = ["runuser", "-u", "postgres", "--"]
        self.started = False

    def Run(self, *command):
        result = subprocess.run(self.as_user + list(command), capture_output=True, text=True)
        if result.returncode != 0:
            raise TestFailure("%s failed:\n%s%s" % (" ".join(command), result.stdout, result.stderr))
        return result.stdout

    def Start(self):
        self.Run(self.BIN + "/initdb", "-D", self.data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                 "--no-sync")
        self.Run(self.BIN + "/pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "log"), "-w", "-t", "60",
                 "-o", "-c listen_addresses='' -k %s -c fsync=on -c max_connections=200" % self.socket, "start")
        self.started = True
        return self

    def CreateDatabase(self, name):
        self.Run(self.BIN + "/createdb", "-h", self.socket, "-U", "postgres", name)
        return "host=%s dbname=%s user=postgres" % (self.socket, name)

    def Stop(self):
        if self.started:
            subprocess.run(self.as_user + [self.BIN + "/pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop"],
                           capture_output=True)
            self.started = False
        shutil.rmtree(self.folder, ignore_errors=True)


def Say(*words):
    print(*words, flush=True)
    sys.stdout.flush()


class PostgresDatabases:
    """Fresh databases, one a server or group of servers, on a running PostgreSQL given by a
    conninfo (tests/board/postgres.sh's). psql is Debian's, from postgresql-client."""

    def __init__(self, conninfo):
        self.conninfo = conninfo
        self.count = 0

    def New(self, prefix="board"):
        self.count += 1
        name = "%s_%d_%d" % (prefix, os.getpid(), self.count)
        result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", self.conninfo, "-c",
                                 'CREATE DATABASE "%s"' % name], capture_output=True, text=True)
        if result.returncode != 0:
            raise TestFailure("cannot create the database %s:\n%s%s" % (name, result.stdout, result.stderr))
        return re.sub(r"dbname=\S+", "dbname=" + name, self.conninfo)


FINAL = ("ranked", "rejected")


def WaitForVerdict(client, run_id, deadline):
    """The run's status once it is ranked or rejected."""

    def Final():
        status, value = client.Json("GET", "/api/runs/%d" % run_id)
        if status != 200:
            raise TestFailure("GET /api/runs/%d: status %d %r" % (run_id, status, value))
        return value if value["status"] in FINAL else None

    return Poll(deadline, "a verdict on run %d" % run_id, Final, interval=0.02)


def VerdictLines(log_path):
    """{run id: [verdict, ...]} from a server's log: one line each time a worker stored one."""
    verdicts = {}
    with open(log_path, "rb") as f:
        for line in f:
            match = re.match(rb"tumblerun-board: run (\d+): (.*)", line)
            if match:
                verdicts.setdefault(int(match.group(1)), []).append(match.group(2).decode(errors="replace"))
    return verdicts
