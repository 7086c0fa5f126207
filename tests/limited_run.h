// Runs a program as a child under a limit on its address space (what `ulimit -v` sets), to see
// that a program short of memory says so instead of aborting.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// True when a limit set by setrlimit is the one getrlimit then reports, tried in a child.
// qemu-user accepts a limit on the address space and applies none (it would starve qemu's own
// allocations), so under it no limit can be tested either.
inline bool AddressLimitTakes() {
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(1);
        const rlim_t want = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 40 : limit.rlim_cur - 4096;
        const rlimit lower{want, limit.rlim_max};
        rlimit got{};
        ::_exit(::setrlimit(RLIMIT_AS, &lower) == 0 && ::getrlimit(RLIMIT_AS, &got) == 0 && got.rlim_cur == want ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sanitizers reserve terabytes of shadow memory at start: under them no limit can be set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressLimitsWork = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressLimitsWork = false;
#else
inline const bool AddressLimitsWork = AddressLimitTakes();
#endif
#else
inline const bool AddressLimitsWork = AddressLimitTakes();
#endif

struct LimitedRun {
    bool exited = false;  // false: killed by a signal (an abort shows as SIGABRT)
    int status = -1;      // the exit status, or the signal
};

// Runs `argv` in `folder` with its address space limited to `kilobytes`, standard output and error
// going to `out` and `err` there.
inline LimitedRun RunWithAddressLimit(const std::vector<std::string>& argv, unsigned long kilobytes,
                                      const std::string& folder, const std::string& out = "out.txt",
                                      const std::string& err = "err.txt") {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec from here on.
        const rlimit limit{kilobytes * 1024, kilobytes * 1024};
        const rlimit noCore{0, 0};  // an abort must not leave a core file behind
        if (::chdir(folder.c_str()) != 0 || ::setrlimit(RLIMIT_AS, &limit) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0)
            ::_exit(126);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    LimitedRun run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return run;
}
