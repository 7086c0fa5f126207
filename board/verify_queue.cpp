#include "board/verify_queue.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>

#include "board/run_key.h"

namespace {

// How often an idle worker looks for runs it was not woken for: those sent to another server
// sharing the database, and claims of a dead server run out.
constexpr auto LookInterval = std::chrono::milliseconds(500);
// A claim outlives the check's own time limit by this much: the check stops itself at
// maxSeconds, so only a server stalled or dead loses its claim.
constexpr double LeaseMarginSeconds = 10;
// The code of a run whose check failed on the server itself.
constexpr const char* ServerErrorCode = "server-error";
// After a failure of the database, before trying again.
constexpr auto RetryAfterFailure = std::chrono::seconds(1);

std::string NewClaimToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a claim");
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 0x0F];
    }
    return token;
}

}  // namespace

RunVerdict VerdictOf(const RecordingCheck& check) {
    RunVerdict verdict;
    verdict.passes = check.passes;
    if (check.verdict == RecordingVerdict::Verified) {
        verdict.ranked = true;
        verdict.score = check.score;
        verdict.runKey = RunKey(check.runEvents);
    } else {
        verdict.code = RecordingVerdictName(check.verdict);
        verdict.reason = check.reason.empty() ? verdict.code : check.reason;
    }
    return verdict;
}

void VerifyQueue::Start() {
    for (unsigned i = 0; i < settings_.workers; ++i) threads_.emplace_back([this] { Work(); });
}

void VerifyQueue::Wake() {
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    wake_.notify_one();
}

void VerifyQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void VerifyQueue::Work() {
    RecordingLimits limits;
    limits.maxPasses = settings_.maxPasses;
    limits.maxSeconds = settings_.maxSeconds;
    limits.passesPerSecond = settings_.passesPerSecond;
    limits.stop = &stop_;
    const double leaseSeconds = settings_.maxSeconds + LeaseMarginSeconds;
    while (!stop_) {
        std::optional<ClaimedRun> run;
        std::string failure;
        try {
            run = store_.ClaimRun(NewClaimToken(), leaseSeconds);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tumblerun-board: cannot take a run from the queue: %s\n", error.what());
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, RetryAfterFailure, [&] { return stop_.load(); });
            continue;
        }
        if (!run) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, LookInterval, [&] { return stop_ || wakes_ > 0; });
            if (wakes_ > 0) --wakes_;
            continue;
        }
        RecordingCheck check;
        try {
            check = CheckRecording(run->replay, settings_.homeFolder, limits);
        } catch (const std::exception& error) {
            // Out of memory, say: the run is refused rather than tried again for ever.
            check.verdict = RecordingVerdict::NotARecording;
            failure = std::string("the check failed on this server: ") + error.what();
        }
        try {
            if (stop_ && check.verdict == RecordingVerdict::TimedOut) {
                // Stopped by the server, not by the run: it is checked again after the restart.
                store_.ReleaseRun(*run);
                break;
            }
            RunVerdict verdict = VerdictOf(check);
            if (!failure.empty()) {
                verdict.code = ServerErrorCode;
                verdict.reason = failure;
            }
            verdict = store_.FinishRun(*run, verdict);
            std::fprintf(stderr, "tumblerun-board: run %lld: %s\n", static_cast<long long>(run->id),
                         verdict.ranked ? ("verified, score " + std::to_string(verdict.score)).c_str()
                                        : (verdict.code + ": " + verdict.reason).c_str());
        } catch (const std::exception& error) {
            // The claim runs out and the run is taken again.
            std::fprintf(stderr, "tumblerun-board: cannot store the verdict of run %lld: %s\n",
                         static_cast<long long>(run->id), error.what());
        }
    }
}
