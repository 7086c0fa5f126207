// One copy of the game at a time per user: a lock named after the window title, held while the
// window is open and released by the system when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <string>

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False only when another copy holds the lock (said on standard error). A lock that cannot be
    // made at all is no reason to refuse the game: that is reported and the game starts.
    bool Take(const std::string& title);
    void Release();

private:
    intptr_t handle_ = -1;  // a descriptor, or a mutex HANDLE on Windows
};
