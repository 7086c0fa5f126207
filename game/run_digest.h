// What a self-checking recording holds of the game's state, and how a run makes it.
//
// After every pass that reaches its last step the state is taken as the fields of that pass's
// trace object (game/trace.h), and two more the trace leaves out: "keys", the hold counter of
// every key, and "random", the generator's state. A digest covers the passes since the one before
// it, at most DigestInterval of them: one byte of each pass's whole state, so that the first pass
// that differs can be named, and a 32-bit hash of each field over those passes, so that the fields
// that differ can be. The hashes are FNV-1a over each field's trace text (the two extra fields
// over their values as little-endian bytes), so every processor that gives the same trace gives
// the same digests.
//
// In a recording (game/replay.h) the digest of the passes up to P is the line
//   P digest 3fa0...c1 state=0badf00d phase=... random=12345678
// the second field holding one byte a pass, two hex digits each, oldest first.
#pragma once

#include <cstdint>
#include <string>

#include "game/game.h"
#include "game/trace.h"

class Kit;

constexpr uint32_t DigestInterval = 60;
constexpr int DigestFieldCount = TraceFieldCount + 2;
extern const char* const DigestFieldNames[DigestFieldCount];

struct StateDigest {
    uint32_t passCount = 0;                 // passes covered, 1 to DigestInterval
    uint8_t passes[DigestInterval] = {};    // one byte of each pass's whole state, oldest first
    uint32_t fields[DigestFieldCount] = {};  // each field over those passes, in DigestFieldNames' order
};

// A run's digests, pass by pass.
class RunDigest {
public:
    RunDigest();
    // After pass `pass` has reached its last step.
    void AddPass(uint32_t pass, const Game& game, const Kit& kit);
    // The trace object of the last pass added (its text is reused by the next).
    const std::string& LastPassLine() const { return line_; }
    uint32_t PassCount() const { return window_.passCount; }
    // The digest of the passes added since the last Take, leaving them to the next Take.
    const StateDigest& Peek() const { return window_; }
    // The digest of the passes added since the last Take; the next digest starts empty.
    StateDigest Take();

private:
    StateDigest window_;
    std::string line_;
    TraceFieldSpans spans_;
};

// "P digest ..." with its newline.
void AppendDigestLine(std::string& out, uint32_t pass, const StateDigest& digest);
// The held keys and the generator's state as text, for a report on the two fields the trace lacks.
std::string DescribeKeysAndRandom(const KeyHoldCounters& keys, const Random& random);
