/*
 * Turns recordings from text into events and back. One line grammar, ParseReplayLine, serves both
 * ParseReplay, which keeps all events in memory, and ReplayReader, which streams them. The reader
 * goes through its input twice: first to check the lines and note the end, then from the start
 * again as Apply hands out events pass by pass. On the writing side RecordingInput turns changes
 * of the input into lines, RecordingChecks adds the checks of the game's state, and ReplayRecorder
 * puts both in a file. Pass numbers never decrease, which lets Apply stop at the first event of a
 * later pass.
 */
#include "game/replay.h"

#include <cerrno>
#include <cstring>

#include "base/decimal.h"
#include "game/trace.h"
#include "field/field.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

namespace {

// Enough fields for the longest line, a digest (pass, "digest", the passes' bytes and a field
// each), and one more only there to be named as unexpected.
constexpr size_t MaxLineFields = 3 + DigestFieldCount + 1;
// The fields are views into the line given to SplitFields, so they hold only as long as that text
// stays in place and unchanged.
struct LineFields {
    std::string_view field[MaxLineFields];
    size_t count = 0;
};

LineFields SplitFields(std::string_view line) {
    LineFields fields;
    size_t i = 0;
    while (i < line.size() && fields.count < MaxLineFields) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of a line leave an empty last stretch here, which is not counted, so
        // no field is ever empty.
        if (i > start) fields.field[fields.count++] = line.substr(start, i - start);
    }
    return fields;
}

// Names are tried first, then a decimal code, so a recording can also hold keys that have no name.
// Codes above 255 are refused because ApplyEvent uses the code as an index into the key states.
bool ParseKey(std::string_view text, int& code) {
    for (const GameKey& key : GameKeys)
        if (text == key.name) {
            code = key.code;
            return true;
        }
    unsigned value = 0;
    if (!ParseDecimal(text, value) || value > 255) return false;
    code = static_cast<int>(value);
    return true;
}

// A field as a message shows it: control bytes would garble the terminal.
std::string Shown(std::string_view field) {
    std::string shown(field.substr(0, 40));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (field.size() > 40) shown += "...";
    return shown;
}

// Keys and the clock keep their value until another event changes them, so a recording needs to
// hold only the changes. A close lasts one pass: both callers clear it before they apply a pass's
// events.
void ApplyEvent(const ReplayEvent& event, ScriptedInput& input) {
    switch (event.kind) {
        case ReplayEventKind::KeyDown: input.keys[event.key] = 1; break;
        case ReplayEventKind::KeyUp: input.keys[event.key] = 0; break;
        case ReplayEventKind::Time: input.clock = event.clock; break;
        case ReplayEventKind::Close: input.closeThisPass = true; break;
        default: break;  // checks drive nothing
    }
}

const char* CheckName(ReplayEventKind kind) {
    switch (kind) {
        case ReplayEventKind::Loaded: return "loaded";
        case ReplayEventKind::Digest: return "digest";
        case ReplayEventKind::Score: return "score";
        case ReplayEventKind::Ranking: return "ranking";
        case ReplayEventKind::End: return "end";
        default: return nullptr;
    }
}

// The reasons an end line may give, matched by their LoopEndName. A reason left out here would be
// refused on reading although AppendCheckLine writes it.
constexpr LoopEnd LoopEnds[] = {LoopEnd::None, LoopEnd::Flip, LoopEnd::Messages, LoopEnd::Clear, LoopEnd::Escape,
                                LoopEnd::Quit};

// Gives -1 for anything else, upper-case letters included, so that a value has one spelling.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lower-case hex digits, `digits` of them (at most 8).
bool ParseHex(std::string_view text, size_t digits, uint32_t& value) {
    if (text.size() != digits) return false;
    value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0) return false;
        // Each digit shifts the earlier ones up by four bits: "1f" gives 1, then 1 << 4 | 15 = 31.
        // Eight digits fill the 32 bits exactly.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// "tumblerun-replay VERSION tumblerun GAME-VERSION"
