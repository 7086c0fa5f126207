// The heap of a program that fills big buffers once (the game's start, the archive tool's
// packing), served from 2 MiB pages.
//
// Every 4 KiB page a process touches for the first time costs a fault, and on the virtual
// machines the game is built and tested on one fault takes about 10 µs: the game's headless start
// made 2,200 of them, a third of its time, and the archive tool 4,900 packing 4 MiB. So the heap
// grows once by `expected` bytes (address space only: pages still arrive as they are touched), asks
// for huge pages there, and keeps what is freed for the next buffer instead of unmapping it.
// Nothing changes where the system gives no huge pages, or under a sanitizer's own allocator.
// Call it first thing in main, before any thread starts.
#pragma once

#include <cstddef>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#endif

inline void UseHugePageHeap(size_t expected) {
#if defined(__linux__) && defined(__GLIBC__)
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    // Buffers up to glibc's largest threshold come from the heap rather than from mappings of
    // their own, threads take theirs from the same heap, and freed memory stays for reuse.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, static_cast<int>(expected < (1u << 30) ? expected : (1u << 30)));
    auto* before = static_cast<char*>(sbrk(0));
    void* volatile grow = std::malloc(1 << 20);  // volatile: the pair must not be optimised away
    std::free(grow);
    auto* after = static_cast<char*>(sbrk(0));
    if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1)) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(before) + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~(HugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)expected;
#endif
}
