// An archive file opened for reading through its own I/O worker thread. The worker carries out
// one request at a time (open, seek, read, close); the caller hands it a request and waits for
// it, polling the completion and yielding the processor between polls, before it touches the
// bytes. Nothing else is shared with the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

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
    // Moves the file position. False when the system refuses.
    bool Seek(uint64_t offset);
    // Reads exactly `count` bytes at the position and advances it. False on an error or a short
    // read; the position is then unknown and the next read seeks first.
    bool Read(void* destination, size_t count);

private:
    enum class Request { Open, Seek, Read, Close, Quit };
    ArchiveFile() = default;
    bool Submit(Request request);  // hands the request to the worker and waits for its answer
    void Work();

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;          // guarded by mutex_
    std::atomic<bool> done_{false};  // set by the worker, polled by the caller
    Request request_ = Request::Quit;
    const char* path_ = nullptr;
    void* buffer_ = nullptr;
    size_t count_ = 0;
    uint64_t offset_ = 0;
    bool succeeded_ = false;
    int fd_ = -1;  // touched by the worker only
    uint32_t size_ = 0;
    uint64_t position_ = 0;
    bool positionKnown_ = true;
};
