#include "archive/os_file.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

bool OsIsRegularFile(const char* path) {
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= UINT32_MAX;
}

OsPathKind OsKindOf(const char* path) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) return OsPathKind::Missing;
    if (S_ISDIR(info.st_mode)) return OsPathKind::Folder;
    return S_ISREG(info.st_mode) ? OsPathKind::RegularFile : OsPathKind::Other;
}

bool OsOpenRegularFile(const char* path, OsFile& file, uint32_t& size) {
    file = OsFile{};
    if (path == nullptr) return false;
    // Without O_NONBLOCK a FIFO would hold the open until a writer comes; on a regular file the
    // flag changes nothing, and anything else is refused below. The file may have been swapped
    // for a FIFO since an earlier stat, so the check is made on what was opened.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    // Directories open fine on POSIX but are no files; files past 4 GiB do not fit the 32-bit size.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > UINT32_MAX) {
        ::close(fd);
        return false;
    }
    file.handle = fd;
    size = static_cast<uint32_t>(info.st_size);
    return true;
}

int64_t OsReadAt(const OsFile& file, uint64_t offset, void* destination, size_t count) {
    if (!file.IsOpen()) return -1;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(static_cast<int>(file.handle), static_cast<char*>(destination) + got, count - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

bool OsCloseFile(OsFile& file) {
    if (!file.IsOpen()) return true;
    const bool ok = ::close(static_cast<int>(file.handle)) == 0;
    file.handle = -1;
    return ok;
}

bool OsGetCurrentDir(char* buffer, size_t capacity) { return getcwd(buffer, capacity) != nullptr; }

bool OsSetCurrentDir(const char* path) { return path != nullptr && chdir(path) == 0; }

CodePageKind SystemCodePageKind() {
    // Paths are read in the user's locale character set; only the four double-byte sets are
    // told apart. It is read through a private locale object so that the process's global
    // locale stays as the rest of the program set it.
    locale_t userLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (userLocale == static_cast<locale_t>(0)) return CodePageKind::ShiftJis;
    CodePageKind kind = CodePageKindFromCharset(nl_langinfo_l(CODESET, userLocale));
    freelocale(userLocale);
    return kind;
}
