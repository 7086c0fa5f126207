// A replay file's text through ParseReplay. Accepted text gives events a session can apply
// (passes from 1, never decreasing; key codes 0 to 255; clocks not negative; digests of 1 to
// DigestInterval passes; at most one check of a kind in a pass, nothing after the end), and those
// events written back in the file's own syntax (the checks as a recording writes them) parse again
// to the same events and format. Refused text gives one message naming the file and a line the
// text has.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/replay.h"
#include "platform/game_keys.h"

namespace {

// The name a replay file gives a key code, or null for a code it writes as a number.
const char* KeyName(int code) {
    for (const GameKey& key : GameKeys)
        if (key.code == code) return key.name;
    return nullptr;
}

std::string WriteBack(const Replay& replay) {
    std::string text = replay.format.version >= 2 ? "tumblerun-replay " + std::to_string(replay.format.version) +
                                                        " tumblerun " + replay.format.gameVersion + "\n"
                                                  : std::string();
    text += "# written back\n";
    for (const ReplayEvent& event : replay.events) {
        if (IsCheck(event.kind)) {
            AppendCheckLine(text, event);
            continue;
        }
        text += std::to_string(event.pass);
        switch (event.kind) {
            case ReplayEventKind::KeyDown:
            case ReplayEventKind::KeyUp: {
                const char* name = KeyName(event.key);
                text += event.kind == ReplayEventKind::KeyDown ? " +" : " -";
                text += name ? std::string(name) : std::to_string(event.key);
                break;
            }
            case ReplayEventKind::Time: text += " time " + std::to_string(event.clock); break;
            case ReplayEventKind::Close: text += " close"; break;
            default: break;
        }
        text += '\n';
    }
    return text;
}

bool SameEvent(const ReplayEvent& a, const ReplayEvent& b) {
    if (a.pass != b.pass || a.kind != b.kind) return false;
    if (a.kind == ReplayEventKind::KeyDown || a.kind == ReplayEventKind::KeyUp) return a.key == b.key;
    if (a.kind == ReplayEventKind::Time) return a.clock == b.clock;
    if (a.kind == ReplayEventKind::Score) return a.score == b.score;
    if (a.kind == ReplayEventKind::Loaded || a.kind == ReplayEventKind::Ranking)
        return std::memcmp(a.ranking.scores, b.ranking.scores, sizeof a.ranking.scores) == 0;
    if (a.kind == ReplayEventKind::End) return a.end == b.end && a.atRunEnd == b.atRunEnd;
    if (a.kind == ReplayEventKind::Digest)
        return a.digest.passCount == b.digest.passCount &&
               std::memcmp(a.digest.passes, b.digest.passes, a.digest.passCount) == 0 &&
               std::memcmp(a.digest.fields, b.digest.fields, sizeof a.digest.fields) == 0;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string fileName = "run.rpl";
    Replay replay;
    std::string error;
    if (!ParseReplay(text, fileName, replay, error)) {
        // "run.rpl:LINE: why", LINE counted from 1 up to the last line the text has.
        if (error.rfind(fileName + ":", 0) != 0) abort();
        size_t at = fileName.size() + 1;
        uint64_t line = 0;
        size_t digits = 0;
        while (at < error.size() && error[at] >= '0' && error[at] <= '9' && digits < 20) {
            line = line * 10 + static_cast<uint64_t>(error[at++] - '0');
            ++digits;
        }
        size_t lines = 1;
        for (char c : text) lines += c == '\n';
        if (digits == 0 || line < 1 || line > lines) abort();
        if (error.compare(at, 2, ": ") != 0 || error.size() <= at + 2) abort();
        return 0;
    }
    uint32_t lastPass = 1;
    unsigned kindsInPass = 0;
    bool ended = false;
    for (const ReplayEvent& event : replay.events) {
        if (event.pass < lastPass || ended) abort();
        if (event.pass != lastPass) kindsInPass = 0;
        lastPass = event.pass;
        if (IsCheck(event.kind)) {
            unsigned bit = 1u << static_cast<int>(event.kind);
            if (kindsInPass & bit) abort();
            kindsInPass |= bit;
        }
        ended = event.kind == ReplayEventKind::End;
        if (event.kind == ReplayEventKind::Digest &&
            (event.digest.passCount < 1 || event.digest.passCount > DigestInterval))
            abort();
        if ((event.kind == ReplayEventKind::KeyDown || event.kind == ReplayEventKind::KeyUp) &&
            (event.key < 0 || event.key > 255))
            abort();
        if (event.kind == ReplayEventKind::Time && event.clock < 0) abort();
        // A recording cut at a run's end is no end of the loop.
        if (event.atRunEnd && (event.kind != ReplayEventKind::End || event.end != LoopEnd::None)) abort();
    }
    Replay again;
    if (!ParseReplay(WriteBack(replay), fileName, again, error)) abort();
    if (again.events.size() != replay.events.size()) abort();
    if (again.format.version != replay.format.version || again.format.gameVersion != replay.format.gameVersion) abort();
    for (size_t i = 0; i < replay.events.size(); ++i)
        if (!SameEvent(again.events[i], replay.events[i])) abort();
    return 0;
}
