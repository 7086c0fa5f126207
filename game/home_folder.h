// Where the game reads its pictures and sounds and keeps what it writes (the ranking and the
// settings file).
#pragma once

#include <string>

struct Options;

// On Windows the program's own folder is the game's home: when started from elsewhere, the
// working folder becomes that folder (file names given on the command line keep meaning what
// they meant). When the home cannot be written (unpacked under Program Files), or
// TUMBLERUN_PER_USER=1 is set, the ranking, the last run and the settings move to %APPDATA%\TumbleRun.
// Elsewhere nothing changes here: the launcher script (packaging/tumblerun.sh) does the same
// with the working folder before the program starts.
void PlaceHomeFolder(Options& options);

// A file name from the command line, spelt in UTF-8 as small_file.h's functions take names. On
// Windows the C library hands the arguments over in the ANSI code page, the one it opens them in
// too (replays, traces, screenshots); read as UTF-8, two different names with letters beyond
// ASCII would both come out as replacement characters. Elsewhere a name is its bytes.
std::string CommandLineNameInUtf8(const std::string& name);