ReplayLineKind ParseFormatLine(const LineFields& fields, ReplayFormat& format, std::string& message) {
    auto fail = [&](const std::string& text) {
        message = text;
        return ReplayLineKind::Malformed;
    };
    uint32_t version = 0;
    if (fields.count < 2 || !ParseDecimal(fields.field[1], version) || version < 2)
        return fail("the format line needs a format version, 2 or more ('tumblerun-replay 2 tumblerun VERSION')");
    // Decided before the other fields are judged, so that a newer layout gets this message and not
    // a complaint about its fields.
    if (version > ReplayFormatVersion) {
        // Kept for the caller, who may tell a newer recording from a broken one.
        format.version = version;
        if (fields.count >= 4 && fields.field[2] == "tumblerun") format.gameVersion = Shown(fields.field[3]);
        return fail("recorded in replay format " + std::to_string(version) + "; this tumblerun reads formats up to " +
                    std::to_string(ReplayFormatVersion) + " (a newer tumblerun made it)");
    }
    if (fields.count < 4 || fields.field[2] != "tumblerun")
        return fail("the format line needs the game's version ('tumblerun-replay 2 tumblerun VERSION')");
    if (fields.count > 4) return fail("unexpected '" + Shown(fields.field[4]) + "' after the game's version");
    format.version = version;
    format.gameVersion = Shown(fields.field[3]);
    return ReplayLineKind::Format;
}

// The fields after "loaded" or "ranking": ten scores.
bool ParseRanking(const LineFields& fields, RankingTable& ranking, std::string& message) {
    // Only too few fields are refused here; ParseReplayLine finds those too many, with the count
    // it expects for the event.
    if (fields.count < 2 + RankingSize) {
        message = "'" + std::string(fields.field[1]) + "' needs " + std::to_string(RankingSize) + " scores";
        return false;
    }
    for (int i = 0; i < RankingSize; ++i)
        if (!ParseDecimal(fields.field[2 + i], ranking.scores[i])) {
            message = "'" + Shown(fields.field[2 + i]) + "' is not a score (0 to 4294967295)";
            return false;
        }
    return true;
}

// The fields after "digest": the passes' bytes, then name=hash for every field in order.
bool ParseDigest(const LineFields& fields, StateDigest& digest, std::string& message) {
    if (fields.count < 3 + DigestFieldCount) {
        message = "'digest' needs the passes' bytes and " + std::to_string(DigestFieldCount) + " fields";
        return false;
    }
    std::string_view passes = fields.field[2];
    // Two digits stand for one pass: "0aff" is two passes with the bytes 10 and 255. Fewer passes
    // than DigestInterval are accepted, as a recording may end between two full digests. The upper
    // bound also limits the index into digest.passes below.
    if (passes.empty() || passes.size() % 2 != 0 || passes.size() > 2 * DigestInterval) {
        message = "'" + Shown(passes) + "' is not a digest's passes (2 to " + std::to_string(2 * DigestInterval) +
                  " hex digits, two a pass)";
        return false;
    }
    digest.passCount = static_cast<uint32_t>(passes.size() / 2);
    for (uint32_t i = 0; i < digest.passCount; ++i) {
        uint32_t byte = 0;
        if (!ParseHex(passes.substr(2 * i, 2), 2, byte)) {
            message = "'" + Shown(passes) + "' is not a digest's passes (lower-case hex digits)";
            return false;
        }
        digest.passes[i] = static_cast<uint8_t>(byte);
    }
    for (int field = 0; field < DigestFieldCount; ++field) {
        std::string_view text = fields.field[3 + field];
        std::string_view name = DigestFieldNames[field];
        // The size test has to come first: it makes sure that there is a character after the name
        // to compare with '='. Since the order is fixed, a missing or swapped field is reported
        // under the name expected at its place.
        if (text.size() <= name.size() || text.substr(0, name.size()) != name || text[name.size()] != '=' ||
            !ParseHex(text.substr(name.size() + 1), 8, digest.fields[field])) {
            message = "'" + Shown(text) + "' is not the digest's field '" + std::string(name) + "=' and 8 hex digits";
            return false;
        }
    }
    return true;
}

}  // namespace

