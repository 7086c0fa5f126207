// The few things the resource layer asks of the operating system: open an existing file for
// shared reading and take its size, read at an offset, close; read and set the working folder;
// the code page paths are written in. One implementation per system (os_file_posix.cpp,
// os_file_windows.cpp); everything above them is the same code everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/code_page.h"

// An open file: a descriptor on POSIX, a HANDLE on Windows. -1 when closed.
struct OsFile {
    intptr_t handle = -1;
    bool IsOpen() const { return handle != -1; }
};

// Whether `path` names an existing regular file under 4 GiB, without opening it: most
// candidates of an archive search do not exist, and this is the cheap way to find that out.
bool OsIsRegularFile(const char* path);

// What `path` names: only asked once an open has failed, to tell the player why.
enum class OsPathKind : uint8_t { Missing, RegularFile, Folder, Other };
OsPathKind OsKindOf(const char* path);

// Opens an existing regular file under 4 GiB for reading. False, with `file` left closed, for a
// missing file, a folder, a device, a pipe, or one of 4 GiB or more. Never waits for a writer.
bool OsOpenRegularFile(const char* path, OsFile& file, uint32_t& size);

// Reads up to `count` bytes at `offset` (the file's own position is not used). The bytes read,
// fewer only at the end of the file; -1 on an error.
int64_t OsReadAt(const OsFile& file, uint64_t offset, void* destination, size_t count);

// Closes the file (nothing when it is closed). False when the system reported an error.
bool OsCloseFile(OsFile& file);

// The working folder into `buffer` (NUL-terminated). False when it does not fit or cannot be read.
bool OsGetCurrentDir(char* buffer, size_t capacity);
bool OsSetCurrentDir(const char* path);

// The kind paths are read with on this system (see code_page.h).
CodePageKind SystemCodePageKind();
