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
// file of their own beside the target first, which is removed again on any failure. False, with
// `reason` set, when the old file is kept.
bool ReplaceSmallFile(const std::string& path, const unsigned char* bytes, size_t size, std::string& reason);

// Whether two names lead to one file. Names of files that do not exist yet are compared by
// their folder and last component, so "a.txt" and "./a.txt" are one file before either exists.
bool IsSameFile(const std::string& a, const std::string& b);
