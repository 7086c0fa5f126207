#include "archive/os_file.h"

#include <climits>

#include <windows.h>

namespace {

HANDLE HandleOf(const OsFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

bool IsRegular(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

}  // namespace

bool OsIsRegularFile(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path == nullptr || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    return IsRegular(data.dwFileAttributes) && data.nFileSizeHigh == 0;
}

OsPathKind OsKindOf(const char* path) {
    const DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) return OsPathKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OsPathKind::Folder;
    return IsRegular(attributes) ? OsPathKind::RegularFile : OsPathKind::Other;
}

bool OsOpenRegularFile(const char* path, OsFile& file, uint32_t& size) {
    file = OsFile{};
    if (path == nullptr) return false;
    // Names are in the system's code page, as the game and its archives spell them. Other
    // readers may share the file; nobody may write it while it is open, as it is read in pieces.
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER fileSize;
    // Names such as CON or a pipe open too: only files on a disk are resources.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &fileSize) || fileSize.QuadPart < 0 ||
        fileSize.QuadPart > UINT32_MAX) {
        CloseHandle(handle);
        return false;
    }
    file.handle = reinterpret_cast<intptr_t>(handle);
    size = static_cast<uint32_t>(fileSize.QuadPart);
    return true;
}

int64_t OsReadAt(const OsFile& file, uint64_t offset, void* destination, size_t count) {
    if (!file.IsOpen()) return -1;
    size_t got = 0;
    while (got < count) {
        // The offset travels with each read, so no position is shared between requests.
        OVERLAPPED at = {};
        const uint64_t where = offset + got;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        const size_t left = count - got;
        const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!ReadFile(HandleOf(file), static_cast<char*>(destination) + got, want, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    return static_cast<int64_t>(got);
}

bool OsCloseFile(OsFile& file) {
    if (!file.IsOpen()) return true;
    const bool ok = CloseHandle(HandleOf(file)) != 0;
    file.handle = -1;
    return ok;
}

bool OsGetCurrentDir(char* buffer, size_t capacity) {
    if (capacity == 0 || capacity > MAXDWORD) return false;
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(capacity), buffer);
    // A folder too long for the buffer gives the size it would need, which is more than it has.
    return length > 0 && length < capacity;
}

bool OsSetCurrentDir(const char* path) { return path != nullptr && SetCurrentDirectoryA(path) != 0; }

CodePageKind SystemCodePageKind() { return CodePageKindFromOemCodePage(GetOEMCP()); }
