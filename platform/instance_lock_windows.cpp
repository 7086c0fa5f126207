#include "platform/instance_lock.h"

#include <cstdio>

#include <windows.h>

#include "base/windows_strings.h"

namespace {

void Complain(const std::string& line) { std::fprintf(stderr, "tumblerun: %s\n", line.c_str()); }

}  // namespace

bool InstanceLock::Take(const std::string& title) {
    Release();
    // "Local\" is the user's own session: another user signed in at the same time plays too.
    // Backslashes are not allowed after the prefix.
    std::string name = "Local\\" + (title.empty() ? std::string("game") : title) + ".instance";
    for (size_t i = 6; i < name.size(); ++i)
        if (name[i] == '\\') name[i] = '_';
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        Complain("cannot make the lock " + name + " (error " + std::to_string(GetLastError()) +
                 "); not checking for another copy");
        return true;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        Complain("another copy of " + title + " is already running");
        // A double-click shows no message: the player sees the running game come to the front.
        if (HWND other = FindWindowW(nullptr, WideFromUtf8(title).c_str())) {
            if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
            SetForegroundWindow(other);
        }
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(mutex);
    return true;
}

void InstanceLock::Release() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}
