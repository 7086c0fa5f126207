// The runs in a PostgreSQL database that several servers may share, with one queue: each worker
// takes the oldest waiting run with SELECT ... FOR UPDATE SKIP LOCKED, so two never take the same.
//
// Claims are leases, not open transactions: the claim (status `verifying`, a token, an expiry by
// the database's clock) is committed at once, so every server can show the run as being verified,
// and no transaction stays open for the seconds a check takes. A server that dies leaves its
// claims to run out; any server then takes them again, while the others go on. A finish (or a
// release) changes the row only under the claim's own token, so a run whose lease ran out on a
// slow server and was taken again is written once, by the newer claim.
//
// A connection is used by one call at a time; calls take one from a small pool and open more as
// needed. A connection found broken is dropped and the call fails (the caller retries); it is never
// retried here, where it could store a run twice.
#include "board/store.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr size_t MaxConnections = 32;
// SQLSTATE of a unique index refusing a row: two servers ranked the same run at once.
constexpr const char* UniqueViolation = "23505";

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct PostgresError : StoreError {
    PostgresError(const std::string& message, std::string state) : StoreError(message), sqlState(std::move(state)) {}
    std::string sqlState;
};

// Text parameters, $1 first; an absent value is NULL.
class Parameters {
public:
    Parameters& Add(const std::string& value) {
        values_.push_back(value);
        present_.push_back(true);
        return *this;
    }
    Parameters& Add(int64_t value) { return Add(std::to_string(value)); }
    Parameters& AddNull() {
        values_.emplace_back();
        present_.push_back(false);
        return *this;
    }
    std::vector<const char*> Pointers() const {
        std::vector<const char*> pointers;
        for (size_t i = 0; i < values_.size(); ++i) pointers.push_back(present_[i] ? values_[i].c_str() : nullptr);
        return pointers;
    }

private:
    std::vector<std::string> values_;
    std::vector<bool> present_;
};

Result Run(PGconn* connection, const char* sql, const Parameters& parameters = Parameters()) {
    std::vector<const char*> values = parameters.Pointers();
    Result result(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        std::string message = PQerrorMessage(connection);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw PostgresError("PostgreSQL: " + message, state ? state : "");
    }
    return result;
}

// Statements without parameters, several at once (the schema).
void RunScript(PGconn* connection, const char* sql) {
    Result result(PQexec(connection, sql));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        std::string message = PQerrorMessage(connection);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw StoreError("PostgreSQL: " + message);
    }
}

std::string Text(const Result& result, int row, int column) {
    return std::string(PQgetvalue(result.get(), row, column), static_cast<size_t>(PQgetlength(result.get(), row, column)));
}
int64_t Int(const Result& result, int row, int column) { return std::stoll(Text(result, row, column)); }
std::optional<int64_t> MaybeInt(const Result& result, int row, int column) {
    if (PQgetisnull(result.get(), row, column)) return std::nullopt;
    return Int(result, row, column);
}

PGconn* Connect(const std::string& conninfo) {
    PGconn* connection = PQconnectdb(conninfo.c_str());
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        std::string message = connection ? PQerrorMessage(connection) : "out of memory";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        PQfinish(connection);
        throw StoreError("cannot connect to PostgreSQL: " + message);
    }
    // Timestamps in answers are UTC whatever the server's own zone.
    Run(connection, "SET TIME ZONE 'UTC'");
    return connection;
}

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(PGconn* connection) : connection_(connection) { Run(connection, "BEGIN"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!done_ && PQstatus(connection_) == CONNECTION_OK) PQclear(PQexec(connection_, "ROLLBACK"));
    }
    void Commit() {
        Run(connection_, "COMMIT");
        done_ = true;
    }

private:
    PGconn* connection_;
    bool done_ = false;
};

class PostgresStore final : public Store {
public:
    explicit PostgresStore(std::string conninfo) : conninfo_(std::move(conninfo)) {}
    ~PostgresStore() override {
        for (PGconn* connection : idle_) PQfinish(connection);
    }

