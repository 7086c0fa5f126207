// The runs in one SQLite file, for a server of its own. The write-ahead log lets the page and the
// API read while a worker writes; synchronous=FULL makes a commit survive the machine's crash, not
// only the server's. Two connections: readers never wait behind a writer's transaction.
//
// Claims: a worker marks a run `verifying` with a token and an expiry (lease_until, Unix seconds).
// One server owns the file, so a server starting puts back every run still marked verifying: the
// server that claimed it is gone. The expiry covers a second server started on the same file by
// mistake: its claims run out and are taken again; a finish under a lost claim changes nothing.
#include "board/store.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>

namespace {

// The value is kept in the file and compared by whichever process claims next, so it comes from
// the wall clock; a steady clock's zero point need not survive a restart.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One prepared statement: parameters bound by position from 1, finalized at the end of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // When prepare fails, SQLite leaves the statement null and the throw skips the destructor,
        // so nothing is left to finalize. Just the first SQL statement of the text is compiled;
        // scripts of several go through Exec.
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) Fail("prepare");
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    // Binding has to come before the first Step: SQLite refuses to bind on a statement in
    // progress, and Check turns that into a StoreError. Returning the statement lets binds be
    // chained.
    Statement& Bind(int index, int64_t value) {
        Check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement& Bind(int index, double value) {
        Check(sqlite3_bind_double(statement_, index, value));
        return *this;
    }
    Statement& Bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite take its own copy at once, so a temporary string may be
        // passed, as FinishRun does for the status.
        Check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row.
    bool Step() {
        // Results other than a row or the end throw, including a lock still held by another
        // connection after the busy timeout.
        int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        Fail("step");
    }
    // Steps to the end and drops the remaining rows. Called after Step has returned true it
    // carries on from there; called after Step has returned false it would execute the statement a
    // second time.
    void Run() {
        while (Step()) {
        }
    }
    bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    // Columns count from 0, unlike parameters. A NULL reads as 0 here, so columns that may be NULL
    // go through MaybeInt.
    int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::optional<int64_t> MaybeInt(int column) const {
        if (IsNull(column)) return std::nullopt;
        return Int(column);
    }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        if (!text) return {};
        // The byte count is asked for after the text, because it then gives the length of that
        // UTF-8 form. The copy outlives the next Step and the statement itself; a NULL column
        // gives an empty string.
        return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
    }

private:
    void Check(int result) {
        if (result != SQLITE_OK) Fail("bind");
    }
    // The message belongs to the connection and describes its latest failure, so this must run
    // before another call on the same connection.
    [[noreturn]] void Fail(const char* what) {
        throw StoreError(std::string("SQLite ") + what + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        // SQLite allocated the message, so it is copied into text and freed before the throw;
        // freeing null does nothing.
        sqlite3_free(message);
        throw StoreError("SQLite: " + text);
    }
}

sqlite3* OpenConnection(const std::string& path) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
    // once. SqliteStore's two mutexes see to that.
    int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        // A failed open can still hand back a handle that has to be closed. Its message is copied
        // first, since closing frees it.
        sqlite3_close(db);
        throw StoreError("cannot open the database " + path + ": " + message);
    }
    // Waits up to 10000 ms for a lock held by another connection, such as one of a second server,
    // before the call fails as busy.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_extended_result_codes(db, 1);
    return db;
}

