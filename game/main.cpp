#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "base/huge_page_heap.h"
#include "game/program_end.h"
#include "game/session.h"
#include "game/submit.h"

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

// On Windows the C runtime hands `argv` in the ANSI code page, the one the C library's file
// functions (replays, traces, screenshots) open narrow names in, so the names are kept as they
// come; only where they meet the game's UTF-8 file functions are they converted
// (CommandLineNameInUtf8).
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
    try {
        if (!ParseCommandLine(argc, argv, options, error)) {
            std::fprintf(stderr, "tumblerun: %s\n", error.c_str());
            return 2;
        }
    } catch (const std::bad_alloc&) {
        std::fputs("tumblerun: out of memory while reading the command line\n", stderr);
        return 1;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(VersionText(), stdout);
        return 0;
    }
    if (!options.submitUrl.empty()) {
        try {
            return SubmitRecording(options.submitUrl, options.submitName,
                                   options.submitReplay.empty() ? options.lastRunPath : options.submitReplay,
                                   SubmitTimes{}, stdout, stderr);
        } catch (const std::bad_alloc&) {
            std::fputs("tumblerun: out of memory while sending the run\n", stderr);
            return 1;
        }
    }
    // Enough for every picture, sound and buffer the start loads, with room to spare.
    UseHugePageHeap(32 << 20);
    return EndProgram(RunSession(options));
}