    // Creates the tables when missing; refuses a database of another schema version.
    void CreateSchema() {
        Lease connection(*this);
        Transaction transaction(connection.Get());
        // Servers starting together create the tables once.
        Run(connection.Get(), "SELECT pg_advisory_xact_lock(7248015)");
        RunScript(connection.Get(),
            "CREATE TABLE IF NOT EXISTS board_schema (version INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS runs ("
            " id BIGSERIAL PRIMARY KEY,"
            " name TEXT NOT NULL,"
            " replay TEXT NOT NULL,"
            " submitted TEXT NOT NULL,"
            " status TEXT NOT NULL CHECK (status IN ('queued', 'verifying', 'ranked', 'rejected')),"
            " code TEXT, reason TEXT, score BIGINT, passes BIGINT, run_key TEXT,"
            " claim TEXT, lease_until TIMESTAMPTZ);"
            "CREATE INDEX IF NOT EXISTS runs_waiting ON runs (status, id);"
            "CREATE INDEX IF NOT EXISTS runs_ranking ON runs (score DESC, id) WHERE status = 'ranked';"
            "CREATE UNIQUE INDEX IF NOT EXISTS runs_ranked_key ON runs (run_key) WHERE status = 'ranked';");
        Result version = Run(connection.Get(), "SELECT version FROM board_schema");
        if (PQntuples(version.get()) == 0) {
            Run(connection.Get(), "INSERT INTO board_schema (version) VALUES ($1)", Parameters().Add(int64_t{BoardSchemaVersion}));
        } else if (Int(version, 0, 0) != BoardSchemaVersion) {
            throw StoreError("the database has schema version " + Text(version, 0, 0) + "; this server knows " +
                             std::to_string(BoardSchemaVersion));
        }
        transaction.Commit();
    }

    int64_t AddRun(const std::string& name, const std::string& replay, const std::string& submitted) override {
        Lease connection(*this);
        Result added = Run(connection.Get(),
                           "INSERT INTO runs (name, replay, submitted, status) VALUES ($1, $2, $3, 'queued') RETURNING id",
                           Parameters().Add(name).Add(replay).Add(submitted));
        return Int(added, 0, 0);
    }

    std::optional<RunStatus> FindRun(int64_t id) override {
        Lease connection(*this);
        Result found = Run(connection.Get(),
                           "SELECT id, name, status, code, reason, score, passes, submitted,"
                           " CASE WHEN status = 'ranked' THEN 1 + (SELECT COUNT(*) FROM runs AS better WHERE better.status = 'ranked'"
                           " AND (better.score > runs.score OR (better.score = runs.score AND better.id < runs.id))) END,"
                           " CASE WHEN status = 'ranked' THEN (SELECT COUNT(*) FROM runs AS ranked WHERE ranked.status = 'ranked') END"
                           " FROM runs WHERE id = $1",
                           Parameters().Add(id));
        if (PQntuples(found.get()) == 0) return std::nullopt;
        RunStatus run;
        run.id = Int(found, 0, 0);
        run.name = Text(found, 0, 1);
        run.status = Text(found, 0, 2);
        run.code = Text(found, 0, 3);
        run.reason = Text(found, 0, 4);
        run.score = MaybeInt(found, 0, 5);
        run.passes = MaybeInt(found, 0, 6);
        run.submitted = Text(found, 0, 7);
        run.rank = MaybeInt(found, 0, 8);
        run.total = MaybeInt(found, 0, 9);
        return run;
    }

    std::optional<std::string> FindRankedReplay(int64_t id) override {
        Lease connection(*this);
        Result found = Run(connection.Get(), "SELECT replay FROM runs WHERE id = $1 AND status = 'ranked'", Parameters().Add(id));
        if (PQntuples(found.get()) == 0) return std::nullopt;
        return Text(found, 0, 0);
    }

