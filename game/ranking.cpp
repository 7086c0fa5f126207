// The ranking and its file, data/score.dat:
//
//   offset  size  field
//   0       4     rank 1 score, unsigned 32-bit little-endian
//   4       4     rank 2 score
//   ...
//   36      4     rank 10 score
//
// Exactly 40 bytes, no header, no checksum.
#include <algorithm>
#include <cstdio>
#include <string>

#include "game/game.h"
#include "game/small_file.h"
#include "platform/kit.h"

namespace {

constexpr size_t ScoreFileSize = RankingSize * 4;

// -* スコアランキング *-
constexpr const char* HeadingText = "-* \x83X\x83R\x83""A\x83\x89\x83\x93\x83L\x83\x93\x83O *-";
// %2d位：%d
constexpr const char* RankText = "%2d\x88\xca\x81""F%d";
// 今回のスコア：%d
constexpr const char* RunScoreText = "\x8d\xa1\x89\xf1\x82\xcc\x83X\x83R\x83""A\x81""F%d";

void ReportSaveFailure(const std::string& path, const char* reason) {
    std::fprintf(stderr, "tumblerun: cannot save the ranking to %s (%s); the previous ranking is kept\n",
                 path.c_str(), reason);
}

}  // namespace

// The table stays sorted, best first. With 90, 70, 50 at the top, a new 70 stops at index 2 and 50
// moves to index 3; the last score falls out.
void InsertScore(RankingTable& ranking, uint32_t score) {
    int i = 0;
    while (i < RankingSize && !(score > ranking.scores[i])) ++i;  // a tie goes below
    // A score that beats no entry is dropped. Zero always ends here, as no unsigned score is below
    // it.
    if (i == RankingSize) return;
    // Runs from the bottom up, so each score is copied before its place is overwritten.
    for (int j = RankingSize - 1; j > i; --j) ranking.scores[j] = ranking.scores[j - 1];
    ranking.scores[i] = score;
}

void UpdateGameOver(Game& game, Kit& kit) {
    DrawGameOver(game, kit);
    StepGameOver(game, kit);
}

void StepGameOver(Game& game, Kit& kit) {
    kit.StopSound(game.sounds.handles[static_cast<int>(SoundCue::Music)]);
    // Testing for exactly 1, not for any nonzero count, keeps a Z held on from play from leaving
    // the ranking at once.
    if (game.keys.count[KeyCode::Z] == 1) game.state = GameState::Title;
}

void DrawGameOver(const Game& game, Kit& kit) {
    Color white = kit.MakeColor(255, 255, 255);
    kit.DrawTextFormat(10, 10, white, HeadingText);
    for (int r = 1; r <= RankingSize; ++r)
        kit.DrawTextFormat(10, 30 + 20 * (r - 1), white, RankText, r, static_cast<int>(game.ranking.scores[r - 1]));
    // The run's last frame ranks the score and then still adds one: a run ranked with 500 arrives
    // here as 501, and 500 is shown.
    kit.DrawTextFormat(10, 250, white, RunScoreText, static_cast<int>(game.score - 1));
}

// Entries the file does not supply keep what the caller passed in, so the zeros for a missing file
// come from a fresh table. A file of 14 bytes fills three entries (14 / 4) and leaves seven.
bool ReadScoreFile(RankingTable& ranking, const std::string& path, bool* exact) {
    if (exact) *exact = false;
    // One byte more than a ranking tells an exact file from a long one.
    unsigned char bytes[ScoreFileSize + 1];
    size_t got = 0;
    std::string reason;
    switch (ReadSmallFile(path, bytes, sizeof bytes, got, reason)) {
        // `exact` stays false here, so a missing file does not count as one that already holds
        // this ranking.
        case SmallFileRead::Missing: return true;  // the first start: no ranking yet
        case SmallFileRead::Failed:
            if (reason.empty())
                std::fprintf(stderr, "tumblerun: cannot read the ranking from %s\n", path.c_str());
            else
                std::fprintf(stderr, "tumblerun: cannot read the ranking from %s (%s)\n", path.c_str(), reason.c_str());
            return false;
        case SmallFileRead::Read: break;
    }
    // Whole entries only: the bytes of a trailing partial entry are ignored.
    for (size_t i = 0; i < std::min(got, ScoreFileSize) / 4; ++i)
        ranking.scores[i] = static_cast<uint32_t>(bytes[i * 4]) | static_cast<uint32_t>(bytes[i * 4 + 1]) << 8 |
                            static_cast<uint32_t>(bytes[i * 4 + 2]) << 16 |
                            static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
    if (exact) *exact = got == ScoreFileSize;
    return true;
}

// Shifts fix the byte order whatever the machine's own: 300 is written as 2C 01 00 00, which
// ReadScoreFile puts together again the same way.
bool WriteScoreFile(const RankingTable& ranking, const std::string& path) {
    unsigned char bytes[ScoreFileSize];
    for (int i = 0; i < RankingSize; ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(ranking.scores[i] >> (8 * b));
    std::string reason;
    if (ReplaceSmallFile(path, bytes, sizeof bytes, reason)) return true;
    ReportSaveFailure(path, reason.c_str());
    return false;
}
