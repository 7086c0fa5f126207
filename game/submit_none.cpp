// --submit in the builds that carry no HTTP client (Windows, the page, the Linux cross builds): it
// says so, and sends nothing.
#include "game/submit.h"

int SubmitRecording(const std::string&, const std::string&, const std::string&, const SubmitTimes&, FILE*, FILE* err) {
    std::fputs("tumblerun: submitting a run is not in this build of the game; the desktop game on Linux sends it\n",
               err);
    return 2;
}
