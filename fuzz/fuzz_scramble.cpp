// ScrambleBytes (vector code) against the portable word loop and a byte-by-byte reference, at
// any file offset, length and alignment; applying it twice gives the bytes back.
//   bytes 0-7: the file offset of the first byte (little-endian);
//   byte 8: the key, mod 3: the filler, the fallback key, or a primary key from the next byte
//           count (1 to 16) of key-string bytes;
//   byte 9: how far into its buffer the data starts (mod 16), so every alignment is tried;
//   the rest: the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) offset |= static_cast<uint64_t>(data[i]) << (8 * i);
    // Keep offset + count from wrapping, which no file can reach.
    offset &= (uint64_t{1} << 62) - 1;
    const int keyChoice = data[8] % 3;
    const size_t shift = data[9] % 16;
    data += 10;
    size -= 10;

    ScrambleKey key;
    switch (keyChoice) {
        case 0: key = DeriveScrambleKey(nullptr); break;
        case 1: key = FallbackScrambleKey(); break;
        default: {
            const size_t length = size ? 1 + data[0] % 16 : 0;
            if (length + 1 > size) return 0;
            const std::string keyString(reinterpret_cast<const char*>(data + 1), length);
            key = DeriveScrambleKey(keyString.c_str());  // stops at a zero byte, as a C string would
            data += 1 + length;
            size -= 1 + length;
        }
    }

    // Each copy ends exactly at the end of its allocation, so a read or write past it is caught.
    std::unique_ptr<uint8_t[]> vector(new uint8_t[shift + size]), words(new uint8_t[shift + size]);
    uint8_t* v = vector.get() + shift;
    uint8_t* w = words.get() + shift;
    if (size) {
        memcpy(v, data, size);
        memcpy(w, data, size);
    }
    ScrambleBytes(v, size, offset, key);
    ScrambleBytesScalar(w, size, offset, key);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t expected = data[i] ^ key.bytes[(offset + i) % 12];
        if (v[i] != expected || w[i] != expected) abort();
    }
    ScrambleBytes(v, size, offset, key);
    if (size && memcmp(v, data, size) != 0) abort();
    return 0;
}
