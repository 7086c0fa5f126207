#include "platform/wav_check.h"

#include <SDL.h>

#include <climits>
#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// SDL reserves what a chunk claims before it reads it: a 100-byte file whose data chunk claims
// 4 GiB makes it ask for 4 GiB. True when a chunk up to and including the data chunk claims more
// than the file holds. SDL also reads a file that lacks the RIFF header and starts at "WAVE".
bool ClaimsPastEnd(const uint8_t* data, size_t size) {
    size_t at = 0;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0)
        at = 12;
    else if (size >= 4 && std::memcmp(data, "WAVE", 4) == 0)
        at = 4;
    else
        return false;  // SDL refuses it
    while (size - at >= 8) {
        const uint64_t length = Le32(data + at + 4);
        if (length > size - at - 8) return true;
        if (std::memcmp(data + at, "data", 4) == 0) return false;
        at += 8 + static_cast<size_t>(length) + (length & 1);  // chunks are padded to even lengths
        if (at > size) return false;
    }
    return false;
}

}  // namespace

bool IsPlayableWav(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) return false;
    if (ClaimsPastEnd(data, size)) return false;
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (stream == nullptr) return false;
    SDL_AudioSpec format{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    // freesrc = 1: the stream is closed on success and on failure alike.
    if (SDL_LoadWAV_RW(stream, 1, &format, &samples, &length) == nullptr) return false;
    SDL_FreeWAV(samples);
    return true;
}
