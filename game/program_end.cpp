/*
 * Hands the status straight back, so that main returns it itself.
 */
#include "game/program_end.h"

int EndProgram(int status) { return status; }
