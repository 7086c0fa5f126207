// tumblerun-board: the ranking server. Reads the command line, opens the database, starts the
// workers and the HTTP server, and stops them all on SIGINT or SIGTERM. Exit status 2 for a bad
// command line or a database that cannot be opened, 1 when it cannot listen.
#include <httplib.h>
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "board/server.h"
#include "board/store.h"
#include "board/verify_queue.h"

namespace {

// Each default stands until ParseCommandLine overwrites it in place, so an option left out keeps
// the value given here, and the last of a repeated option wins.
struct BoardOptions {
    std::string listen = "127.0.0.1";
    int port = 8080;
    std::string database = "tumblerun-board.db";
    // Empty selects the SQLite file. Once this is set `database` is not used, whichever of the two
    // options came first.
    std::string postgres;  // a conninfo: PostgreSQL instead of the SQLite file
    VerifySettings verify;
    ServerSettings server;
};

const char* UsageText() {
    return "Usage: tumblerun-board [OPTION]...\n"
           "The TumbleRun world ranking: plays every run it is sent and ranks the score it computed.\n"
           "  --listen ADDRESS     the address to listen on (default 127.0.0.1)\n"
           "  --port N             the port (default 8080; 0 picks a free one)\n"
           "  --database FILE      the SQLite file (default tumblerun-board.db)\n"
           "  --postgres CONNINFO  a PostgreSQL database instead, which several servers may share\n"
           "  --workers N          runs verified at once (default: one a core; 0 verifies none)\n"
           "  --home DIR           the game's folder, holding its data/ (default: this build's)\n"
           "  --page DIR           the browser build's folder, served under /play/ to watch runs\n"
           "  --max-body BYTES     the largest request body (default 2097152)\n"
           "  --max-passes N       the longest recording, in passes (default 108000, 30 minutes)\n"
           "  --max-seconds S      the longest check of one run (default 10)\n"
           "  --check-pace N       at most N passes a second in each check, to leave the cores\n"
           "                       to other work (default 0: as fast as they go)\n"
           "  --rate N             submissions a minute from one address (default 30; 0: no limit)\n"
           "  --forwarded-for      behind a reverse proxy on this machine: take the client's\n"
           "                       address from X-Forwarded-For on requests from loopback\n"
           "  --help, --version\n";
}

// stat follows symbolic links, so a link to a folder passes. A path that is missing or cannot be
// reached counts as no folder.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whole numbers only, in [minimum, maximum].
bool ParseWhole(const std::string& text, long long minimum, long long maximum, long long& value) {
    // Eighteen digits at most keeps std::stoll from throwing: 999999999999999999 still fits in a
    // long long. Signs and spaces are refused, so "-1" and "+5" fail here, while leading zeros
    // pass and "0080" is 80.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // `value` is written before the range is checked, so callers use it only after a true result.
    value = std::stoll(text);
    return value >= minimum && value <= maximum;
}

// 0 to go on, else the exit status (0 after --help).
int ParseCommandLine(int argc, char** argv, BoardOptions& options, bool& done) {
    // A return of 0 means both "go on" and "help was printed"; `done` is what tells main the two
    // apart.
    done = false;
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown. One worker is used then,
    // because 0 workers is a setting of its own that verifies nothing.
    options.verify.workers = cores ? cores : 1;
    options.verify.homeFolder = TUMBLERUN_BOARD_HOME;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Options act in the order given: `--help --port x` prints the help and ends with 0, while
        // `--port x --help` stops at the bad port with 2.
        if (option == "--help") {
            std::fputs(UsageText(), stdout);
            done = true;
            return 0;
        }
        if (option == "--version") {
            std::printf("tumblerun-board %s\n", TUMBLERUN_VERSION);
            done = true;
            return 0;
        }
        // Options without a value have to be handled above the check for a next argument; below
        // it, this one would swallow the option that follows.
        if (option == "--forwarded-for") {
            options.server.forwardedFor = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tumblerun-board: %s needs a value (see --help)\n", option.c_str());
            return 2;
        }
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // dashes.
        std::string value = argv[++i];
        long long number = 0;
        // Returns the exit status itself, so a branch can report the fault and leave in one
        // statement.
        auto bad = [&](const char* what) {
            std::fprintf(stderr, "tumblerun-board: %s %s: %s\n", option.c_str(), value.c_str(), what);
            return 2;
        };
        if (option == "--listen") {
            if (value.empty()) return bad("an address is needed");
            options.listen = value;
        } else if (option == "--port") {
            if (!ParseWhole(value, 0, 65535, number)) return bad("a port is 0 to 65535");
            options.port = static_cast<int>(number);
        } else if (option == "--database") {
            if (value.empty()) return bad("a file is needed");
            options.database = value;
        } else if (option == "--postgres") {
            if (value.empty()) return bad("a connection string is needed");
            options.postgres = value;
        } else if (option == "--workers") {
            if (!ParseWhole(value, 0, 1024, number)) return bad("workers are 0 to 1024");
            options.verify.workers = static_cast<unsigned>(number);
        } else if (option == "--home") {
            // Not checked here: the test after the loop covers this value and the built-in default
            // alike.
            options.verify.homeFolder = value;
        } else if (option == "--page") {
            if (!IsFolder(value)) return bad("not a folder");
            options.server.pageFolder = value;
        } else if (option == "--max-body") {
            if (!ParseWhole(value, 1024, 1LL << 30, number)) return bad("the body limit is 1024 bytes to 1 GiB");
            options.server.maxBody = static_cast<size_t>(number);
        } else if (option == "--max-passes") {
            // The upper bound is the largest uint32_t, so the cast below loses nothing.
            if (!ParseWhole(value, 1, 0xFFFFFFFFLL, number)) return bad("passes are 1 to 4294967295");
            options.verify.maxPasses = static_cast<uint32_t>(number);
            // The queue and the routes each hold a copy of this limit, and both are set here so
            // that they agree.
            options.server.maxPasses = options.verify.maxPasses;
        } else if (option == "--max-seconds") {
            char* end = nullptr;
            double seconds = std::strtod(value.c_str(), &end);
            // `*end` must be the terminator, so "10s" is refused. The range is written as a
            // negated test because strtod accepts "nan", for which every comparison is false;
            // "inf" fails the upper bound.
            if (value.empty() || *end != '\0' || !(seconds > 0 && seconds <= 3600)) return bad("seconds are more than 0, at most 3600");
            options.verify.maxSeconds = seconds;
        } else if (option == "--check-pace") {
            if (!ParseWhole(value, 0, 100000000, number)) return bad("the pace is 0 to 100000000 passes a second");
            options.verify.passesPerSecond = static_cast<uint32_t>(number);
        } else if (option == "--rate") {
            if (!ParseWhole(value, 0, 1000000, number)) return bad("the rate is 0 to 1000000 a minute");
            options.server.ratePerMinute = static_cast<unsigned>(number);
        } else {
            std::fprintf(stderr, "tumblerun-board: unknown option %s (see --help)\n", option.c_str());
            return 2;
        }
    }
    // Tested after the loop, so only the final folder counts, and --help and --version work
    // without the game's data.
    if (!IsFolder(options.verify.homeFolder + "/data")) {
        std::fprintf(stderr, "tumblerun-board: --home %s: no data/ folder of the game in it\n", options.verify.homeFolder.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // glibc reserves 128 MiB of address space for each thread's own malloc arena; with the HTTP
    // pool and the workers that is gigabytes, and under an address-space limit (ulimit -v) the
    // reservations fail over and over and every answer slows down. A few shared arenas are enough
    // for a server that spends its time playing runs.
    mallopt(M_ARENA_MAX, 4);
    BoardOptions options;
    bool done = false;
    if (int status = ParseCommandLine(argc, argv, options, done); status != 0 || done) return status;

    // The signals that stop the server are taken by sigwait below, in this thread only; every
    // thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the store, the queue and the listener exist. A signal that comes during the
    // start stays pending until sigwait takes it, so it is not lost.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection the client has closed could end the whole process;
    // ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    // Declared before the queue and the server, which are both set up with *store, so that it is
    // destroyed after them.
    std::unique_ptr<Store> store;
    try {
        store = options.postgres.empty() ? OpenSqliteStore(options.database) : OpenPostgresStore(options.postgres);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tumblerun-board: %s\n", error.what());
        return 2;
    }

    VerifyQueue queue(*store, options.verify);
    RateLimit rateLimit(options.server.ratePerMinute);
    httplib::Server server;
    std::string error;
    // The routes are in place before the port is bound, so no request can arrive ahead of its
    // handler.
    if (!SetUpRoutes(server, *store, queue, rateLimit, options.server, error)) {
        std::fprintf(stderr, "tumblerun-board: %s\n", error.c_str());
        return 2;
    }
    int port = options.port;
    // Both ways of binding end in one test: `port` becomes the port in use, or is negative on
    // failure. options.port keeps the number asked for, for the message.
    if (port == 0) {
        port = server.bind_to_any_port(options.listen);
    } else if (!server.bind_to_port(options.listen, port)) {
        port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "tumblerun-board: cannot listen on %s port %d\n", options.listen.c_str(), options.port);
        return 1;
    }
    // Started only once the port is bound, so the failures above return with no started queue to
    // stop and no thread to join.
    queue.Start();
    // listen_after_bind blocks until server.stop(), so it gets its own thread while this one waits
    // for a signal. From here to the join there must be no early return: destroying a joinable
    // std::thread terminates the program.
    std::thread listener([&] { server.listen_after_bind(); });
    std::string host = options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
    std::printf("tumblerun-board: listening on http://%s:%d\n", host.c_str(), port);
    // Output to a pipe or file is held in a buffer, and this thread is about to wait. Flushing
    // lets a program that started the server with port 0 read the chosen port at once.
    std::fflush(stdout);

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    std::fprintf(stderr, "tumblerun-board: stopping (%s)\n", signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
    // The order matters: stopping the server makes listen_after_bind return, the join waits for
    // that, and only then is the queue stopped, since handlers may use it until the listener has
    // ended.
    server.stop();
    listener.join();
    queue.Stop();
    return 0;
}
