#include <cstdlib>

#include "game/program_end.h"

// In the page, main returns long after the browser called it (the loop waits through Asyncify);
// only exit() tells the page that the game has ended, and how.
int EndProgram(int status) { std::exit(status); }