// Judges one line against those before it through `state`, which the caller keeps for the whole
// recording and starts afresh for each reading. Blank and comment lines are counted too, so that
// messages give the right line number. The last pass and the end are noted only once the whole
// line has been accepted.
ReplayLineKind ParseReplayLine(std::string_view line, ReplayLineState& state, ReplayEvent& event, std::string& message) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++state.line;
    LineFields fields = SplitFields(line);
    if (fields.count == 0 || fields.field[0][0] == '#') return ReplayLineKind::Nothing;
    auto fail = [&](const std::string& text) {
        message = text;
        return ReplayLineKind::Malformed;
    };
    const std::string_view passText = fields.field[0];
    if (passText == "tumblerun-replay") {
        // This counts lines, not events: a blank or comment line above the format line is enough
        // to have it refused. A recording without any format line is accepted, and state.format
        // then stays as it was.
        if (state.line != 1) return fail("the format line 'tumblerun-replay' can only be the first line");
        return ParseFormatLine(fields, state.format, message);
    }
    event = ReplayEvent{};
    if (!ParseDecimal(passText, event.pass) || event.pass == 0)
        return fail("'" + Shown(passText) + "' is not a pass number (1 or more)");
    // An equal number is fine, since a pass can have several lines. A lower one would reach Apply
    // too late, behind events of a later pass.
    if (event.pass < state.lastPass)
        return fail("pass " + Shown(passText) + " comes after pass " + std::to_string(state.lastPass) +
                    " (pass numbers never decrease)");
    // Blank and comment lines have returned by now, so they may still follow the end.
    if (state.ended) return fail("nothing can follow the end (pass " + std::to_string(state.lastPass) + ")");
    if (fields.count < 2) return fail("pass " + Shown(passText) + " has no event");
    const std::string_view what = fields.field[1];
    // How many fields the line may have, the pass number included. The branches that take values
    // raise it, and the test after them names the first field too many.
    size_t expected = 2;
    if (what[0] == '+' || what[0] == '-') {
        event.kind = what[0] == '+' ? ReplayEventKind::KeyDown : ReplayEventKind::KeyUp;
        if (!ParseKey(what.substr(1), event.key))
            return fail("unknown key '" + Shown(what.substr(1)) +
                        "' (ESC, Z, UP, DOWN, LEFT, RIGHT or a code 0 to 255)");
    } else if (what == "time") {
        event.kind = ReplayEventKind::Time;
        expected = 3;
        if (fields.count < 3) return fail("'time' needs a value");
        if (!ParseDecimal(fields.field[2], event.clock))
            return fail("'" + Shown(fields.field[2]) + "' is not a clock value (a non-negative whole number)");
    } else if (what == "close") {
        event.kind = ReplayEventKind::Close;
    } else if (what == "loaded" || what == "ranking") {
        event.kind = what == "loaded" ? ReplayEventKind::Loaded : ReplayEventKind::Ranking;
        expected = 2 + RankingSize;
        if (!ParseRanking(fields, event.ranking, message)) return ReplayLineKind::Malformed;
    } else if (what == "score") {
        event.kind = ReplayEventKind::Score;
        expected = 3;
        if (fields.count < 3 || !ParseDecimal(fields.field[2], event.score))
            return fail("'score' needs a score (0 to 4294967295)");
    } else if (what == "digest") {
        event.kind = ReplayEventKind::Digest;
        expected = 3 + DigestFieldCount;
        if (!ParseDigest(fields, event.digest, message)) return ReplayLineKind::Malformed;
    } else if (what == "end") {
        event.kind = ReplayEventKind::End;
        expected = 3;
        // "run" is no LoopEnd: it sets atRunEnd and leaves event.end as a new ReplayEvent has it.
        // RecordedPasses relies on the flag to tell a run's end from the frame limit.
        bool known = fields.count >= 3 && fields.field[2] == "run";
        event.atRunEnd = known;
        for (LoopEnd end : LoopEnds)
            if (fields.count >= 3 && fields.field[2] == LoopEndName(end)) {
                event.end = end;
                known = true;
            }
        if (!known) return fail("'end' needs a reason (flip, messages, clear, escape, quit, frames or run)");
    } else {
        return fail("unknown event '" + Shown(what) + "' (+KEY, -KEY, time T, close, or a check)");
    }
    if (fields.count > expected) return fail("unexpected '" + Shown(fields.field[expected]) + "' after the event");
    // The bits, one for each kind of check, start again when the pass number changes: digests in
    // passes 120 and 121 are both accepted, two in pass 120 are not.
    if (event.pass != state.lastPass) state.checksThisPass = 0;
    if (IsCheck(event.kind)) {
        unsigned bit = 1u << static_cast<int>(event.kind);
        if (state.checksThisPass & bit)
            return fail("a second '" + std::string(CheckName(event.kind)) + "' in pass " + std::to_string(event.pass));
        state.checksThisPass |= bit;
    }
    state.lastPass = event.pass;
    state.ended = event.kind == ReplayEventKind::End;
    return ReplayLineKind::Event;
}

