// Where a program can be closed without ending, the ranking is saved as it changes: one
// implementation per system (ranking_keep.cpp on the desktop, ranking_keep_web.cpp in the page).
#pragma once

#include "game/game.h"

// Called after every pass of a session. On the desktop it does nothing: the game saves the
// ranking when it ends (ShutDown). In the page it saves a changed ranking at once and stores it
// in the browser's storage; a failed save is said once and tried again at the next change. The
// page also learns from it whether the ranking screen is up.
void SaveChangedRanking(Game& game);
