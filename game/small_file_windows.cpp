#include "game/small_file.h"

#include <string>

#include <windows.h>

#include "base/windows_strings.h"

namespace {

std::string ErrorText(DWORD error) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
                       nullptr);
    std::string message = length > 0 && text ? std::string(text, length) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// Virus scanners and indexers open a freshly written file for a moment, and the replace fails
// with a sharing violation meanwhile: worth a few tries before giving up.
bool IsPassing(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

SmallFileRead ReadSmallFile(const std::string& path, unsigned char* bytes, size_t capacity, size_t& got,
                            std::string& reason) {
    got = 0;
    reason.clear();
    const std::wstring name = WideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return SmallFileRead::Missing;
        reason = ErrorText(error);
        return SmallFileRead::Failed;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        reason = "not a regular file";
        return SmallFileRead::Failed;
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return SmallFileRead::Missing;
        reason = ErrorText(error);
        return SmallFileRead::Failed;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        reason = "not a regular file";
        return SmallFileRead::Failed;
    }
    bool failed = false;
    while (got < capacity) {
        DWORD n = 0;
        const DWORD want = capacity - got > 0x10000 ? 0x10000 : static_cast<DWORD>(capacity - got);
        if (!ReadFile(file, bytes + got, want, &n, nullptr)) failed = true;
        if (failed || n == 0) break;
        got += n;
    }
    CloseHandle(file);
    return failed ? SmallFileRead::Failed : SmallFileRead::Read;
}

bool ReplaceSmallFile(const std::string& path, const unsigned char* bytes, size_t size, std::string& reason) {
    // A temporary of this process's own beside the target: copies ending at the same moment never
    // share one, and a stray file of some name blocks nothing.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = WideFromUtf8(path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        reason = ErrorText(error);
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size &&
              FlushFileBuffers(file);
    if (!ok) error = GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = false;
        error = GetLastError();
    }
    // MOVEFILE_WRITE_THROUGH returns only once the new name is on the disk, the counterpart of
    // syncing the folder after a rename.
    for (int attempt = 0; ok; ++attempt) {
        if (MoveFileExW(temporary.c_str(), WideFromUtf8(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        error = GetLastError();
        if (!IsPassing(error) || attempt == 9) ok = false;
        else Sleep(50);
    }
    DeleteFileW(temporary.c_str());
    reason = ErrorText(error);
    return false;
}

namespace {

bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access asked for: only the file's identity is read, and folders open too.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok;
}

std::wstring FullPath(const std::string& path) {
    const std::wstring name = WideFromUtf8(path);
    const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0) return name;
    std::wstring full(length, L'\0');
    const DWORD used = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    if (used == 0 || used >= length) return name;
    full.resize(used);
    return full;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    const bool hasA = FileIdentity(a, infoA), hasB = FileIdentity(b, infoB);
    // Hard links and every spelling of one file share the volume and the file index.
    if (hasA && hasB)
        return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
               infoA.nFileIndexLow == infoB.nFileIndexLow;
    if (hasA != hasB) return false;
    // Names that do not exist yet: the full paths, which Windows compares without regard to case.
    const std::wstring fullA = FullPath(a), fullB = FullPath(b);
    return CompareStringOrdinal(fullA.c_str(), static_cast<int>(fullA.size()), fullB.c_str(),
                                static_cast<int>(fullB.size()), TRUE) == CSTR_EQUAL;
}