// Rolls back unless committed: a throw between BEGIN and COMMIT leaves the file as it was.
class Transaction {
public:
    // IMMEDIATE takes the write lock at once, so what the transaction reads cannot be changed by
    // another writer before it writes. If BEGIN itself throws, the destructor does not run and no
    // ROLLBACK is sent.
    explicit Transaction(sqlite3* db) : db_(db) { Exec(db, "BEGIN IMMEDIATE"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        // Calls sqlite3_exec directly and ignores the result: Exec could throw, and this may run
        // while another exception is unwinding.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
        Exec(db_, "COMMIT");
        // Set after COMMIT has succeeded, so a COMMIT that throws is still followed by a rollback.
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

class SqliteStore final : public Store {
public:
    explicit SqliteStore(const std::string& path) {
        writer_ = OpenConnection(path);
        try {
            Exec(writer_, "PRAGMA journal_mode=WAL");
            Exec(writer_, "PRAGMA synchronous=FULL");
            CreateSchema();
            // The server that claimed these is gone (see the top of the file).
            Statement(writer_, "UPDATE runs SET status = 'queued', claim = NULL, lease_until = NULL WHERE status = 'verifying'")
                .Run();
            reader_ = OpenConnection(path);
        } catch (...) {
            // The destructor does not run for an object whose constructor threw, so the writer is
            // closed here. A reader that failed to open was already closed by OpenConnection.
            sqlite3_close(writer_);
            throw;
        }
    }
    ~SqliteStore() override {
        sqlite3_close(reader_);
        sqlite3_close(writer_);
    }

    int64_t AddRun(const std::string& name, const std::string& replay, const std::string& submitted) override {
        // The lock is declared before the statement and so is released after it: the statement is
        // finalized while this thread still owns the connection. The other methods keep the same
        // order.
        std::lock_guard lock(writeMutex_);
        Statement insert(writer_, "INSERT INTO runs (name, replay, submitted, status) VALUES (?1, ?2, ?3, 'queued') RETURNING id");
        insert.Bind(1, name).Bind(2, replay).Bind(3, submitted);
        if (!insert.Step()) throw StoreError("SQLite: the new run has no id");
        return insert.Int(0);
    }

    std::optional<RunStatus> FindRun(int64_t id) override {
        std::lock_guard lock(readMutex_);
        // Rank is one plus the ranked runs that are better, where a tie goes to the lower id. With
        // run 1 at 500, run 2 at 700 and run 3 at 500, run 3 has two better runs and gets rank 3,
        // run 1 gets 2. Being one statement, the rank and total come from the same moment; both
        // are NULL, hence empty, unless the run is ranked. Ranking must sort by the same rule, or
        // the places would disagree.
        Statement find(reader_,
                       "SELECT id, name, status, code, reason, score, passes, submitted,"
                       " CASE WHEN status = 'ranked' THEN 1 + (SELECT COUNT(*) FROM runs AS better WHERE better.status = 'ranked'"
                       " AND (better.score > runs.score OR (better.score = runs.score AND better.id < runs.id))) END,"
                       " CASE WHEN status = 'ranked' THEN (SELECT COUNT(*) FROM runs AS ranked WHERE ranked.status = 'ranked') END"
                       " FROM runs WHERE id = ?1");
        find.Bind(1, id);
        if (!find.Step()) return std::nullopt;
        RunStatus run;
        run.id = find.Int(0);
        run.name = find.Text(1);
        run.status = find.Text(2);
        run.code = find.Text(3);
        run.reason = find.Text(4);
        run.score = find.MaybeInt(5);
        run.passes = find.MaybeInt(6);
        run.submitted = find.Text(7);
        run.rank = find.MaybeInt(8);
        run.total = find.MaybeInt(9);
        return run;
    }

    // An unknown id and a run that is not ranked give the same empty result.
    std::optional<std::string> FindRankedReplay(int64_t id) override {
        std::lock_guard lock(readMutex_);
        Statement find(reader_, "SELECT replay FROM runs WHERE id = ?1 AND status = 'ranked'");
        find.Bind(1, id);
        if (!find.Step()) return std::nullopt;
        return find.Text(0);
    }

    RankingSlice Ranking(int64_t offset, int64_t count) override {
        std::lock_guard lock(readMutex_);
        // One read transaction: the total and the rows of the same moment.
        Exec(reader_, "BEGIN");
        // The inner block finalizes both statements before COMMIT or ROLLBACK, as a statement
        // still holding a row would keep the read transaction open. Without the rollback after a
        // throw, the next BEGIN on this connection would fail.
        try {
            RankingSlice slice;
            {
                Statement total(reader_, "SELECT COUNT(*) FROM runs WHERE status = 'ranked'");
                if (total.Step()) slice.total = total.Int(0);
                Statement rows(reader_,
                               "SELECT id, name, score, submitted FROM runs WHERE status = 'ranked'"
                               " ORDER BY score DESC, id ASC LIMIT ?1 OFFSET ?2");
                rows.Bind(1, count).Bind(2, offset);
                // Places count from 1 over the whole ranking: offset 20 makes the first row place
                // 21.
                for (int64_t place = offset + 1; rows.Step(); ++place)
                    slice.runs.push_back(RankedRun{place, rows.Int(0), rows.Text(1), rows.Int(2), rows.Text(3)});
            }
            Exec(reader_, "COMMIT");
            return slice;
        } catch (...) {
            sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    int64_t WaitingCount() override {
        std::lock_guard lock(readMutex_);
        Statement count(reader_, "SELECT COUNT(*) FROM runs WHERE status IN ('queued', 'verifying')");
        return count.Step() ? count.Int(0) : 0;
    }

    std::optional<ClaimedRun> ClaimRun(const std::string& claim, double leaseSeconds) override {
        std::lock_guard lock(writeMutex_);
        double now = NowSeconds();
        // Picking and marking are one statement, so two workers cannot take the same run. The
        // lowest id wins, whether it is queued or its claim has expired. Claimed at 1000 with a
        // lease of 70 seconds, a run can be taken again once the time is past 1070.
        Statement take(writer_,
                       "UPDATE runs SET status = 'verifying', claim = ?1, lease_until = ?2 WHERE id ="
                       " (SELECT id FROM runs WHERE status = 'queued' OR (status = 'verifying' AND lease_until < ?3)"
                       " ORDER BY id LIMIT 1) RETURNING id, replay");
        take.Bind(1, claim).Bind(2, now + leaseSeconds).Bind(3, now);
        if (!take.Step()) return std::nullopt;
        ClaimedRun run{take.Int(0), take.Text(1), claim};
        // The row's values are already copied. Stepping to the end completes the statement and its
        // commit, so a failure there throws before the claim is handed out.
        take.Run();
        return run;
    }

    RunVerdict FinishRun(const ClaimedRun& run, const RunVerdict& verdict) override {
        std::lock_guard lock(writeMutex_);
        Transaction transaction(writer_);
        RunVerdict stored = verdict;
        if (verdict.ranked) {
            // The look and the update share one write transaction, so no other run can be ranked
            // with this key in between. The run that finishes first keeps the place, whatever its
            // id: if run 9 is ranked and run 7 then finishes with the same key, run 7 is rejected
            // as a duplicate of 9.
            Statement same(writer_, "SELECT id FROM runs WHERE status = 'ranked' AND run_key = ?1 AND id <> ?2 LIMIT 1");
            same.Bind(1, verdict.runKey).Bind(2, run.id);
            if (same.Step()) {
                stored.ranked = false;
                stored.code = "duplicate";
                stored.reason = DuplicateReason(same.Int(0));
            }
        }
        // Parameters left unbound are NULL: a ranked run gets no code or reason, a rejected one no
        // score. The token, not the expiry, decides whether the claim still holds, so a late
        // finish counts as long as nobody has taken the run again.
        Statement finish(writer_,
                         "UPDATE runs SET status = ?1, code = ?2, reason = ?3, score = ?4, passes = ?5, run_key = ?6,"
                         " claim = NULL, lease_until = NULL WHERE id = ?7 AND status = 'verifying' AND claim = ?8");
        finish.Bind(1, std::string(stored.ranked ? "ranked" : "rejected"));
        if (stored.ranked) {
            finish.Bind(4, stored.score);
        } else {
            finish.Bind(2, stored.code).Bind(3, stored.reason);
        }
        finish.Bind(5, stored.passes).Bind(6, verdict.runKey).Bind(7, run.id).Bind(8, run.claim);
        finish.Run();
        transaction.Commit();
        return stored;
    }

    void ReleaseRun(const ClaimedRun& run) override {
        std::lock_guard lock(writeMutex_);
        // The token check keeps a worker whose run was taken over from putting it back in the
        // queue under the new owner.
        Statement release(writer_,
                          "UPDATE runs SET status = 'queued', claim = NULL, lease_until = NULL"
                          " WHERE id = ?1 AND status = 'verifying' AND claim = ?2");
        release.Bind(1, run.id).Bind(2, run.claim).Run();
    }

private:
    void CreateSchema() {
        // The tables are created before the version is read, so a mismatch throws inside the
        // transaction and the rollback removes whatever was just created.
        Transaction transaction(writer_);
        // AUTOINCREMENT keeps the id of a deleted run from being given out again. The unique index
        // covers ranked rows alone, so a rejected duplicate can keep the same run_key as the
        // ranked run.
        Exec(writer_,
             "CREATE TABLE IF NOT EXISTS board_schema (version INTEGER NOT NULL);"
             "CREATE TABLE IF NOT EXISTS runs ("
             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " name TEXT NOT NULL,"
             " replay TEXT NOT NULL,"
             " submitted TEXT NOT NULL,"
             " status TEXT NOT NULL CHECK (status IN ('queued', 'verifying', 'ranked', 'rejected')),"
             " code TEXT, reason TEXT, score INTEGER, passes INTEGER, run_key TEXT,"
             " claim TEXT, lease_until REAL);"
             "CREATE INDEX IF NOT EXISTS runs_waiting ON runs (status, id);"
             "CREATE INDEX IF NOT EXISTS runs_ranking ON runs (score DESC, id) WHERE status = 'ranked';"
             "CREATE UNIQUE INDEX IF NOT EXISTS runs_ranked_key ON runs (run_key) WHERE status = 'ranked';");
        std::optional<int64_t> found;
        {
            Statement version(writer_, "SELECT version FROM board_schema");
            if (version.Step()) found = version.Int(0);
        }
        if (!found) {
            // No version row means a new database. The explicit int64_t selects the overload; a
            // plain int would be ambiguous between the int64_t and double forms of Bind.
            Statement(writer_, "INSERT INTO board_schema (version) VALUES (?1)").Bind(1, int64_t{BoardSchemaVersion}).Run();
        } else if (*found != BoardSchemaVersion) {
            throw StoreError("the database has schema version " + std::to_string(*found) + "; this server knows " +
                             std::to_string(BoardSchemaVersion));
        }
        transaction.Commit();
    }

    // Guards writer_, as readMutex_ guards reader_. No method takes both, so there is no lock
    // order to keep.
    std::mutex writeMutex_;
    std::mutex readMutex_;
    sqlite3* writer_ = nullptr;
    sqlite3* reader_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path) { return std::make_unique<SqliteStore>(path); }