// Stops at the first bad line. The events before it are already in `replay` by then, so its
// contents count only when this returns true.
bool ParseReplay(const std::string& text, const std::string& fileName, Replay& replay, std::string& error) {
    replay = Replay{};
    ReplayLineState state;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // Steps over the line feed. After a last line that has none, this is one past the size,
        // which ends the loop.
        start = end + 1;
        // The limit leaves out the CR of a CR LF, so one byte more is accepted when that byte is
        // the CR. The line has not been counted in `state` yet, hence the + 1 in the message.
        if (line.size() > MaxReplayLineLength && !(line.size() == MaxReplayLineLength + 1 && line.back() == '\r')) {
            error = fileName + ":" + std::to_string(state.line + 1) + ": the line is longer than " +
                    std::to_string(MaxReplayLineLength) + " characters";
            return false;
        }
        ReplayEvent event;
        std::string message;
        switch (ParseReplayLine(line, state, event, message)) {
            case ReplayLineKind::Nothing:
            case ReplayLineKind::Format: break;
            case ReplayLineKind::Malformed:
                error = fileName + ":" + std::to_string(state.line) + ": " + message;
                return false;
            case ReplayLineKind::Event: replay.events.push_back(event); break;
        }
    }
    replay.format = state.format;
    return true;
}

// Events of earlier passes not handed out yet are applied as well, in order, so a skipped pass
// loses no key change. `replay.next` only moves forward, so passes must be asked for in rising
// order.
void ApplyReplayEvents(Replay& replay, uint32_t pass, ScriptedInput& input) {
    input.closeThisPass = false;
    while (replay.next < replay.events.size() && replay.events[replay.next].pass <= pass)
        ApplyEvent(replay.events[replay.next++], input);
}

std::string ReplayFormatLine() {
    return "tumblerun-replay " + std::to_string(ReplayFormatVersion) + " tumblerun " + GameVersion + "\n";
}

namespace {

void AppendRankingLine(std::string& out, uint32_t pass, const char* what, const RankingTable& ranking) {
    out += std::to_string(pass);
    out += ' ';
    out += what;
    for (uint32_t score : ranking.scores) {
        out += ' ';
        out += std::to_string(score);
    }
    out += '\n';
}

}  // namespace

// The counterpart of ParseReplayLine for checks: a change to the form of a line has to be made in
// both. For events that drive the input it appends nothing; RecordingInput writes those.
void AppendCheckLine(std::string& out, const ReplayEvent& check) {
    switch (check.kind) {
        case ReplayEventKind::Loaded: AppendRankingLine(out, check.pass, "loaded", check.ranking); break;
        case ReplayEventKind::Ranking: AppendRankingLine(out, check.pass, "ranking", check.ranking); break;
        case ReplayEventKind::Digest: AppendDigestLine(out, check.pass, check.digest); break;
        case ReplayEventKind::Score:
            out += std::to_string(check.pass) + " score " + std::to_string(check.score) + "\n";
            break;
        case ReplayEventKind::End:
            out += std::to_string(check.pass) + " end " + (check.atRunEnd ? "run" : LoopEndName(check.end)) + "\n";
            break;
        default: break;
    }
}

