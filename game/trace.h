// The per-pass trace: one JSON object per line for every pass that reached its last step, then
// {"end": REASON, "pass": N}.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "game/game.h"

class Kit;

class TraceWriter {
public:
    TraceWriter() = default;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    ~TraceWriter();
    // "-" writes to standard output.
    bool Open(const std::string& path, std::string& error);
    void WritePass(uint32_t pass, const Game& game, const Kit& kit);
    void WriteEnd(const char* reason, uint32_t pass);
    // False when a write failed; a reader that went away (a closed pipe) is no failure: the
    // trace simply ends where it stopped reading.
    bool Close();

private:
    void NoteFailure();
    void Release();

    FILE* file_ = nullptr;
    bool ownsFile_ = false;
    bool failed_ = false;
    std::string line_;  // reused for every pass
};

// The fields of a pass object after "pass" (state, phase, ... draws): their number.
constexpr int TraceFieldCount = 12;
// Where each field's value lies in the formatted text: [begin, end) offsets into `out`.
struct TraceFieldSpans {
    size_t begin[TraceFieldCount] = {};
    size_t end[TraceFieldCount] = {};
};

// The pass object of the trace, without the newline; `spans`, when given, says where its fields lie.
void FormatTracePass(std::string& out, uint32_t pass, const Game& game, const Kit& kit,
                     TraceFieldSpans* spans = nullptr);
// Shortest text that reads back as the same 64-bit value (trace_number.cpp; the page's,
// trace_number_web.cpp).
void AppendNumber(std::string& out, double value);
const char* LoopEndName(LoopEnd end);
