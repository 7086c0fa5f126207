// The ranking and its file, data/score.dat:
//
//   offset  size  field
//   0       4     rank 1 score, unsigned 32-bit little-endian
//   4       4     rank 2 score
//   ...
//   36      4     rank 10 score
//
// Exactly 40 bytes, no header, no checksum.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game/game.h"
#include "platform/kit.h"

namespace {

constexpr size_t ScoreFileSize = RankingSize * 4;

// -* スコアランキング *-
constexpr const char* HeadingText = "-* \x83X\x83R\x83""A\x83\x89\x83\x93\x83L\x83\x93\x83O *-";
// %2d位：%d
constexpr const char* RankText = "%2d\x88\xca\x81""F%d";
// 今回のスコア：%d
constexpr const char* RunScoreText = "\x8d\xa1\x89\xf1\x82\xcc\x83X\x83R\x83""A\x81""F%d";

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

void ReportSaveFailure(const std::string& path, const char* reason) {
    std::fprintf(stderr, "tumblerun: cannot save the ranking to %s (%s); the previous ranking is kept\n",
                 path.c_str(), reason);
}

// Follows symbolic links to the file they end at (which need not exist yet), so a ranking linked
// into another folder is replaced there and the link stays a link.
bool ResolveLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0) return errno == ENOENT;
        if (!S_ISLNK(info.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
        if (length < 0) return false;
        link[length] = '\0';
        target = link[0] == '/' ? std::string(link) : FolderOf(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// A new file beside `target`, named for this process and a counter, so copies ending at the same
// moment never write into one temporary file and a stray entry of some name blocks nothing.
int CreateTemporaryBeside(const std::string& target, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file >= 0 || errno != EEXIST) return file;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int file, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(file, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void InsertScore(RankingTable& ranking, uint32_t score) {
    int i = 0;
    while (i < RankingSize && !(score > ranking.scores[i])) ++i;  // a tie goes below
    if (i == RankingSize) return;
    for (int j = RankingSize - 1; j > i; --j) ranking.scores[j] = ranking.scores[j - 1];
    ranking.scores[i] = score;
}

void UpdateGameOver(Game& game, Kit& kit) {
    DrawGameOver(game, kit);
    StepGameOver(game, kit);
}

void StepGameOver(Game& game, Kit& kit) {
    kit.StopSound(game.sounds.handles[static_cast<int>(SoundCue::Music)]);
    if (game.keys.count[KeyCode::Z] == 1) game.state = GameState::Title;
}

void DrawGameOver(const Game& game, Kit& kit) {
    Color white = kit.MakeColor(255, 255, 255);
    kit.DrawTextFormat(10, 10, white, HeadingText);
    for (int r = 1; r <= RankingSize; ++r)
        kit.DrawTextFormat(10, 30 + 20 * (r - 1), white, RankText, r, static_cast<int>(game.ranking.scores[r - 1]));
    kit.DrawTextFormat(10, 250, white, RunScoreText, static_cast<int>(game.score - 1));
}

bool ReadScoreFile(RankingTable& ranking, const std::string& path, bool* exact) {
    if (exact) *exact = false;
    // Not blocking: a FIFO or a device in the ranking's place must not hang the start.
    int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        if (errno == ENOENT) return true;  // the first start: no ranking yet
        std::fprintf(stderr, "tumblerun: cannot read the ranking from %s (%s)\n", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "tumblerun: cannot read the ranking from %s (not a regular file)\n", path.c_str());
        close(file);
        return false;
    }
    // One byte more than a ranking tells an exact file from a long one.
    unsigned char bytes[ScoreFileSize + 1];
    size_t got = 0;
    bool failed = false;
    while (got < sizeof bytes) {
        ssize_t n = read(file, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(file);
    if (failed) {
        std::fprintf(stderr, "tumblerun: cannot read the ranking from %s\n", path.c_str());
        return false;
    }
    // Whole entries only: the bytes of a trailing partial entry are ignored.
    for (size_t i = 0; i < std::min(got, ScoreFileSize) / 4; ++i)
        ranking.scores[i] = static_cast<uint32_t>(bytes[i * 4]) | static_cast<uint32_t>(bytes[i * 4 + 1]) << 8 |
                            static_cast<uint32_t>(bytes[i * 4 + 2]) << 16 |
                            static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
    if (exact) *exact = got == ScoreFileSize;
    return true;
}

bool WriteScoreFile(const RankingTable& ranking, const std::string& path) {
    unsigned char bytes[ScoreFileSize];
    for (int i = 0; i < RankingSize; ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(ranking.scores[i] >> (8 * b));

    std::string target;
    if (!ResolveLinks(path, target)) {
        ReportSaveFailure(path, std::strerror(errno));
        return false;
    }
    std::string temporary;
    int file = CreateTemporaryBeside(target, temporary);
    if (file < 0) {
        ReportSaveFailure(path, std::strerror(errno));
        return false;
    }
    // The new file keeps the permissions the player gave the old one.
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(file, old.st_mode & 07777);
    bool written = WriteAll(file, bytes, sizeof bytes) && fsync(file) == 0;
    int error = errno;
    if (close(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        ReportSaveFailure(path, std::strerror(error));
        return false;
    }
    // Makes the new name itself survive a power cut. Its failure is not reported: the ranking is
    // already saved and readable, some file systems (network and FUSE ones) refuse to sync a
    // folder at all, and the player could do nothing about it.
    int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}
