/*
 * Turns the state of the game after a pass into one line of JSON and writes such lines to a file
 * or to standard output. FormatTracePass builds the text from small append helpers and can note
 * where each field's value lies, so the text can also be used without a writer. TraceWriter has to
 * be opened first; it then formats each pass into a reused buffer and writes it in one call. A
 * write failure releases the stream, after which further writes do nothing, and Close tells
 * whether the trace is whole.
 */
#include "game/trace.h"

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/kit.h"
#include "platform/kit_driver.h"

namespace {

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendString(std::string& out, const char* text, size_t length) {
    out += '"';
    for (size_t i = 0; i < length; ++i) {
        // As an unsigned value, a byte from 0x80 up does not fall into the range below 0x20 that
        // gets escaped.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// A handle without a name is written as a bare null, which a reader can tell from an image named
// "null" by the missing quotes.
void AppendImageName(std::string& out, const Kit& kit, int handle) {
    const char* name = ImageName(kit, handle);
    if (name) {
        AppendString(out, name, std::strlen(name));
    } else {
        out += "null";
    }
}

// Writes the three low bytes from high to low: 0xFF8000 becomes [255,128,0]. Bits above the 24th
// are dropped.
void AppendColor(std::string& out, Color color) {
    out += '[';
    AppendInteger(out, color >> 16 & 0xFF);
    out += ',';
    AppendInteger(out, color >> 8 & 0xFF);
    out += ',';
    AppendInteger(out, color & 0xFF);
    out += ']';
}

// Each case opens the array with its own tag and leaves out the closing bracket, which is added
// once after the switch. A new kind needs its own opening bracket, or the line is no longer valid
// JSON.
void AppendDraw(std::string& out, const DrawRecord& draw, const Kit& kit) {
    switch (draw.kind) {
        case DrawKind::Image:
            out += "[\"image\",";
            AppendImageName(out, kit, draw.handle);
            out += ',';
            AppendInteger(out, draw.x);
            out += ',';
            AppendInteger(out, draw.y);
            break;
        case DrawKind::Rotated:
        // Both kinds share the tag "rot" and the same layout; they differ only in whether the
        // position comes from the integer or the fractional pair.
        case DrawKind::RotatedF:
            out += "[\"rot\",";
            AppendImageName(out, kit, draw.handle);
            out += ',';
            if (draw.kind == DrawKind::Rotated) {
                AppendInteger(out, draw.x);
                out += ',';
                AppendInteger(out, draw.y);
            } else {
                AppendNumber(out, static_cast<double>(draw.fx));
                out += ',';
                AppendNumber(out, static_cast<double>(draw.fy));
            }
            out += ',';
            AppendNumber(out, draw.scale);
            break;
        case DrawKind::Rectangle:
            out += "[\"rect\",";
            for (int value : {draw.x, draw.y, draw.x2, draw.y2}) {
                AppendInteger(out, value);
                out += ',';
            }
            AppendColor(out, draw.color);
            out += ',';
            AppendInteger(out, draw.fill);
            break;
        case DrawKind::Text:
            out += "[\"text\",";
            AppendInteger(out, draw.x);
            out += ',';
            AppendInteger(out, draw.y);
            out += ',';
            AppendColor(out, draw.color);
            out += ',';
            // The record holds only an offset and a length; the characters lie in the text buffer
            // of the kit's draw log.
            AppendString(out, Draws(kit).text + draw.textOffset, draw.textLength);
            break;
    }
    out += ']';
}

}  // namespace

const char* LoopEndName(LoopEnd end) {
    switch (end) {
        case LoopEnd::Flip: return "flip";
        case LoopEnd::Messages: return "messages";
        case LoopEnd::Clear: return "clear";
        case LoopEnd::Escape: return "escape";
        case LoopEnd::Quit: return "quit";
        // None leaves the switch and gets the name "frames", as would a value not listed.
        case LoopEnd::None: break;
    }
    return "frames";
}

// Appends to out without clearing it, so the spans count from the start of out, not of this
// object. The order of the name calls fixes the index of each field in the spans; moving one
// shifts the meaning of every index after it.
void FormatTracePass(std::string& out, uint32_t pass, const Game& game, const Kit& kit, TraceFieldSpans* spans) {
    const PlayerState& player = game.field.player;
    int field = 0;
    // Each field's value runs from just after its name to just before the next field's comma.
    auto name = [&](const char* text) {
        assert(field < TraceFieldCount && "a new trace field needs TraceFieldCount and the digest's names");
        // The end is taken before the next name is added, which keeps that name's comma out of the
        // value. If out was empty and the text starts {"pass":7,"state":2,"phase": then begin[0]
        // is 18 and end[0] is 19, just the 2.
        if (spans && field > 0) spans->end[field - 1] = out.size();
        out += text;
        if (spans) spans->begin[field] = out.size();
        ++field;
    };
    out += "{\"pass\":";
    AppendInteger(out, pass);
    name(",\"state\":");
    AppendInteger(out, static_cast<int>(game.state));
    name(",\"phase\":");
    AppendInteger(out, game.phase);
    name(",\"score\":");
    AppendInteger(out, game.score);
    name(",\"level\":");
    AppendNumber(out, game.field.level);
    name(",\"playFrame\":");
    AppendInteger(out, game.field.playFrame);
    name(",\"cursor\":");
    AppendInteger(out, game.cursor);
    name(",\"quit\":");
    // std::to_chars does not accept a bool, so the flag is written as 1 or 0.
    AppendInteger(out, game.quit ? 1 : 0);
    name(",\"player\":");
    out += '[';
    for (double value : {player.x, player.y, player.nextY, player.velocityX, player.velocityY, player.carrySpeed}) {
        AppendNumber(out, value);
        out += ',';
    }
    for (int32_t value : {player.dying, static_cast<int32_t>(player.jumpState), player.animationCounter,
                          player.airTime}) {
        AppendInteger(out, value);
        out += ',';
    }
    AppendInteger(out, static_cast<int32_t>(player.facing));
    out += ']';
    name(",\"objects\":");
    out += '[';
    // Inactive slots are skipped, so the slot number cannot tell whether a comma is due. With
    // slots 3 and 5 active the list is [[3,...],[5,...]]; the number written first still says
    // which slot it was.
    bool first = true;
    for (int slot = 0; slot < ObjectSlots; ++slot) {
        const PlayObject& object = game.field.objects.slots[slot];
        if (!IsActive(object)) continue;
        if (!first) out += ',';
        first = false;
        out += '[';
        AppendInteger(out, slot);
        out += ',';
        AppendInteger(out, static_cast<int32_t>(object.kind));
        for (double value : {object.leftX, object.rightX, object.y, object.extraSpeed}) {
            out += ',';
            AppendNumber(out, value);
        }
        out += ',';
        AppendInteger(out, object.age);
        out += ']';
    }
    out += ']';
    name(",\"cues\":");
    out += '[';
    for (int i = 0; i < game.startedCues.count; ++i) {
        if (i) out += ',';
        AppendInteger(out, static_cast<int32_t>(game.startedCues.cues[i]));
    }
    out += ']';
    name(",\"ranking\":");
    out += '[';
    for (int i = 0; i < RankingSize; ++i) {
        if (i) out += ',';
        AppendInteger(out, game.ranking.scores[i]);
    }
    out += ']';
    name(",\"draws\":");
    out += '[';
    const DrawLog& draws = Draws(kit);
    for (int i = 0; i < draws.count; ++i) {
        if (i) out += ',';
        AppendDraw(out, draws.records[i], kit);
    }
    out += ']';
    assert(field == TraceFieldCount);
    // No name follows the last field, so its end is set here, before the closing brace can count
    // as part of it.
    if (spans) spans->end[field - 1] = out.size();
    out += '}';
}

// For "-" the writer does not own the stream, and Release will leave standard output open. When
// opening fails, file_ stays null and later writes do nothing.
bool TraceWriter::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = path + ": cannot write the trace (" + std::strerror(errno) + ")";
        return false;
    }
    ownsFile_ = true;
    line_.reserve(16384);
    return true;
}

