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
#include <iterator>
#include <string>
#include <vector>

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

bool SameScores(const RankingTable& a, const RankingTable& b) {
    return std::equal(std::begin(a.scores), std::end(a.scores), std::begin(b.scores));
}

// Reads the file as ReadScoreFile does, saying nothing: the caller words the failure.
SmallFileRead ReadRanking(RankingTable& ranking, const std::string& path, bool& exact, std::string& reason) {
    exact = false;
    // One byte more than a ranking tells an exact file from a long one.
    unsigned char bytes[ScoreFileSize + 1];
    size_t got = 0;
    SmallFileRead result = ReadSmallFile(path, bytes, sizeof bytes, got, reason);
    if (result != SmallFileRead::Read) return result;
    // Whole entries only: the bytes of a trailing partial entry are ignored.
    for (size_t i = 0; i < std::min(got, ScoreFileSize) / 4; ++i)
        ranking.scores[i] = static_cast<uint32_t>(bytes[i * 4]) | static_cast<uint32_t>(bytes[i * 4 + 1]) << 8 |
                            static_cast<uint32_t>(bytes[i * 4 + 2]) << 16 |
                            static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
    exact = got == ScoreFileSize;
    return result;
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

bool ReadScoreFile(RankingTable& ranking, const std::string& path, bool* exact) {
    bool whole = false;
    std::string reason;
    switch (ReadRanking(ranking, path, whole, reason)) {
        case SmallFileRead::Missing: break;  // the first start: no ranking yet
        case SmallFileRead::Failed:
            if (reason.empty())
                std::fprintf(stderr, "tumblerun: cannot read the ranking from %s\n", path.c_str());
            else
                std::fprintf(stderr, "tumblerun: cannot read the ranking from %s (%s)\n", path.c_str(), reason.c_str());
            if (exact) *exact = false;
            return false;
        case SmallFileRead::Read: break;
    }
    if (exact) *exact = whole;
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

std::vector<uint32_t> AddedScores(const RankingTable& ranking, const RankingTable& loaded) {
    bool matched[RankingSize] = {};
    std::vector<uint32_t> added;
    for (uint32_t score : ranking.scores) {
        int i = 0;
        while (i < RankingSize && (matched[i] || loaded.scores[i] != score)) ++i;
        if (i < RankingSize) matched[i] = true;
        else added.push_back(score);
    }
    return added;
}

bool SaveRanking(RankingTable& ranking, const RankingTable& loaded, const std::string& path) {
    // Another copy of the game in the same folder may have saved since this one read the file:
    // its scores are on the disk now, and writing this game's table over them would lose them.
    SmallFileLock lock(path);
    RankingTable now;
    bool exact = false;
    std::string reason;
    if (ReadRanking(now, path, exact, reason) == SmallFileRead::Failed) {
        ReportSaveFailure(path, ("it cannot be read now" + (reason.empty() ? "" : ": " + reason)).c_str());
        return false;
    }
    // Unchanged since the start: the table is saved as the game holds it, even one that a hand
    // edit left out of order.
    RankingTable merged = ranking;
    if (!SameScores(now, loaded)) {
        merged = now;
        for (uint32_t score : AddedScores(ranking, loaded)) InsertScore(merged, score);
    }
    if (!(exact && SameScores(merged, now)) && !WriteScoreFile(merged, path)) return false;
    ranking = merged;
    return true;
}
