#include "platform/wav_check.h"

#include <SDL.h>

#include <climits>

bool IsPlayableWav(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) return false;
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
