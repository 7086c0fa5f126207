// Where the server keeps its runs: one interface, two databases (store_sqlite.cpp for one server,
// store_postgres.cpp for several sharing one database and one queue). Every call is safe from any
// thread; every failure of the database throws StoreError, which the caller answers as
// "unavailable" (HTTP) or retries later (workers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A run as GET /api/runs/ID answers it. `code`, `reason` empty for none; the numbers only when known.
struct RunStatus {
    int64_t id = 0;
    std::string name;
    std::string status;  // queued, verifying, ranked, rejected
    std::string code;
    std::string reason;
    std::optional<int64_t> score;
    std::optional<int64_t> rank;  // while ranked: 1 = best
    std::optional<int64_t> total;  // while ranked: the ranked runs in all, this one among them
    std::optional<int64_t> passes;
    std::string submitted;  // 2027-01-02T03:04:05Z
};

struct RankedRun {
    int64_t rank = 0;
    int64_t id = 0;
    std::string name;
    int64_t score = 0;
    std::string submitted;
};

struct RankingSlice {
    int64_t total = 0;  // ranked runs in all
    std::vector<RankedRun> runs;
};

// A queued run a worker holds until it finishes or releases it, or until `leaseSeconds` pass.
struct ClaimedRun {
    int64_t id = 0;
    std::string replay;
    std::string claim;  // this claim's own token: a finish under a claim since lost changes nothing
};

struct RunVerdict {
    bool ranked = false;
    std::string code;    // rejected: the verdict's name
    std::string reason;  // rejected: one sentence
    int64_t score = 0;   // ranked
    int64_t passes = 0;
    std::string runKey;  // ranked: RunKey of the run's events, what tells a run sent twice
};

class Store {
public:
    virtual ~Store() = default;
    // Stores a run as queued and commits it: when this returns, the run survives any crash.
    // Returns its id.
    virtual int64_t AddRun(const std::string& name, const std::string& replay, const std::string& submitted) = 0;
    // The run's status and, while ranked, its rank; nullopt for an unknown id.
    virtual std::optional<RunStatus> FindRun(int64_t id) = 0;
    // The replay of a ranked run; nullopt for any other id.
    virtual std::optional<std::string> FindRankedReplay(int64_t id) = 0;
    // `count` ranked runs from place `offset` + 1, best first (score descending, then the earlier
    // submission), and how many there are.
    virtual RankingSlice Ranking(int64_t offset, int64_t count) = 0;
    // Runs waiting for a worker (queued or being verified).
    virtual int64_t WaitingCount() = 0;
    // Takes the oldest queued run, or one whose claim expired (a server that died verifying it),
    // for `leaseSeconds`; nullopt when there is none.
    virtual std::optional<ClaimedRun> ClaimRun(const std::string& claim, double leaseSeconds) = 0;
    // Ranks or rejects a claimed run and commits. A ranked verdict whose key a ranked run already
    // has is stored as rejected, `duplicate`, naming that run. Nothing changes when the claim was lost.
    // Returns the verdict as stored.
    virtual RunVerdict FinishRun(const ClaimedRun& run, const RunVerdict& verdict) = 0;
    // Gives a claimed run back to the queue unverified (the server is stopping).
    virtual void ReleaseRun(const ClaimedRun& run) = 0;
};

// Opens (creating when missing) the database and its tables. Throws StoreError with a sentence.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path);
std::unique_ptr<Store> OpenPostgresStore(const std::string& conninfo);

// The schema this server writes; a database of another version is refused.
constexpr int BoardSchemaVersion = 1;
// The sentence of a duplicate's rejection.
std::string DuplicateReason(int64_t rankedId);
