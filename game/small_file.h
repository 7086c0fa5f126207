// Reading and replacing a small file whole: the ranking's file. One implementation per system
// (small_file_posix.cpp, small_file_windows.cpp), each in that system's own crash-safe way.
#pragma once

#include <cstddef>
#include <string>

enum class SmallFileRead { Read, Missing, Failed };

// Reads up to `capacity` bytes of the regular file at `path` into `bytes`. Missing: there is no
// such file (a first start). Failed: `reason` says why, in a few words, or is empty when the
// system gave none. A FIFO or a device is refused without waiting on it.
SmallFileRead ReadSmallFile(const std::string& path, unsigned char* bytes, size_t capacity, size_t& got,
                            std::string& reason);

// Replaces the file at `path` by `bytes`, so that a crash or a power cut at any moment leaves
// either the old file or the new one, never a mix or nothing. The new bytes go to a temporary
// file of their own beside the target first (`path` + ".tmp-" + process id + "-" + counter),
// which is removed again on any failure; temporaries of that pattern left by saves whose process
// is gone are removed first. A file the player marked read-only is not replaced. False, with
// `reason` set, when the old file is kept.
bool ReplaceSmallFile(const std::string& path, const unsigned char* bytes, size_t size, std::string& reason);

// Holds off every other copy of the game that saves the same file, for as long as it lives, so
// that one copy's read, merge and replace cannot interleave with another's. It waits some
// seconds at most for a holder that does not let go (a copy stopped in a debugger, a hung network
// share) and then goes on without the lock, saying so on standard error: a save that waited for
// ever would lose the run it came to save. Where no lock can be taken at all (a file system
// without locks) it also goes on without; a save into a read-only folder then fails as before.
class SmallFileLock {
public:
    explicit SmallFileLock(const std::string& path);
    ~SmallFileLock();
    SmallFileLock(const SmallFileLock&) = delete;
    SmallFileLock& operator=(const SmallFileLock&) = delete;
    bool IsHeld() const { return held_; }

private:
    bool held_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int folder_ = -1;
#endif
};

// Whether two names lead to one file. Names of files that do not exist yet are compared by
// their folder and last component, so "a.txt" and "./a.txt" are one file before either exists.
bool IsSameFile(const std::string& a, const std::string& b);
