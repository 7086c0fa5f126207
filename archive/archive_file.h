// An archive file opened for reading through its own I/O worker thread. The worker carries out
// one request at a time (open, read, close); the caller hands it a request and waits for the
// answer before it touches the bytes. Each side first watches for the other for up to about
// 20 microseconds (most reads are answered, and most next requests come, within that; a sleep
// and wake-up costs a system call on each side and a context switch, tens of microseconds on a
// virtual machine), then sleeps on a condition variable. Nothing else is shared with the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <pthread.h>

#include "archive/os_file.h"
#include "archive/resource_log.h"

class ArchiveFile {
public:
    // Opens an existing regular file. Null, silently, when there is no such file (or it is not a
    // regular file, or is 4 GiB or more); null after logging when the worker cannot be started
    // or cannot open the file.
    static std::unique_ptr<ArchiveFile> Open(const char* path, const ResourceLog& log);
    ~ArchiveFile();  // closes the file and ends the worker
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    uint32_t Size() const { return size_; }
    uint64_t Position() const { return position_; }
    // Moves the file position. False when the system would refuse it (past the largest file
    // offset); nothing is asked of the worker, the next read starts there.
    bool Seek(uint64_t offset);
    // Reads exactly `count` bytes at the position and advances it: one request to the worker,
    // which reads at that offset, so no separate seek is ever needed. False on an error or a
    // short read; the position is then left where it was.
    bool Read(void* destination, size_t count);

private:
    enum class Request { Open, Read, Quit };
    ArchiveFile() = default;
    bool Submit(Request request);  // hands the request to the worker and waits for its answer
    void Work();
    static void* RunWorker(void* file);

    // Waits until `phase_` is `wanted`: a bounded watch, then a sleep on `wakeup` announced in
    // `sleeping` so the other side knows to notify.
    void WaitForPhase(uint32_t wanted, std::atomic<bool>& sleeping, std::condition_variable& wakeup);
    // Publishes `phase` and wakes the other side when it sleeps.
    void Post(uint32_t phase, const std::atomic<bool>& sleeping, std::condition_variable& wakeup);

    static constexpr uint32_t Idle = 0, Requested = 1, Answered = 2;
    // A thread of the system's own rather than std::thread, for its stack size: see Open.
    pthread_t worker_{};
    bool workerStarted_ = false;
    std::mutex mutex_;  // only for sleeping and waking
    std::condition_variable wake_;      // the worker sleeps here for a request
    std::condition_variable finished_;  // the caller sleeps here for the answer
    std::atomic<uint32_t> phase_{Idle};
    std::atomic<bool> workerSleeping_{false};
    std::atomic<bool> callerSleeping_{false};
    // The request's fields: written by the caller before it posts the request and read back after
    // the answer; the release and acquire on `phase_` order both hand-overs.
    Request request_ = Request::Quit;
    const char* path_ = nullptr;
    void* buffer_ = nullptr;
    size_t count_ = 0;
    uint64_t offset_ = 0;
    bool succeeded_ = false;
    OsFile file_;  // touched by the worker only
    uint32_t size_ = 0;
    uint64_t position_ = 0;
};
