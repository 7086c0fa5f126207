#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "game/session.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

#ifdef _WIN32
namespace {

bool HasStream(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The game is a GUI program, so a double-click opens no console window; such a program starts
// with no standard streams at all. Started from a console, it borrows that console so that
// --help, the headless runs and the error messages show. Streams the parent already gave it (a
// redirection to a file or a pipe) are kept as they are.
void UseParentConsole() {
    bool in = HasStream(STD_INPUT_HANDLE), out = HasStream(STD_OUTPUT_HANDLE), err = HasStream(STD_ERROR_HANDLE);
    if (!in || !out || !err) {
        // Refused when there is no console to borrow (a double-click: the streams then stay
        // closed) and when the program has one already (Wine gives its parent's to every
        // program); opening the console's own files settles it either way.
        AttachConsole(ATTACH_PARENT_PROCESS);
        if (!in) std::freopen("CONIN$", "r", stdin);
        if (!out) std::freopen("CONOUT$", "w", stdout);
        if (!err) std::freopen("CONOUT$", "w", stderr);
    }
    // Files and streams take the bytes the game writes, as on Linux: a trace or a replay written
    // here is byte for byte the one written there (no CR before each LF).
    _fmode = _O_BINARY;
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace
#endif

#if defined(__linux__) && defined(__GLIBC__)
namespace {

// Start-up decodes every picture and sound into fresh memory. A page touched for the first time
// costs a fault, about 10 µs each on the virtual machines the game is tested on (1,800 of them
// were a third of a headless start); 2 MiB pages cut their number by the hundreds. So the heap
// grows once by enough for the whole start, asks for huge pages there, and keeps what is freed
// (buffers of every size come from it, not from mappings of their own that are unmapped and
// faulted afresh by the next load). Nothing changes where the system refuses huge pages.
void PrepareHeapForLoading() {
    constexpr uintptr_t HugePage = 2u << 20;
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_TOP_PAD, 32 << 20);
    auto* before = static_cast<char*>(sbrk(0));
    void* volatile grow = std::malloc(1 << 20);  // volatile: the pair must not be optimised away
    std::free(grow);
    auto* after = static_cast<char*>(sbrk(0));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(before) + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~(HugePage - 1);
    if (before != reinterpret_cast<char*>(-1) && end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace
#endif

// On Windows the C runtime hands `argv` in the ANSI code page, the one the game's file functions
// take their narrow names in, so the arguments need no conversion of their own.
int main(int argc, char** argv) {
#ifdef _WIN32
    UseParentConsole();
#endif
#ifdef SIGPIPE
    // A trace piped into a reader that stops early must not kill the game before it saves the
    // ranking: the failed write ends the trace instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Options options;
    std::string error;
    if (!ParseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "tumblerun: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(VersionText(), stdout);
        return 0;
    }
#if defined(__linux__) && defined(__GLIBC__)
    PrepareHeapForLoading();
#endif
#ifdef __EMSCRIPTEN__
    // In the page, main returns long after the browser called it (the loop waits through
    // Asyncify); only exit() tells the page that the game has ended, and how.
    std::exit(RunSession(options));
#else
    return RunSession(options);
#endif
}
