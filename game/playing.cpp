#include "game/game.h"
#include "platform/kit.h"

bool StepPlaying(Field& field, Random& random, int32_t& phase, uint32_t& score, RankingTable& ranking,
                 const KeyHoldCounters& keys, SoundCueQueue& cues) {
    SpawnPlatform(field, random);
    SpawnBomb(field, random);
    ScrollObjects(field);
    if (field.playFrame >= 50000) {
        field.playFrame = 0;
    } else {
        ++field.playFrame;
    }
    RemoveOffscreenObjects(field.objects);
    bool runEnded = UpdatePlayer(field, keys, cues);
    if (runEnded) {
        // Before the score's own step below: the knock-out's end makes the character live again.
        InsertScore(ranking, score);
        phase = 0;  // the ranking screen counts its own phase from here
    }
    // The phase runs from 0 to 1000, a cycle of 1001 frames. The zero set at a run's end becomes 1
    // here, so that frame raises no level.
    if (phase >= 1000) {
        phase = 0;
    } else {
        ++phase;
    }
    if (!IsKnockedOut(field.player)) ++score;
    if (phase == 0 && field.level < 4.0) field.level += 1.0;
    return runEnded;
}

void UpdatePlaying(Game& game, Kit& kit) {
    uint32_t score = game.score;  // what the ranking takes if the run ends in this frame
    if (StepPlaying(game.field, game.random, game.phase, game.score, game.ranking, game.keys, game.cueQueue)) {
        game.state = GameState::GameOver;
        game.lastRunScore = score;
    }
    DrawPlaying(game, kit);
}

void DrawPlaying(const Game& game, Kit& kit) {
    PlayImages images{game.characterCells.handles, game.images.handles};
    DrawPlayer(kit, images, game.field.player, game.keys);
    DrawObjects(kit, images, game.field.objects);
    DrawScoreLine(kit, game.score);
}
