#include "game/small_file.h"

#include <cstdio>
#include <cstdlib>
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

// What stands before the last separator of `path`, with the separator; empty for a bare name.
std::wstring FolderPrefixOf(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// The process id in a temporary's name after "<target>.tmp-": digits, a dash, digits, nothing
// else. Anything else is no temporary of ours and is left alone.
bool ParseTemporarySuffix(const std::wstring& suffix, DWORD& pid) {
    const size_t dash = suffix.find(L'-');
    if (dash == 0 || dash == std::wstring::npos || dash > 10 || dash + 1 == suffix.size() || suffix.size() - dash - 1 > 3)
        return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (i != dash && (suffix[i] < L'0' || suffix[i] > L'9')) return false;
    const unsigned long long number = std::wcstoull(suffix.substr(0, dash).c_str(), nullptr, 10);
    if (number == 0 || number > 0xFFFFFFFFull) return false;
    pid = static_cast<DWORD>(number);
    return true;
}

bool IsProcessGone(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Refused for a process of another user or a protected one: those are alive.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// A save killed half way leaves its temporary behind, and nothing else would ever remove it.
// Only a temporary whose process is gone is stale: a live one may be writing it this moment. One
// of this process's own number comes from an earlier process that had the same number: this
// process is writing none at the moment.
void RemoveStaleTemporaries(const std::string& path) {
    const std::wstring pattern = WideFromUtf8(path + ".tmp-");
    const std::wstring folder = FolderPrefixOf(pattern);
    const std::wstring prefix = pattern.substr(folder.size());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((pattern + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        DWORD pid = 0;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The search also matches short 8.3 names; only the long name counts.
        if (name.compare(0, prefix.size(), prefix) != 0 || !ParseTemporarySuffix(name.substr(prefix.size()), pid)) continue;
        if (pid == GetCurrentProcessId() || IsProcessGone(pid)) DeleteFileW((folder + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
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
    // A player who marks the ranking read-only means it to stay as it is; a replace would quietly
    // undo that, as the new file comes without the mark.
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = "the file is read-only";
        return false;
    }
    RemoveStaleTemporaries(path);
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

// A lock file beside the ranking, open with no sharing at all: a second copy's open fails with a
// sharing violation until the first closes it, and Windows closes it, and so deletes it, however
// the first copy ends.
SmallFileLock::SmallFileLock(const std::string& path) {
    const std::wstring name = WideFromUtf8(path + ".lock");
    int refused = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = file;
            held_ = true;
            return;
        }
        const DWORD error = GetLastError();
        // Access is denied for a moment while the last holder's file is being deleted, and for
        // good in a folder that cannot be written, where the save itself then fails and says so.
        if (error == ERROR_ACCESS_DENIED) {
            if (++refused == 20) return;
        } else if (error != ERROR_SHARING_VIOLATION) {
            return;
        }
        Sleep(10);
    }
    std::fprintf(stderr, "tumblerun: another copy of the game has been saving %s for 10 seconds; saving without it\n",
                 path.c_str());
}

SmallFileLock::~SmallFileLock() {
    if (held_) CloseHandle(static_cast<HANDLE>(handle_));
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
