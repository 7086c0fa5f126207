/*
 * Walks a name code point by code point, decoding strictly, and stops at the first fault; the
 * length is judged once the whole name has been read.
 */
#include "game/player_name.h"

#include <cstdint>

namespace {

// The code point starting at `at` and its length in `length`; false for anything but the shortest
// encoding of a scalar value.
bool DecodeUtf8(const std::string& text, size_t at, uint32_t& codePoint, size_t& length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    // The smallest code point that needs this many bytes. A lower result is an overlong form and
    // is refused: E0 80 80 decodes to 0, below 0x800.
    uint32_t minimum = 0;
    if (first < 0x80) {
        codePoint = first;
        length = 1;
        return true;
    } else if (first >= 0xC2 && first <= 0xDF) {
        codePoint = first & 0x1Fu;
        length = 2;
        minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        codePoint = first & 0x0Fu;
        length = 3;
        minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        codePoint = first & 0x07u;
        length = 4;
        minimum = 0x10000;
    } else {
        return false;
    }
    // A sequence cut off by the end of the name is refused before its missing bytes are read.
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0u) != 0x80u) return false;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return codePoint >= minimum && codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

}  // namespace

NameFault FindNameFault(const std::string& name, size_t& codePoints) {
    codePoints = 0;
    for (size_t at = 0; at < name.size(); ++codePoints) {
        uint32_t codePoint = 0;
        size_t length = 0;
        if (!DecodeUtf8(name, at, codePoint, length)) return NameFault::NotUtf8;
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) return NameFault::ControlCharacter;
        at += length;
    }
    return codePoints == 0 || codePoints > MaxPlayerNameLength ? NameFault::Length : NameFault::None;
}