void TraceWriter::WritePass(uint32_t pass, const Game& game, const Kit& kit) {
    if (!file_) return;
    line_.clear();
    FormatTracePass(line_, pass, game, kit);
    line_ += '\n';
    // The stream is buffered, so a full disk may show only at a later pass or when the trace is
    // closed.
    if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) NoteFailure();
}

// The reason goes in without escaping, so it must hold no quote or backslash; the names from
// LoopEndName hold none.
void TraceWriter::WriteEnd(const char* reason, uint32_t pass) {
    if (!file_) return;
    if (std::fprintf(file_, "{\"end\":\"%s\",\"pass\":%u}\n", reason, pass) < 0) NoteFailure();
}

// Must be called right after the failed write, while errno still tells its cause. It lets go of
// the stream, so it runs at most once for each opened trace.
void TraceWriter::NoteFailure() {
    // A reader that stopped reading (`| head`) has all it wanted: the trace ends there, the game
    // plays on and saves its ranking. Any other failure is reported when the trace is closed.
    if (errno != EPIPE) failed_ = true;
    Release();
}

void TraceWriter::Release() {
    if (ownsFile_) {
        // fclose writes out what is still buffered, so it can be the first call to meet an error.
        if (std::fclose(file_) != 0 && errno != EPIPE) failed_ = true;
    } else {
        // Standard output stays open for the rest of the program, so the error mark of the trace
        // is taken off it.
        std::clearerr(file_);
    }
    file_ = nullptr;
    ownsFile_ = false;
}

bool TraceWriter::Close() {
    if (file_) {
        // Release does not flush standard output, so the flush has to happen here for its errors
        // to count.
        if ((std::fflush(file_) != 0 || std::ferror(file_)) && errno != EPIPE) failed_ = true;
        Release();
    }
    return !failed_;
}

// Closes a trace that was left open, but has no way to report a failure; call Close to learn of
// one.
TraceWriter::~TraceWriter() {
    if (file_) Release();
}
