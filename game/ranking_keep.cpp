#include "game/ranking_keep.h"

// A window is closed through the game, which saves the ranking as it ends.
void SaveChangedRanking(Game& /*game*/) {}