// Writes only what differs from the pass before, remembered in keys_ and clock_, so it must be
// given every pass in order. Z pressed in pass 10 and let go in pass 15 becomes "10 +Z" and "15
// -Z", with nothing for the passes between.
void RecordingInput::AddPass(uint32_t pass, const InputTaps& taps, std::string& out) {
    auto line = [&](const char* what) {
        out += std::to_string(pass);
        out += ' ';
        out += what;
    };
    for (const GameKey& key : GameKeys) {
        uint8_t down = taps.keys[key.code] ? 1 : 0;
        if (down == keys_[key.code]) continue;
        keys_[key.code] = down;
        line(down ? "+" : "-");
        out += key.name;
        out += '\n';
    }
    // A replay keeps the old clock value until the next time line, so one is needed only when the
    // game read the clock and got a new value.
    if (taps.clockRead && taps.clockValue != clock_) {
        clock_ = taps.clockValue;
        line("time ");
        out += std::to_string(static_cast<long long>(clock_));
        out += '\n';
    }
    if (taps.closedThisPass) line("close\n");
}

// Appends a pass's checks in a fixed order: loaded, digest, score. The result is true for the pass
// that took the game from Playing to GameOver, the moment at which AtRunEnd can close a recording.
bool RecordingChecks::AfterPass(uint32_t pass, const Game& game, const Kit& kit, std::string& out) {
    ReplayEvent check;
    check.pass = pass;
    if (!loadedWritten_ && game.state != GameState::Loading) {
        check.kind = ReplayEventKind::Loaded;
        // The table as the file held it, since game.ranking takes in the scores of new runs.
        check.ranking = game.rankingOnDisk;
        AppendCheckLine(out, check);
        loadedWritten_ = true;
    }
    digest_.AddPass(pass, game, kit);
    // The pass is added first, so a full digest carries the number of the last pass it covers.
    if (digest_.PassCount() == DigestInterval) AppendDigestLine(out, pass, digest_.Take());
    const bool runEnded = lastState_ == GameState::Playing && game.state == GameState::GameOver;
    if (runEnded) {
        check.kind = ReplayEventKind::Score;
        // This is the score the ranking received, taken before the last frame's own step. With 500
        // before that frame, game.score may already be 501 here.
        check.score = game.lastRunScore;
        AppendCheckLine(out, check);
    }
    // Must come after the comparison above: set earlier, both states would be the same and no
    // run's end would be seen.
    lastState_ = game.state;
    return runEnded;
}

namespace {

// A recording's last two lines: the ranking, then its end (a run's end, or why the session ended).
void AppendEndLines(std::string& out, uint32_t pass, const Game& game, bool atRunEnd, LoopEnd end) {
    ReplayEvent check;
    check.pass = pass;
    check.kind = ReplayEventKind::Ranking;
    check.ranking = game.ranking;
    AppendCheckLine(out, check);
    check.kind = ReplayEventKind::End;
    check.atRunEnd = atRunEnd;
    check.end = end;
    AppendCheckLine(out, check);
}

}  // namespace

void RecordingChecks::AtRunEnd(uint32_t pass, const Game& game, std::string& out) const {
    // The digest under way is only looked at: the session's own recording takes it on.
    if (digest_.PassCount() > 0) AppendDigestLine(out, pass, digest_.Peek());
    // The reason is not written: with atRunEnd set, AppendCheckLine puts "run" in its place.
    AppendEndLines(out, pass, game, true, LoopEnd::None);
}

void RecordingChecks::AtEnd(uint32_t pass, LoopEnd end, const Game& game, std::string& out) {
    // The passes gathered since the last full digest get a shorter one, so that the session's last
    // passes are checked too.
    if (digest_.PassCount() > 0) AppendDigestLine(out, pass, digest_.Take());
    AppendEndLines(out, pass, game, false, end);
}

ReplayReader::~ReplayReader() {
    if (file_) std::fclose(file_);
    if (copy_) std::fclose(copy_);
}

