#include "archive/archive_file.h"

#include <climits>
#include <cstdint>
#include <new>

namespace {

constexpr const char* NoWorkerMessage =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x41\x83\x4e\x83\x5a\x83\x58\x90\xea\x97\x70\x83\x58\x83"
    "\x8c\x83\x62\x83\x68\x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5"
    "\x82\xbd\n";  // ファイルアクセス専用スレッドの作成に失敗しました
constexpr const char* OpenFailedMessage =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x8e\xb8\x94"
    "\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // ファイルのオープンに失敗しました

constexpr size_t WorkerStackSize = 256 * 1024;

// Each side stores its own flag and then loads the other's; seq_cst alone promises that the two
// are not reordered, but qemu-user 7.2 runs arm64's stlr and ldar on an x86-64 host without a
// barrier between them, and then both sides went to sleep (one start in five of the archive
// search tests hung). A full fence is kept between them on every machine: one barrier per
// request, where a request costs a system call.
inline void StoreLoadFence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const char* path, const ResourceLog& log) {
    // Most candidates of a search do not exist: find that out without starting a thread.
    if (!OsIsRegularFile(path)) return nullptr;
    std::unique_ptr<ArchiveFile> file(new (std::nothrow) ArchiveFile);
    if (!file) return nullptr;
    // The worker only opens, reads and closes: a stack of 256 KiB is ample, where the default (8
    // MiB on Linux, the stack limit) would make 512 open archives reserve 4 GiB of address space
    // and fail under an address-space limit long before that.
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstacksize(&attributes, WorkerStackSize) == 0 &&
                  pthread_create(&file->worker_, &attributes, &ArchiveFile::RunWorker, file.get()) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        log.Write(NoWorkerMessage);
        return nullptr;
    }
    file->workerStarted_ = true;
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
    if (!workerStarted_) return;
    Submit(Request::Quit);  // the worker closes the file on its way out
    pthread_join(worker_, nullptr);
}

void* ArchiveFile::RunWorker(void* file) {
    static_cast<ArchiveFile*>(file)->Work();
    return nullptr;
}

bool ArchiveFile::Seek(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    position_ = offset;
    return true;
}

// The position moves only after a full read, so a failed one leaves it where it was.
bool ArchiveFile::Read(void* destination, size_t count) {
    buffer_ = destination;
    count_ = count;
    offset_ = position_;
    const bool ok = Submit(Request::Read);
    if (ok) position_ += count;
    return ok;
}

void ArchiveFile::Post(uint32_t phase, const std::atomic<bool>& sleeping, std::condition_variable& wakeup) {
    phase_.store(phase, std::memory_order_seq_cst);
    // Either the sleeper announced itself before this store, and is notified under the mutex
    // (so the notice cannot fall between its check and its sleep), or it checks the phase after
    // announcing itself and sees the new one.
    StoreLoadFence();
    if (sleeping.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(mutex_);
        wakeup.notify_one();
    }
}

void ArchiveFile::WaitForPhase(uint32_t wanted, std::atomic<bool>& sleeping, std::condition_variable& wakeup) {
    // 1024 pauses: about 20 microseconds on current x86 processors.
    for (int spin = 0; spin < 1024; ++spin) {
        if (phase_.load(std::memory_order_acquire) == wanted) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleeping.store(true, std::memory_order_seq_cst);
    StoreLoadFence();
    wakeup.wait(lock, [&] { return phase_.load(std::memory_order_seq_cst) == wanted; });
    sleeping.store(false, std::memory_order_relaxed);
}

bool ArchiveFile::Submit(Request request) {
    request_ = request;
    Post(Requested, workerSleeping_, wake_);
    WaitForPhase(Answered, callerSleeping_, finished_);
    // Relaxed is enough: the worker waits for Requested alone, and neither Answered nor Idle ends
    // that wait.
    phase_.store(Idle, std::memory_order_relaxed);
    return succeeded_;
}

void ArchiveFile::Work() {
    while (true) {
        WaitForPhase(Requested, workerSleeping_, wake_);
        // Copied because the caller may overwrite request_ once Answered is posted. If a Quit
        // followed a Read at once, testing request_ at the loop's end could exit without answering
        // it.
        const Request request = request_;
        bool ok = false;
        switch (request) {
            case Request::Open: {
                uint32_t size = 0;
                ok = OsOpenRegularFile(path_, file_, size);
                if (ok) offset_ = size;
                break;
            }
            case Request::Read: {
                // A short read counts as failure: 100 bytes asked and 60 delivered gives false.
                ok = OsReadAt(file_, offset_, buffer_, count_) == static_cast<int64_t>(count_);
                break;
            }
            case Request::Quit:
                ok = OsCloseFile(file_);
                break;
        }
        // Stored before Post, whose phase store makes it visible to the waiting caller.
        succeeded_ = ok;
        Post(Answered, callerSleeping_, finished_);
        if (request == Request::Quit) return;
    }
}
