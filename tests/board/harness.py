"""What the API and tampering tests share: servers on fresh databases of one backend (a SQLite file,
or a new database of the private PostgreSQL), the game's recordings, and a runner of named tests.
"""
import argparse
import os
import shutil
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_support as bs  # noqa: E402
import fixtures  # noqa: E402

# Past this the whole test gives up, the servers killed first: a request that never comes back.
WATCHDOG_SECONDS = 900


class Harness:
    def __init__(self, description):
        parser = argparse.ArgumentParser(description=description)
        parser.add_argument("--server", required=True, help="tumblerun-board")
        parser.add_argument("--game", required=True, help="tumblerun")
        parser.add_argument("--autoplay", required=True, help="tumblerun-autoplay")
        parser.add_argument("--source", required=True, help="the folder holding data/dat")
        parser.add_argument("--fixtures", required=True, help="the folder the recordings are kept in")
        parser.add_argument("--postgres", help="a conninfo: test against PostgreSQL, not SQLite")
        parser.add_argument("--only", help="run the tests whose names hold this")
        self.args = parser.parse_args()
        self.backend = "postgres" if self.args.postgres else "sqlite"
        self.folder = tempfile.mkdtemp(prefix="board-test-")
        self.databases = bs.PostgresDatabases(self.args.postgres) if self.args.postgres else None
        self.servers = []
        self.count = 0
        self.recordings = fixtures.Fixtures(self.args.game, self.args.autoplay, self.args.source, self.args.fixtures)

    def Database(self):
        """The options of a fresh, empty database."""
        self.count += 1
        if self.databases:
            return ["--postgres", self.databases.New()]
        return ["--database", os.path.join(self.folder, "board-%d.db" % self.count)]

    def Start(self, args, database=None, name="server"):
        """A started server on `database` (the options of Database()), a fresh one when None."""
        self.count += 1
        log = os.path.join(self.folder, "%s-%d.log" % (name, self.count))
        server = bs.Server(self.args.server, (database or self.Database()) + ["--home", self.args.source] + list(args),
                           log)
        self.servers.append(server)
        server.Start()
        return server

    def Run(self, tests):
        """Runs each (name, function(harness)); every one, whatever failed before. Exit status."""
        failed = []
        timer = threading.Timer(WATCHDOG_SECONDS, self.GiveUp)
        timer.daemon = True
        timer.start()
        try:
            for name, test in tests:
                if self.args.only and self.args.only not in name:
                    continue
                started = time.monotonic()
                try:
                    test(self)
                    # A server that died on its own (a crash, a sanitizer's report) fails the test
                    # even when no request noticed.
                    for server in self.servers:
                        if server.process and server.process.poll() is not None and not server.ended_on_purpose:
                            raise bs.TestFailure("the server ended by itself, status %s (log: %s)" %
                                                 (server.process.returncode, server.log_path))
                    bs.Say("%s [%s]: %s (%.1f s)" % (os.path.basename(sys.argv[0]), self.backend, name,
                                                     time.monotonic() - started))
                except Exception as error:  # any failure, an assertion or a broken connection
                    bs.Say("%s [%s]: %s" % (os.path.basename(sys.argv[0]), self.backend, name))
                    failed.append(name)
                    bs.Say("  FAILED: %s\n%s" % (error, traceback.format_exc()))
                    for server in self.servers:
                        if server.process and server.log_path:
                            bs.Say("  log %s:\n%s" % (server.log_path, server.LogTail(1500)))
                finally:
                    self.StopAll()
        finally:
            timer.cancel()
            self.StopAll()
        if failed:
            bs.Say("%s [%s]: FAILED: %s (logs in %s)" % (os.path.basename(sys.argv[0]), self.backend,
                                                        ", ".join(failed), self.folder))
            return 1
        shutil.rmtree(self.folder, ignore_errors=True)
        bs.Say("%s [%s]: all passed" % (os.path.basename(sys.argv[0]), self.backend))
        return 0

    def StopAll(self):
        for server in self.servers:
            server.Kill()
        self.servers = []

    def GiveUp(self):
        bs.Say("FAILED: still running after %d s; the servers are killed" % WATCHDOG_SECONDS)
        for server in self.servers:
            server.Kill()
        os._exit(1)


def Expect(what, expected, got):
    if expected != got:
        raise bs.TestFailure("%s: expected %r, got %r" % (what, expected, got))


def ExpectError(what, answer, status, code):
    """An answer (status, JSON) that is the error `code` with `status` and a sentence."""
    got_status, value = answer
    if got_status != status or not isinstance(value, dict) or value.get("code") != code or not value.get("error"):
        raise bs.TestFailure("%s: expected %d %s, got %d %r" % (what, status, code, got_status, value))
