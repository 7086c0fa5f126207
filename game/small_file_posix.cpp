#include "game/small_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the file they end at (which need not exist yet), so a ranking linked
// into another folder is replaced there and the link stays a link.
bool ResolveLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0) return errno == ENOENT;
        if (!S_ISLNK(info.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
        if (length < 0) return false;
        link[length] = '\0';
        target = link[0] == '/' ? std::string(link) : FolderOf(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// A new file beside `target`, named for this process and a counter, so copies ending at the same
// moment never write into one temporary file and a stray entry of some name blocks nothing.
int CreateTemporaryBeside(const std::string& target, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file >= 0 || errno != EEXIST) return file;
    }
    errno = EEXIST;
    return -1;
}

// The process id in a temporary's name after "<target>.tmp-": digits, a dash, digits, nothing
// else. Anything else is no temporary of ours and is left alone.
bool ParseTemporarySuffix(const std::string& suffix, pid_t& pid) {
    size_t dash = suffix.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == suffix.size() || suffix.size() - dash - 1 > 3)
        return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (i != dash && (suffix[i] < '0' || suffix[i] > '9')) return false;
    pid = static_cast<pid_t>(std::strtol(suffix.substr(0, dash).c_str(), nullptr, 10));
    return pid > 0;
}

// A save killed half way leaves its temporary behind, and nothing else would ever remove it.
// Only a temporary whose process is gone is stale: a live one may be writing it this moment
// (a copy of an older game that takes no lock). One of this process's own number comes from an
// earlier process that had the same number, as a container's game has on every start: this
// process is writing none at the moment.
void RemoveStaleTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target), prefix = NameOf(target) + ".tmp-";
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        pid_t pid = 0;
        if (name.compare(0, prefix.size(), prefix) != 0 || !ParseTemporarySuffix(name.substr(prefix.size()), pid))
            continue;
        if (pid != getpid() && !(kill(pid, 0) != 0 && errno == ESRCH)) continue;
        const std::string full = folder + "/" + name;
        struct stat info;
        if (lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(full.c_str());
    }
    closedir(listing);
}

bool WriteAll(int file, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(file, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SmallFileRead ReadSmallFile(const std::string& path, unsigned char* bytes, size_t capacity, size_t& got,
                            std::string& reason) {
    got = 0;
    reason.clear();
    // Not blocking: a FIFO or a device in the file's place must not hang the start.
    int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        if (errno == ENOENT) return SmallFileRead::Missing;
        reason = std::strerror(errno);
        return SmallFileRead::Failed;
    }
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        close(file);
        return SmallFileRead::Failed;
    }
    bool failed = false;
    while (got < capacity) {
        ssize_t n = read(file, bytes + got, capacity - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(file);
    return failed ? SmallFileRead::Failed : SmallFileRead::Read;
}

bool ReplaceSmallFile(const std::string& path, const unsigned char* bytes, size_t size, std::string& reason) {
    std::string target;
    if (!ResolveLinks(path, target)) {
        reason = std::strerror(errno);
        return false;
    }
    RemoveStaleTemporaries(target);
    std::string temporary;
    int file = CreateTemporaryBeside(target, temporary);
    if (file < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // The new file keeps the permissions the player gave the old one.
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(file, old.st_mode & 07777);
    bool written = WriteAll(file, bytes, size) && fsync(file) == 0;
    int error = errno;
    if (close(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    // Makes the new name itself survive a power cut. Its failure is not reported: the file is
    // already saved and readable, some file systems (network and FUSE ones) refuse to sync a
    // folder at all, and the player could do nothing about it.
    int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

// The folder itself carries the lock: a lock file would be one more thing left in the player's
// data folder, and none could be made in a read-only one. The folder of the file a link leads
// to, so that games whose rankings link to one file wait for each other.
SmallFileLock::SmallFileLock(const std::string& path) {
    std::string target;
    if (!ResolveLinks(path, target)) target = path;
    folder_ = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;  // no folder: the save itself fails and says why
    // A save holds the lock for milliseconds; asking again and again, rather than waiting in
    // flock, lets a holder that never lets go be given up on.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (flock(folder_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;  // a file system without locks
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    std::fprintf(stderr, "tumblerun: another copy of the game has been saving %s for 10 seconds; saving without it\n",
                 path.c_str());
}

SmallFileLock::~SmallFileLock() {
    if (folder_ < 0) return;
    // Said outright: a child process forked meanwhile would keep a lock that closing alone leaves.
    if (held_) flock(folder_, LOCK_UN);
    close(folder_);
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat infoA, infoB;
    bool hasA = ::stat(a.c_str(), &infoA) == 0, hasB = ::stat(b.c_str(), &infoB) == 0;
    if (hasA && hasB) return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    if (hasA != hasB) return false;
    auto canonical = [](const std::string& path) {
        size_t slash = path.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        char resolved[PATH_MAX];
        if (!::realpath(folder.c_str(), resolved)) return path;
        return std::string(resolved) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    };
    return canonical(a) == canonical(b);
}
