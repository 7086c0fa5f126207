/*
 * Keeps a second copy out by holding an exclusive flock on a file named after the title. The open
 * descriptor in handle_ is the lock; the file stays on disk afterwards, so its mere existence
 * means nothing.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void Complain(const std::string& line) { std::fprintf(stderr, "tumblerun: %s\n", line.c_str()); }

// Lock file names come from the title; keep them a single path component.
std::string LockFileName(const std::string& title) {
    std::string name = title.empty() ? std::string("game") : title;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

// An unset, empty or relative XDG_RUNTIME_DIR falls through to /tmp, since a relative path would
// depend on the working directory.
std::string LockPath(const std::string& title) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        return std::string(runtimeDir) + "/" + LockFileName(title) + ".lock";
    }
    // Per-user name: under the shared, sticky /tmp another user's file could not be locked.
    return "/tmp/" + LockFileName(title) + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

bool InstanceLock::Take(const std::string& title) {
    // A lock kept from an earlier Take would conflict with the new descriptor, even within one
    // process.
    Release();
    const std::string path = LockPath(title);
    // O_CLOEXEC keeps a program started by the game from inheriting the descriptor and holding the
    // lock after the game ends.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Complain("cannot open the lock file " + path + " (" + std::strerror(errno) +
                 "); not checking for another copy");
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        handle_ = fd;
        return true;
    }
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
        Complain("another copy of " + title + " is already running");
        return false;
    }
    Complain("cannot lock " + path + " (" + std::strerror(error) + "); not checking for another copy");
    return true;
}

void InstanceLock::Release() {
    if (handle_ >= 0) close(static_cast<int>(handle_));  // closing releases the flock
    handle_ = -1;
}
