// The game flow: the frame loop and its states, the keyboard counters, the title, the sound cues
// and countdown, the ranking and its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "field/field.h"

class Kit;

// The version --version names and every recording carries: the project's (CMakeLists.txt).
constexpr const char* GameVersion = TUMBLERUN_VERSION;

enum class GameState : int32_t { Loading = 0, Title = 1, Countdown = 2, Playing = 3, GameOver = 4 };

constexpr int RankingSize = 10;
struct RankingTable {
    uint32_t scores[RankingSize] = {};  // index 0 the best; compared unsigned
};

struct ImageTable {
    int handles[ImageSlotCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
struct CharacterCells {
    int handles[5] = {-1, -1, -1, -1, -1};
};
struct SoundTable {
    int handles[SoundCueCount] = {-1, -1, -1, -1, -1};
};

// The cues started at the end of the last pass, for the trace.
struct StartedCues {
    SoundCue cues[SoundCueQueue::Capacity] = {};
    int count = 0;
};

struct Game {
    GameState state = GameState::Loading;
    int32_t phase = 0;    // title scroll offset, countdown frame, or the Playing level cycle
    uint32_t score = 0;   // Playing frames alive; shown minus one
    uint32_t lastRunScore = 0;  // what the last run that ended put into the ranking
    bool quit = false;    // Exit chosen on the title
    int32_t cursor = 0;   // title menu: 0 Start, 1 Exit; kept between visits

    Field field;
    KeyHoldCounters keys;
    uint8_t keyStates[256] = {};
    Random random;
    SoundCueQueue cueQueue;
    StartedCues startedCues;

    CharacterCells characterCells;
    ImageTable images;
    SoundTable sounds;

    RankingTable ranking;
    // Set once the Loading state has read the score file (or found none): a ranking that was never
    // read must not overwrite the player's file.
    bool rankingLoaded = false;
    // The ranking as the file holds it, when the file held exactly that: an unchanged ranking is
    // not written again.
    RankingTable rankingOnDisk;
    bool rankingOnDiskExact = false;
    // The page saves as soon as the ranking changes: the table it last tried, so that a save that
    // failed is tried again when the ranking changes next, not on every pass.
    RankingTable rankingLastTried;
    std::string scorePath = "data/score.dat";
    // Checking a recording: the ranking it started from stands in for the score file, which is then
    // neither read nor written.
    bool rankingGiven = false;
    RankingTable givenRanking;

    Game();
};

// Why the frame loop ended.
enum class LoopEnd { None, Flip, Messages, Clear, Escape, Quit };

// The entry's kit set-up, in order: title, archive extension, no log, windowed, start, back buffer.
void SetUpKit(Kit& kit);
// One pass of the frame loop, steps 1 to 8. LoopEnd::None while the loop goes on.
LoopEnd RunPass(Game& game, Kit& kit);
// After the loop: the ranking is saved (when it was read) and the kit ends.
void ShutDown(Game& game, Kit& kit);

// The states. Each Update runs its state's step and its drawing in the order the frame needs:
// the title and the countdown draw what the pass found, then step; Playing steps, then draws what
// it became. Steps draw nothing; drawings change nothing.
void UpdateLoading(Game& game, Kit& kit);
void UpdateTitle(Game& game, Kit& kit);
void DrawTitle(const Game& game, Kit& kit);
void UpdateTitleMenu(Game& game, Kit& kit);  // reads the clock when Start is chosen
void UpdateCountdown(Game& game, Kit& kit);
void DrawCountdown(const Game& game, Kit& kit);
void StepCountdown(Game& game);
void ScheduleCountdownCues(Game& game);
void UpdatePlaying(Game& game, Kit& kit);
void DrawPlaying(const Game& game, Kit& kit);
void UpdateGameOver(Game& game, Kit& kit);
void DrawGameOver(const Game& game, Kit& kit);
void StepGameOver(Game& game, Kit& kit);  // stops the music

// Everything a run starts from: the character at its place, the opening platforms, level 1, no
// score. The title calls it every pass, so the generator's draws for it happen there.
void ResetRunState(Game& game);

// One Playing frame of the simulation, drawing nothing: spawns and scrolling, the character, the
// level cycle and the score; its sounds go to `cues`. True on the frame the run ends (the
// knock-out has carried the character off the screen) and its score went into `ranking`; the rest
// of that frame has still run. The autoplay bot looks ahead with it.
bool StepPlaying(Field& field, Random& random, int32_t& phase, uint32_t& score, RankingTable& ranking,
                 const KeyHoldCounters& keys, SoundCueQueue& cues);

// Keys, sounds, ranking.
int UpdateKeyHoldCounters(Game& game, Kit& kit);
void LoadImages(Game& game, Kit& kit);
void LoadSounds(Game& game, Kit& kit);
void PlayQueuedCues(Game& game, Kit& kit);
void InsertScore(RankingTable& ranking, uint32_t score);

// The score file: ten unsigned 32-bit little-endian scores, 40 bytes.
// A missing file leaves ten zeros; a short one supplies its whole entries; a long one its first 40
// bytes. False only when the file exists but cannot be read or is no regular file (the reason went
// to standard error). `exact`, when given, says whether the file held exactly one ranking's bytes.
bool ReadScoreFile(RankingTable& ranking, const std::string& path, bool* exact = nullptr);
// Replaces the file as a whole: written beside it and renamed over it, so a crash or a full disk
// leaves the old ranking or the new one, never a damaged file. A symbolic link is followed and the
// file it leads to replaced. False (and one line on standard error) when it cannot be saved.
bool WriteScoreFile(const RankingTable& ranking, const std::string& path);
// The scores of `ranking` that `loaded` does not hold, each counted as often as it is missing:
// what a game's runs added to the table it read at start (or last saved).
std::vector<uint32_t> AddedScores(const RankingTable& ranking, const RankingTable& loaded);
// Saves a game's ranking that began as `loaded`, without losing what other copies of the game
// saved meanwhile: under a lock, the file as it is now, with the scores this game added inserted
// by the ranking's rule, replaces the file as WriteScoreFile does. When the file still holds
// `loaded`, that is `ranking` itself. True with `ranking` set to what the file now holds; false
// (one line on standard error) when it cannot be saved, the file then being left as it was, also
// when it has become unreadable.
bool SaveRanking(RankingTable& ranking, const RankingTable& loaded, const std::string& path);
