// How main hands the game's exit status back: one implementation per system (program_end.cpp,
// program_end_web.cpp).
#pragma once

// Returns `status` for main to return; in the page it ends the program with it instead.
int EndProgram(int status);
