// The heap of a program that fills big buffers once (the game's start, the archive tool's
// packing), served from 2 MiB pages.
//
// Every 4 KiB page a process touches for the first time costs a fault, and on the virtual
// machines the game is built and tested on one fault takes about 10 µs: the game's headless start
// made 2,200 of them, a third of its time, and the archive tool 4,900 packing 4 MiB. So the heap
// grows once by `expected` bytes (address space only: pages still arrive as they are touched), asks
// for huge pages there, and keeps what is freed for the next buffer instead of unmapping it.
// Growths after that one ask for what they need, as glibc's do: a pad of `expected` on every
// growth made a limit on address space or data (ulimit -v, -d) fail a program that needed a
// fraction of it.
// Under such a limit the heap is tuned only when the growth takes at most a quarter of the room the
// limit leaves; otherwise it is left as glibc sets it up, so the program still runs where it ran
// without the tuning. Nothing changes either where the system gives no huge pages, or under a
// sanitizer's own allocator. Call it first thing in main, before any thread starts.
#pragma once

#include <cstddef>

#if defined(__linux__) && defined(__GLIBC__)
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#endif

#if defined(__linux__) && defined(__GLIBC__)
// Whether growing the heap by `bytes` leaves room under the process's limits: true without a
// limit, false when the room cannot be told.
inline bool HeapGrowthFitsLimits(size_t bytes) {
    uint64_t limit = RLIM_INFINITY;
    for (int which : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit value{};
        if (getrlimit(which, &value) == 0 && value.rlim_cur < limit) limit = value.rlim_cur;
    }
    if (limit == RLIM_INFINITY) return true;
    // The address space in use, in pages: the first field of /proc/self/statm. It counts more than
    // the data limit does, so the room it leaves is never overstated. Read without stdio, whose
    // buffer would be the heap's first allocation.
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    uint64_t pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages == 0 || pageSize <= 0) return false;
    const uint64_t used = pages * static_cast<uint64_t>(pageSize);
    return used < limit && (limit - used) / 4 >= bytes;
}
#endif

inline void UseHugePageHeap(size_t expected) {
#if defined(__linux__) && defined(__GLIBC__)
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    constexpr size_t Largest = size_t{1} << 30;
    if (expected > Largest) expected = Largest;
    if (!HeapGrowthFitsLimits(expected)) return;
    // Buffers up to glibc's largest threshold come from the heap rather than from mappings of
    // their own, threads take theirs from the same heap, and freed memory stays for reuse.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, static_cast<int>(expected));
    auto* before = static_cast<char*>(sbrk(0));
    void* volatile grow = std::malloc(1 << 20);  // volatile: the pair must not be optimised away
    std::free(grow);
    auto* after = static_cast<char*>(sbrk(0));
    mallopt(M_TOP_PAD, 128 << 10);  // glibc's own
    if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1)) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(before) + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~(HugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)expected;
#endif
}
