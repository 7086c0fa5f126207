#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/session.h"

int main(int argc, char** argv) {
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
#ifdef __EMSCRIPTEN__
    // In the page, main returns long after the browser called it (the loop waits through
    // Asyncify); only exit() tells the page that the game has ended, and how.
    std::exit(RunSession(options));
#else
    return RunSession(options);
#endif
}
