// The workers: threads that take queued runs from the store, play each with the game's own
// check (game/run_check.h) and store the verdict. The HTTP threads never wait for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/store.h"
#include "game/run_check.h"

struct VerifySettings {
    std::string homeFolder;  // holds the game's data/
    uint32_t maxPasses = RecordingLimits{}.maxPasses;
    double maxSeconds = RecordingLimits{}.maxSeconds;
    uint32_t passesPerSecond = 0;  // a check's pace; 0: as fast as it goes
    unsigned workers = 1;  // 0: runs are stored and wait (another server verifies them)
};

// What a check's result is stored as: ranked with the computed score and the run's key, or
// rejected with the verdict's name and sentence.
RunVerdict VerdictOf(const RecordingCheck& check);

class VerifyQueue {
public:
    VerifyQueue(Store& store, VerifySettings settings) : store_(store), settings_(std::move(settings)) {}
    VerifyQueue(const VerifyQueue&) = delete;
    VerifyQueue& operator=(const VerifyQueue&) = delete;
    ~VerifyQueue() { Stop(); }

    // Starts the workers.
    void Start();
    // A run was queued: a waiting worker looks now rather than at its next look.
    void Wake();
    // Stops the checks under way (their runs go back to the queue) and joins the workers.
    void Stop();

private:
    void Work();

    Store& store_;
    VerifySettings settings_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned wakes_ = 0;
    std::vector<std::thread> threads_;
};
