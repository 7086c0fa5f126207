// Where tests make their scratch files: $TMPDIR when it is set (a tmpfs of the developer's, a
// folder of the CI's own), else the system's temporary folder. Ends in '/'.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

inline std::string TempFolder() { return std::filesystem::temp_directory_path().string() + "/"; }

// A new, empty folder of this test's own under TempFolder(), named from `prefix`. Empty when
// none could be made.
inline std::string MakeScratchFolder(const std::string& prefix) {
#ifdef _WIN32
    // No mkdtemp here: the process id and a counter make the name, create_directory the claim.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = TempFolder() + prefix + std::to_string(_getpid()) + "-" + std::to_string(counter++);
        std::error_code error;
        if (std::filesystem::create_directory(name, error)) return name;
    }
    return "";
#else
    std::string pattern = TempFolder() + prefix + "XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
#endif
}
