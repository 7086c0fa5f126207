#include <algorithm>
#include <iterator>

#include "game/ranking_keep.h"
#include "platform/browser_storage.h"

// A page is closed or reloaded, not ended: nothing of the game runs after that. So in the browser
// the ranking is saved as soon as it changes, and stored in the browser's storage after every
// save; ShutDown then finds it unchanged.
void SaveChangedRanking(Game& game) {
    ShowBrowserRankingScreen(game.state == GameState::GameOver);
    if (!game.rankingLoaded || game.state == GameState::Loading) return;
    auto same = [](const RankingTable& a, const RankingTable& b) {
        return std::equal(std::begin(a.scores), std::end(a.scores), std::begin(b.scores));
    };
    if (same(game.ranking, game.rankingOnDisk) || same(game.ranking, game.rankingLastTried)) return;
    game.rankingLastTried = game.ranking;
    // Another tab may have stored a ranking since this one read it: the save then merges with
    // that, as copies of the game on one disk do.
    bool held = BeginBrowserSave();
    // A failed save is said once; the next change and ShutDown try again, still from the table
    // the file held, so that no run's score is taken for saved.
    if (!SaveRanking(game.ranking, game.rankingOnDisk, game.scorePath)) {
        if (held) EndBrowserSave();
        game.rankingOnDiskExact = false;
        return;
    }
    game.rankingOnDisk = game.ranking;
    game.rankingOnDiskExact = true;
    game.rankingLastTried = game.ranking;
    FlushBrowserStorage();
}
