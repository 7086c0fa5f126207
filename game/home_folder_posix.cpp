/*
 * Leaves options and working folder untouched; command-line names pass through byte for byte.
 */
#include "game/home_folder.h"

#include "game/session.h"

void PlaceHomeFolder(Options&) {}

std::string CommandLineNameInUtf8(const std::string& name) { return name; }