bool ReplayReader::Open(const std::string& path, std::string& error) {
    name_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = path + ": cannot open the replay (" + std::strerror(errno) + ")";
        return false;
    }
    // A pipe (--replay <(...)) can be read only once: its lines are kept in a temporary file
    // while they are checked, and the run reads that.
    if (std::fseek(file_, 0, SEEK_SET) != 0) {
        copy_ = std::tmpfile();
        if (!copy_) {
            error = path + ": cannot keep the replay while it is checked (" + std::strerror(errno) + ")";
            return false;
        }
    }
    return CheckAll(error);
}

// The same checks for a recording held in memory. With no file opened, file_ stays null, which the
// later steps test before they rewind it or ask it for an error.
bool ReplayReader::OpenText(std::string_view text, const std::string& name, std::string& error) {
    name_ = name;
    text_ = text;
    textAt_ = 0;
    return CheckAll(error);
}

std::string ReplayReader::Where(int line) const {
    return (name_.empty() ? "line " : name_ + ":") + std::to_string(line);
}

// Makes the first of the two readings. ReadEvent returns false at the end of the input as well as
// on a failure, so `error` is cleared first and then tells which it was. On success the position,
// line state, byte count and pending event go back to the start for Apply, while the format, the
// number of checks and the facts about the end are kept.
bool ReplayReader::CheckAll(std::string& error) {
    ReplayEvent event;
    error.clear();
    while (ReadEvent(event, error)) {
        if (IsCheck(event.kind)) ++checkCount_;
        if (event.kind == ReplayEventKind::End) {
            hasEnd_ = true;
            endPass_ = event.pass;
            endReason_ = event.end;
            endsAtRun_ = event.atRunEnd;
        }
        lastPassInFile_ = event.pass;
    }
    format_ = state_.format;
    if (copy_) {
        // Bytes still in the stream's buffer may fail only now. An error found earlier is kept,
        // being the first cause.
        if (std::fflush(copy_) != 0 && error.empty())
            error = name_ + ": cannot keep the replay while it is checked (" + std::strerror(errno) + ")";
        // The pipe is used up, so its copy takes its place as file_ and the second reading rewinds
        // that. This happens after an error too, which leaves one stream for the destructor to
        // close.
        std::fclose(file_);
        file_ = copy_;
        copy_ = nullptr;
    }
    if (!error.empty()) return false;
    if (file_) std::rewind(file_);
    textAt_ = 0;
    state_ = ReplayLineState{};
    bytesRead_ = 0;
    hasPending_ = false;
    ended_ = false;
    return true;
}

// Gives 1 with a line in buffer_ and length_, 0 at the end of the input and -1 with `error` set.
// The line feed is left out, a CR stays for ParseReplayLine to remove, and a last line without a
// line feed still counts.
int ReplayReader::ReadLine(std::string& error) {
    auto tooLong = [&] {
        error = Where(state_.line + 1) + ": the line is longer than " +
                std::to_string(MaxReplayLineLength) + " characters";
        return -1;
    };
    size_t length = 0;
    int c;
    while ((c = NextByte()) != EOF) {
        // Line feeds count as well, so even an endless pipe of blank lines is given up at the
        // limit.
        if (++bytesRead_ > MaxReplayBytes) {
            error = (name_.empty() ? "the recording" : name_) + ": the replay is longer than " + std::to_string(MaxReplayBytes >> 20) +
                    " MiB, more than any recording holds; it is not read further";
            return -1;
        }
        if (c == '\n') break;
        // One byte more than a line holds: the CR of a CR LF.
        if (length == MaxReplayLineLength + 1) return tooLong();
        buffer_[length++] = static_cast<char>(c);
    }
    if (length == MaxReplayLineLength + 1 && buffer_[MaxReplayLineLength] != '\r') return tooLong();
    // EOF stands for a read error as well as for the end, so the stream is asked before what was
    // read is taken for a whole line.
    if (c == EOF && file_ && std::ferror(file_)) {
        error = name_ + ": cannot read the replay (" + std::strerror(errno) + ")";
        return -1;
    }
    if (c == EOF && length == 0) return 0;
    length_ = length;
    if (copy_) {
        // The copy gets a line feed after every line, even a last one that had none. With the
        // longest line and its CR this writes at index MaxReplayLineLength + 1, so buffer_ needs
        // room for MaxReplayLineLength + 2 bytes.
        buffer_[length] = '\n';
        if (std::fwrite(buffer_, 1, length + 1, copy_) != length + 1) {
            error = name_ + ": cannot keep the replay while it is checked (" + std::strerror(errno) + ")";
            return -1;
        }
    }
    return 1;
}

