/*
 * The options pass through unchanged, so the default paths stay in force.
 */
#include "game/home_folder.h"

#include "game/session.h"

void PlaceHomeFolder(Options&) {}
