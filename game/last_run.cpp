#include "game/last_run.h"

#include <cstdio>
#include <new>

#include "game/small_file.h"
#include "platform/kit_driver.h"

namespace {

// The lines that end the kept text at a run's end: a digest, the ranking and the end.
constexpr size_t EndRoom = 4096;

}  // namespace

bool LastRunKeeper::Start(const std::string& path) {
    keeping_ = false;
    try {
        path_ = path;
        text_.reserve(MaxKeptSessionBytes + EndRoom);
        lines_.reserve(EndRoom);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tumblerun: not enough memory to keep the last run in %s\n", path.c_str());
        return false;
    }
    // Appended, not assigned: a string moved in would bring its own small buffer instead.
    text_.clear();
    text_ += ReplayFormatLine();
    text_ += "# The last run played in this game folder: watch it with tumblerun --replay FILE, check it with "
             "--verify FILE, send it to a ranking with --submit URL --name NAME\n";
    keeping_ = true;
    return true;
}

void LastRunKeeper::Keep(const std::string& lines) {
    if (full_) return;
    if (text_.size() + lines.size() > MaxKeptSessionBytes) {
        full_ = true;
        std::fprintf(stderr, "tumblerun: this session is longer than %s keeps (%zu MiB of recording); its later runs "
                             "are not kept\n", path_.c_str(), MaxKeptSessionBytes >> 20);
        return;
    }
    text_ += lines;
}

void LastRunKeeper::RecordPass(uint32_t pass, const InputTaps& taps) {
    if (!keeping_) return;
    lines_.clear();
    input_.AddPass(pass, taps, lines_);
    Keep(lines_);
}

void LastRunKeeper::RecordState(uint32_t pass, const Game& game, const Kit& kit) {
    if (!keeping_) return;
    lines_.clear();
    const bool runEnded = checks_.AfterPass(pass, game, kit, lines_);
    Keep(lines_);
    if (runEnded && !full_) WriteFile(pass, game);
}

void LastRunKeeper::WriteFile(uint32_t pass, const Game& game) {
    // The end lines go into the reserved room after the session, and are taken off again: the
    // session's own recording goes on as if they had never been there.
    const size_t sessionSize = text_.size();
    checks_.AtRunEnd(pass, game, text_);
    std::string reason;
    bool written = false;
    try {
        written = ReplaceSmallFile(path_, reinterpret_cast<const unsigned char*>(text_.data()), text_.size(), reason);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    text_.resize(sessionSize);
    if (!written)
        std::fprintf(stderr, "tumblerun: cannot keep the last run in %s (%s)\n", path_.c_str(),
                     reason.empty() ? "no reason given" : reason.c_str());
}