// Passes over blank lines, comments and the format line until there is an event. `error` has to be
// empty on entry, because false with an empty `error` means the end of the recording.
bool ReplayReader::ReadEvent(ReplayEvent& event, std::string& error) {
    for (;;) {
        int got = ReadLine(error);
        if (got <= 0) return false;
        std::string message;
        switch (ParseReplayLine(std::string_view(buffer_, length_), state_, event, message)) {
            case ReplayLineKind::Nothing:
            case ReplayLineKind::Format: break;
            case ReplayLineKind::Malformed:
                error = Where(state_.line) + ": " + message;
                return false;
            case ReplayLineKind::Event: return true;
        }
    }
}

// Hands out the events up to `pass` and holds the first later one in pending_ for a later call.
// With events in passes 3, 3 and 7, Apply(3) applies two and the third waits until Apply(7). The
// checks gathered are those of the latest call only, so they must be used before the next one.
void ReplayReader::Apply(uint32_t pass, ScriptedInput& input) {
    input.closeThisPass = false;
    checkCountThisPass_ = 0;
    while (!ended_) {
        if (!hasPending_) {
            std::string error;
            if (!ReadEvent(pending_, error)) {
                // Open read the whole file; a line that breaks now was changed under the run.
                if (!error.empty()) std::fprintf(stderr, "tumblerun: %s; the replay stops here\n", error.c_str());
                // Set at the plain end too, so later passes read nothing more; the keys and the
                // clock then stay as the last event left them.
                ended_ = true;
                break;
            }
            hasPending_ = true;
        }
        if (pending_.pass > pass) break;
        // The file's own rule keeps a pass's checks within the room: one of each kind.
        if (IsCheck(pending_.kind) && pending_.pass == pass && checkCountThisPass_ < MaxChecksInPass)
            checks_[checkCountThisPass_++] = pending_;
        // Checks pass through here as well and change no input. One dated before `pass` has not
        // been gathered above and is dropped.
        ApplyEvent(pending_, input);
        hasPending_ = false;
    }
}

bool ReplayRecorder::Open(const std::string& path, std::string& error) {
    // Line feeds on every system: the same run is the same file wherever it was recorded.
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = path + ": cannot write the recording (" + std::strerror(errno) + ")";
        return false;
    }
    // The buffer is used again for every pass; room taken here spares a pass whose lines fit an
    // allocation during play.
    lines_.reserve(1024);
    Write(ReplayFormatLine() + "# TumbleRun replay: play it with tumblerun --replay FILE, check it with --verify FILE\n");
    return true;
}

// A failed write is only remembered, so that play goes on; Close gives the answer for the whole
// recording.
void ReplayRecorder::Write(const std::string& text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

// Does nothing without an open file, like the other two Record methods. Whether a run ended, which
// AfterPass returns, is not used: this recording goes on to the end of the session.
void ReplayRecorder::RecordState(uint32_t pass, const Game& game, const Kit& kit) {
    if (!file_) return;
    lines_.clear();
    checks_.AfterPass(pass, game, kit, lines_);
    Write(lines_);
}

void ReplayRecorder::RecordEnd(uint32_t pass, LoopEnd end, const Game& game) {
    if (!file_) return;
    lines_.clear();
    checks_.AtEnd(pass, end, game, lines_);
    Write(lines_);
}

void ReplayRecorder::RecordPass(uint32_t pass, const InputTaps& taps) {
    if (!file_) return;
    lines_.clear();
    input_.AddPass(pass, taps, lines_);
    Write(lines_);
}

bool ReplayRecorder::Close() {
    if (!file_) return true;
    // Written bytes can still be waiting in the stream's buffer, so the flush, the stream's error
    // flag and the close all have a say in the result.
    bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    // The close stands before the && so that it is carried out even when something has already
    // failed.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}
