// CRC-32 (the polynomial of zip and PNG) for the integrity marks the archive tool writes into the
// fields the reader never reads (archive_constants.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 to start) over `size` bytes.
uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc = 0);

