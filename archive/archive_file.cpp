#include "archive/archive_file.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* NoWorkerMessage =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x41\x83\x4e\x83\x5a\x83\x58\x90\xea\x97\x70\x83\x58\x83"
    "\x8c\x83\x62\x83\x68\x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5"
    "\x82\xbd\n";  // ファイルアクセス専用スレッドの作成に失敗しました
constexpr const char* OpenFailedMessage =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x8e\xb8\x94"
    "\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // ファイルのオープンに失敗しました

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const char* path, const ResourceLog& log) {
    // Most candidates of a search do not exist: find that out without starting a thread.
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > UINT32_MAX)
        return nullptr;
    std::unique_ptr<ArchiveFile> file(new (std::nothrow) ArchiveFile);
    if (!file) return nullptr;
    try {
        file->worker_ = std::thread(&ArchiveFile::Work, file.get());
    } catch (const std::system_error&) {
        log.Write(NoWorkerMessage);
        return nullptr;
    }
    file->path_ = path;
    if (!file->Submit(Request::Open)) {
        log.Write(OpenFailedMessage);
        return nullptr;
    }
    file->path_ = nullptr;
    file->size_ = static_cast<uint32_t>(file->offset_);
    file->position_ = 0;
    return file;
}

ArchiveFile::~ArchiveFile() {
    if (!worker_.joinable()) return;
    Submit(Request::Close);
    Submit(Request::Quit);
    worker_.join();
}

bool ArchiveFile::Seek(uint64_t offset) {
    offset_ = offset;
    bool ok = Submit(Request::Seek);
    positionKnown_ = ok;
    if (ok) position_ = offset;
    return ok;
}

bool ArchiveFile::Read(void* destination, size_t count) {
    if (!positionKnown_ && !Seek(position_)) return false;
    buffer_ = destination;
    count_ = count;
    bool ok = Submit(Request::Read);
    if (ok) {
        position_ += count;
    } else {
        positionKnown_ = false;
    }
    return ok;
}

bool ArchiveFile::Submit(Request request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = request;
        done_.store(false, std::memory_order_relaxed);
        pending_ = true;
    }
    wake_.notify_one();
    while (!done_.load(std::memory_order_acquire)) std::this_thread::yield();
    return succeeded_;
}

void ArchiveFile::Work() {
    while (true) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return pending_; });
            pending_ = false;
            request = request_;
        }
        bool ok = false;
        switch (request) {
            case Request::Open: {
                // The file may have been swapped for a FIFO since the stat: O_NONBLOCK keeps the
                // open from waiting for a writer (it changes nothing on a regular file).
                fd_ = ::open(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                struct stat info;
                ok = fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= UINT32_MAX;
                if (ok) offset_ = static_cast<uint64_t>(info.st_size);
                break;
            }
            case Request::Seek:
                ok = fd_ >= 0 && lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) >= 0;
                break;
            case Request::Read: {
                size_t got = 0;
                while (fd_ >= 0 && got < count_) {
                    ssize_t n = ::read(fd_, static_cast<char*>(buffer_) + got, count_ - got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                }
                ok = got == count_;
                break;
            }
            case Request::Close:
                ok = fd_ < 0 || ::close(fd_) == 0;
                fd_ = -1;
                break;
            case Request::Quit:
                break;
        }
        succeeded_ = ok;
        done_.store(true, std::memory_order_release);
        if (request == Request::Quit) return;
    }
}
