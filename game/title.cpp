/*
 * Runs the title screen: each pass lays out a new run, draws the scrolling backdrop and menu, then
 * reads the keys. Confirming the upper entry starts the countdown, the lower one quits.
 */
#include "game/game.h"
#include "platform/kit.h"

namespace {

// 決定・ジャンプ: Z key　選択: ↑↓キー　移動:←→キー (Shift-JIS, ideographic spaces between the groups)
constexpr const char* HelpText =
    "\x8c\x88\x92\xe8\x81""E\x83W\x83\x83\x83\x93\x83v: Z key\x81@\x91I\x91\xf0: \x81\xaa\x81\xab\x83L\x81["
    "\x81@\x88\xda\x93\xae:\x81\xa9\x81\xa8\x83L\x81[";

// Distance between the two backdrop copies. At phase 675 the second stands at x 0, just where the
// first stands at phase 0, so the wrap does not show.
constexpr int32_t ScrollWidth = 675;

}  // namespace

void UpdateTitle(Game& game, Kit& kit) {
    // The title keeps the next run laid out, so the countdown shows its opening field.
    ResetRunState(game);
    DrawTitle(game, kit);
    UpdateTitleMenu(game, kit);
}

void ResetRunState(Game& game) {
    PlayerState& player = game.field.player;
    player.x = 20;
    player.y = 200;
    player.facing = Facing::Right;
    ResetRun(game.field, game.random);
    game.field.level = 1.0;
    game.score = 0;
}

void DrawTitle(const Game& game, Kit& kit) {
    const int* images = game.images.handles;
    kit.DrawImage(-game.phase, 0, images[TitleBackdropSlot], 1);
    kit.DrawImage(ScrollWidth - game.phase, 0, images[TitleBackdropSlot], 1);
    kit.DrawImageRotated(120, game.cursor == 0 ? 350 : 400, 0.2, 0, images[CursorSlot], 1, 0);
    kit.DrawImageRotated(300, 100, 1.0, 0, images[TitleLogoSlot], 1, 0);
    kit.DrawImageRotated(300, 350, 0.5, 0, images[StartSlot], 1, 0);
    kit.DrawImageRotated(300, 400, 0.5, 0, images[ExitSlot], 1, 0);
    kit.DrawRectangle(0, 460, 640, 480, kit.MakeColor(0, 0, 0), 1);
    kit.DrawTextFormat(0, 462, kit.MakeColor(255, 255, 255), HelpText);
}

void UpdateTitleMenu(Game& game, Kit& kit) {
    if (game.phase < ScrollWidth) {
        ++game.phase;
    } else {
        game.phase = 0;
    }
    // Only a count of exactly 1 acts, so a key with a higher count does not repeat.
    if (game.keys.count[KeyCode::Up] == 1) game.cursor = 0;
    if (game.keys.count[KeyCode::Down] == 1) game.cursor = 1;
    if (game.keys.count[KeyCode::Z] != 1) return;
    if (game.cursor == 0) {
        // Comes after this pass's ResetRunState, so the new seed does not alter the field already
        // laid out.
        SeedRandom(game.random, static_cast<uint32_t>(kit.Time()));
        // Not 0, which the countdown would take as a multiple of 40 and answer with a Count cue at
        // once.
        game.phase = 1;
        game.state = GameState::Countdown;
        return;
    }
    game.quit = true;
}
