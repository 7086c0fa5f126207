#include "game/run_digest.h"

#include <cassert>
#include <cstdio>

#include "game/trace.h"
#include "platform/game_keys.h"

const char* const DigestFieldNames[DigestFieldCount] = {"state",  "phase",   "score", "level", "playFrame",
                                                        "cursor", "quit",    "player", "objects", "cues",
                                                        "ranking", "draws",  "keys",  "random"};

namespace {

constexpr uint32_t FnvBasis = 2166136261u;
constexpr uint32_t FnvPrime = 16777619u;

uint32_t Fnv(uint32_t hash, const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= FnvPrime;
    }
    return hash;
}

// By value, lowest byte first: the same on every processor, whatever its byte order.
uint32_t FnvLittleEndian(uint32_t hash, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                           static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
    return Fnv(hash, bytes, 4);
}

uint32_t KeysHash(uint32_t hash, const Game& game) {
    for (int32_t count : game.keys.count) hash = FnvLittleEndian(hash, static_cast<uint32_t>(count));
    return hash;
}

void AppendHex(std::string& out, uint32_t value, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[value >> shift & 0xF];
}

}  // namespace

RunDigest::RunDigest() {
    for (uint32_t& field : window_.fields) field = FnvBasis;
    line_.reserve(16384);
}

void RunDigest::AddPass(uint32_t pass, const Game& game, const Kit& kit) {
    assert(window_.passCount < DigestInterval && "a digest is taken at least every DigestInterval passes");
    line_.clear();
    FormatTracePass(line_, pass, game, kit, &spans_);
    uint32_t whole = FnvBasis;
    for (int field = 0; field < TraceFieldCount; ++field) {
        const char* text = line_.data() + spans_.begin[field];
        size_t size = spans_.end[field] - spans_.begin[field];
        window_.fields[field] = Fnv(Fnv(window_.fields[field], text, size), "\n", 1);
        whole = Fnv(Fnv(whole, text, size), "\n", 1);
    }
    uint32_t& keys = window_.fields[TraceFieldCount];
    uint32_t& random = window_.fields[TraceFieldCount + 1];
    keys = KeysHash(keys, game);
    random = FnvLittleEndian(random, game.random.state);
    whole = FnvLittleEndian(KeysHash(whole, game), game.random.state);
    window_.passes[window_.passCount++] = static_cast<uint8_t>(whole ^ whole >> 8 ^ whole >> 16 ^ whole >> 24);
}

StateDigest RunDigest::Take() {
    StateDigest taken = window_;
    window_ = StateDigest{};
    for (uint32_t& field : window_.fields) field = FnvBasis;
    return taken;
}

void AppendDigestLine(std::string& out, uint32_t pass, const StateDigest& digest) {
    out += std::to_string(pass);
    out += " digest ";
    for (uint32_t i = 0; i < digest.passCount; ++i) AppendHex(out, digest.passes[i], 2);
    for (int field = 0; field < DigestFieldCount; ++field) {
        out += ' ';
        out += DigestFieldNames[field];
        out += '=';
        AppendHex(out, digest.fields[field], 8);
    }
    out += '\n';
}

std::string DescribeKeysAndRandom(const KeyHoldCounters& keys, const Random& random) {
    std::string text = "keys held (frames):";
    bool any = false;
    for (int code = 0; code < 256; ++code) {
        if (keys.count[code] == 0) continue;
        any = true;
        const char* name = nullptr;
        for (const GameKey& key : GameKeys)
            if (key.code == code) name = key.name;
        text += ' ';
        text += name ? name : std::to_string(code);
        text += '=' + std::to_string(keys.count[code]);
    }
    if (!any) text += " none";
    text += "; generator state " + std::to_string(random.state);
    return text;
}
