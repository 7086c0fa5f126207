/*
 * Loads the sounds, plays the cues queued by the game, and runs the countdown before play.
 * PlayQueuedCues empties the queue and lists what it started in startedCues, which the trace
 * prints.
 */
#include "game/game.h"
#include "platform/kit.h"

namespace {

// Indexed by the value of SoundCue, so the order must follow that enum.
constexpr const char* SoundPaths[SoundCueCount] = {
    "data/dat/sound/shirt_in.wav", "data/dat/sound/count.wav", "data/dat/sound/go.wav",
    "data/dat/sound/jump.wav",     "data/dat/sound/hit.wav",
};

}  // namespace

void LoadSounds(Game& game, Kit& kit) {
    for (int cue = 0; cue < SoundCueCount; ++cue) game.sounds.handles[cue] = kit.LoadSound(SoundPaths[cue], 3, -1);
}

void PlayQueuedCues(Game& game, Kit& kit) {
    game.startedCues.count = 0;
    SoundCue cue;
    while (PopSoundCue(game.cueQueue, cue)) {
        game.startedCues.cues[game.startedCues.count++] = cue;
        int handle = game.sounds.handles[static_cast<int>(cue)];
        kit.PlaySound(handle, cue == SoundCue::Music ? PlayLooping : PlayOnce, 1);
    }
}

void UpdateCountdown(Game& game, Kit& kit) {
    DrawCountdown(game, kit);
    StepCountdown(game);
}

void DrawCountdown(const Game& game, Kit& kit) {
    PlayImages images{game.characterCells.handles, game.images.handles};
    DrawPlayer(kit, images, game.field.player, game.keys);
    DrawObjects(kit, images, game.field.objects);
}

// Cues are chosen before phase moves on. Entered from the title with phase 1, the countdown queues
// Count at 40, 80 and 120, Music and Go at 150, and play begins when 158 becomes 159.
void StepCountdown(Game& game) {
    ScheduleCountdownCues(game);
    ++game.phase;
    if (game.phase == 159) game.state = GameState::Playing;
}

void ScheduleCountdownCues(Game& game) {
    if (game.phase % 40 == 0) PushSoundCue(game.cueQueue, SoundCue::Count);
    if (game.phase == 150) {
        PushSoundCue(game.cueQueue, SoundCue::Music);
        PushSoundCue(game.cueQueue, SoundCue::Go);
    }
}
