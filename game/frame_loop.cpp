#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "game/game.h"
#include "platform/kit.h"

Game::Game() { BuildObjectTemplates(field.templates); }

void SetUpKit(Kit& kit) {
    kit.SetWindowTitle("TumbleRun");
    kit.SetArchiveExtension("dat");
    kit.SetLogOutput(0);
    kit.ChangeWindowMode(1);
    kit.InitKit();  // a kit that cannot start fails the first present, which ends the loop
    kit.SetDrawTarget(BackBufferTarget);
}

LoopEnd RunPass(Game& game, Kit& kit) {
    if (kit.FlipScreen() != 0) return LoopEnd::Flip;
    if (kit.PumpMessages() != 0) return LoopEnd::Messages;
    if (kit.ClearScreen() != 0) return LoopEnd::Clear;
    // The live key, not its counter: Escape works in every state, even held since the start.
    if (kit.IsKeyDown(KeyCode::Escape) != 0) return LoopEnd::Escape;
    if (game.quit) return LoopEnd::Quit;
    UpdateKeyHoldCounters(game, kit);
    switch (game.state) {
        case GameState::Loading: UpdateLoading(game, kit); break;
        case GameState::Title: UpdateTitle(game, kit); break;
        case GameState::Countdown: UpdateCountdown(game, kit); break;
        case GameState::Playing: UpdatePlaying(game, kit); break;
        case GameState::GameOver: UpdateGameOver(game, kit); break;
    }
    PlayQueuedCues(game, kit);
    return LoopEnd::None;
}

void UpdateLoading(Game& game, Kit& kit) {
    LoadImages(game, kit);
    LoadSounds(game, kit);
    if (game.rankingGiven) {
        game.ranking = game.givenRanking;
    } else {
        // A file that exists but cannot be read is left alone at shutdown rather than overwritten.
        game.rankingLoaded = ReadScoreFile(game.ranking, game.scorePath, &game.rankingOnDiskExact);
    }
    game.rankingOnDisk = game.ranking;
    game.state = GameState::Title;
}

void LoadImages(Game& game, Kit& kit) {
    int* cells = game.characterCells.handles;
    int* images = game.images.handles;
    kit.LoadImageCells("data/dat/image/charcter.png", 5, 5, 1, 60, 60, cells, 0);
    kit.LoadImageCells("data/dat/image/bom.png", 2, 2, 1, 32, 32, images + BombCellSlot, 0);
    images[PlatformSlot] = kit.LoadImage("data/dat/image/field.png", 0);
    images[TitleBackdropSlot] = kit.LoadImage("data/dat/image/tit.png", 0);
    images[TitleLogoSlot] = kit.LoadImage("data/dat/image/title.png", 0);
    images[StartSlot] = kit.LoadImage("data/dat/image/start.png", 0);
    images[ExitSlot] = kit.LoadImage("data/dat/image/exit.png", 0);
    images[CursorSlot] = kit.LoadImage("data/dat/image/icon.png", 0);
}

void ShutDown(Game& game, Kit& kit) {
    // The file already holds exactly this ranking: writing and syncing it again would only cost
    // start-to-exit time and wear.
    bool unchanged = game.rankingOnDiskExact && std::equal(std::begin(game.ranking.scores),
                                                           std::end(game.ranking.scores),
                                                           std::begin(game.rankingOnDisk.scores));
    if (game.rankingGiven) {
        // Nothing to save: the run only replayed a recording.
    } else if (game.rankingLoaded) {
        if (!unchanged) SaveRanking(game.ranking, game.rankingOnDisk, game.scorePath);
    } else if (game.state != GameState::Loading) {
        std::fprintf(stderr, "tumblerun: the ranking was not saved: %s could not be read at start\n",
                     game.scorePath.c_str());
    }
    kit.EndKit();
}

int UpdateKeyHoldCounters(Game& game, Kit& kit) {
    kit.ReadKeyboard(game.keyStates);
    for (int code = 0; code < 256; ++code) {
        if (game.keyStates[code] != 0) {
            // Saturates instead of overflowing after a year and a half held: still "held".
            if (game.keys.count[code] < INT32_MAX) ++game.keys.count[code];
        } else {
            game.keys.count[code] = 0;
        }
    }
    return 0;
}
