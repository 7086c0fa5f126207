// Where a fuzz target writes the files its inputs become: under $TMPDIR when it is set, else in
// memory (/dev/shm) where there is such a folder, since files on disk would cost more than the
// code under test, else /tmp.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Makes a fresh folder named `name`-XXXXXX and writes its path into `out` (`size` bytes).
inline void MakeScratchFolder(char* out, size_t size, const char* name) {
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    if (std::snprintf(out, size, "%s/%s-XXXXXX", base, name) >= static_cast<int>(size) || mkdtemp(out) == nullptr)
        std::abort();
}