    RankingSlice Ranking(int64_t offset, int64_t count) override {
        Lease connection(*this);
        // One snapshot: the total and the rows of the same moment.
        Transaction transaction(connection.Get());
        Run(connection.Get(), "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        RankingSlice slice;
        slice.total = Int(Run(connection.Get(), "SELECT COUNT(*) FROM runs WHERE status = 'ranked'"), 0, 0);
        Result rows = Run(connection.Get(),
                          "SELECT id, name, score, submitted FROM runs WHERE status = 'ranked'"
                          " ORDER BY score DESC, id ASC LIMIT $1 OFFSET $2",
                          Parameters().Add(count).Add(offset));
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            slice.runs.push_back(RankedRun{offset + row + 1, Int(rows, row, 0), Text(rows, row, 1), Int(rows, row, 2), Text(rows, row, 3)});
        transaction.Commit();
        return slice;
    }

    int64_t WaitingCount() override {
        Lease connection(*this);
        return Int(Run(connection.Get(), "SELECT COUNT(*) FROM runs WHERE status IN ('queued', 'verifying')"), 0, 0);
    }

    std::optional<ClaimedRun> ClaimRun(const std::string& claim, double leaseSeconds) override {
        Lease connection(*this);
        Result taken = Run(connection.Get(),
                           "UPDATE runs SET status = 'verifying', claim = $1, lease_until = now() + make_interval(secs => $2)"
                           " WHERE id = (SELECT id FROM runs WHERE status = 'queued' OR (status = 'verifying' AND lease_until < now())"
                           " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING id, replay",
                           Parameters().Add(claim).Add(std::to_string(leaseSeconds)));
        if (PQntuples(taken.get()) == 0) return std::nullopt;
        return ClaimedRun{Int(taken, 0, 0), Text(taken, 0, 1), claim};
    }

    RunVerdict FinishRun(const ClaimedRun& run, const RunVerdict& verdict) override {
        Lease connection(*this);
        try {
            return Finish(connection.Get(), run, verdict);
        } catch (const PostgresError& error) {
            // Another server ranked the same run between our look and our write: look again.
            if (error.sqlState != UniqueViolation) throw;
            return Finish(connection.Get(), run, verdict);
        }
    }

    void ReleaseRun(const ClaimedRun& run) override {
        Lease connection(*this);
        Run(connection.Get(),
            "UPDATE runs SET status = 'queued', claim = NULL, lease_until = NULL WHERE id = $1 AND status = 'verifying' AND claim = $2",
            Parameters().Add(run.id).Add(run.claim));
    }

private:
    RunVerdict Finish(PGconn* connection, const ClaimedRun& run, const RunVerdict& verdict) {
        Transaction transaction(connection);
        RunVerdict stored = verdict;
        if (verdict.ranked) {
            Result same = Run(connection, "SELECT id FROM runs WHERE status = 'ranked' AND run_key = $1 AND id <> $2 LIMIT 1",
                              Parameters().Add(verdict.runKey).Add(run.id));
            if (PQntuples(same.get()) > 0) {
                stored.ranked = false;
                stored.code = "duplicate";
                stored.reason = DuplicateReason(Int(same, 0, 0));
            }
        }
        Parameters parameters;
        parameters.Add(std::string(stored.ranked ? "ranked" : "rejected"));
        if (stored.ranked) {
            parameters.AddNull().AddNull().Add(stored.score);
        } else {
            parameters.Add(stored.code).Add(stored.reason).AddNull();
        }
        parameters.Add(stored.passes).Add(verdict.runKey).Add(run.id).Add(run.claim);
        Run(connection,
            "UPDATE runs SET status = $1, code = $2, reason = $3, score = $4, passes = $5, run_key = $6,"
            " claim = NULL, lease_until = NULL WHERE id = $7 AND status = 'verifying' AND claim = $8",
            parameters);
        transaction.Commit();
        return stored;
    }

    // A connection for one call, back to the pool at the end of it unless broken.
    class Lease {
    public:
        explicit Lease(PostgresStore& store) : store_(store), connection_(store.Take()) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { store_.Give(connection_); }
        PGconn* Get() const { return connection_; }

    private:
        PostgresStore& store_;
        PGconn* connection_;
    };

    PGconn* Take() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return !idle_.empty() || open_ < MaxConnections; });
        if (!idle_.empty()) {
            PGconn* connection = idle_.back();
            idle_.pop_back();
            return connection;
        }
        ++open_;
        lock.unlock();
        try {
            return Connect(conninfo_);
        } catch (...) {
            lock.lock();
            --open_;
            freed_.notify_one();
            throw;
        }
    }

    void Give(PGconn* connection) {
        std::lock_guard lock(mutex_);
        if (PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) == PQTRANS_IDLE) {
            idle_.push_back(connection);
        } else {
            PQfinish(connection);
            --open_;
        }
        freed_.notify_one();
    }

    std::string conninfo_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<PGconn*> idle_;
    size_t open_ = 0;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string& conninfo) {
    auto store = std::make_unique<PostgresStore>(conninfo);
    store->CreateSchema();
    return store;
}
