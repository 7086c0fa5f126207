/*
 * Computes a CRC-32 four bytes per step from tables built at compile time, then finishes the last
 * one to three bytes singly.
 */
#include "archive/checksum.h"

#include <array>

namespace {

// Four tables: bytes go four at a time, each table folding one byte position.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTables() {
    std::array<std::array<uint32_t, 256>, 4> tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    // Table t holds the effect of a byte with t more bytes after it, so each table follows from
    // the one before.
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t t = 1; t < 4; ++t) tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ (tables[t - 1][n] >> 8);
    return tables;
}
constexpr auto Tables = MakeTables();

}  // namespace

uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc) {
    // Undoes the inversion of an earlier result, so data may be summed in pieces; size 0 returns
    // `crc` unchanged.
    uint32_t c = ~crc;
    size_t i = 0;
    for (; size - i >= 4; i += 4) {
        c ^= static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
             static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
        c = Tables[3][c & 0xFF] ^ Tables[2][(c >> 8) & 0xFF] ^ Tables[1][(c >> 16) & 0xFF] ^ Tables[0][c >> 24];
    }
    for (; i < size; ++i) c = Tables[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
