#include "game/game.h"
#include "platform/kit.h"

void UpdatePlaying(Game& game, Kit& kit) {
    Field& field = game.field;
    SpawnPlatform(field, game.random);
    SpawnBomb(field, game.random);
    ScrollObjects(field);
    if (field.playFrame >= 50000) {
        field.playFrame = 0;
    } else {
        ++field.playFrame;
    }
    RemoveOffscreenObjects(field.objects);
    if (UpdatePlayer(field, game.keys, game.cueQueue)) {
        // The knock-out has carried the character off the screen: the run is over, and the rest
        // of this frame still runs.
        InsertScore(game.ranking, game.score);
        game.phase = 0;
        game.state = GameState::GameOver;
    }
    if (game.phase >= 1000) {
        game.phase = 0;
    } else {
        ++game.phase;
    }
    if (field.player.dying == 0) ++game.score;
    if (game.phase == 0 && field.level < 4.0) field.level += 1.0;
    PlayImages images{game.characterCells.handles, game.images.handles};
    DrawPlayer(kit, images, field.player, game.keys);
    DrawObjects(kit, images, field.objects);
    DrawScoreLine(kit, game.score);
}
