// A sound file through IsPlayableWav, the check both devices make before they keep a sound. SDL
// is the system's build, not instrumented (its own project fuzzes it); what is checked here is
// what the kit relies on: a file the check accepts is one SDL loads (the window device then hands
// the same bytes to SDL_mixer), through a stream the harness watches and that is closed exactly
// once (IsPlayableWav hands its stream over to be closed the same way), into a format a device
// can open. The check refuses a file cut short before SDL reserves what its chunks claim.
//
// SDL_AUDIODRIVER=dummy: nothing here opens a device, and nothing may try.
#include <cstdint>
#include <cstdlib>

#include <SDL.h>

#include "platform/wav_check.h"

namespace {

int closes = 0;

// A read-only stream over the input that counts its closes.
struct Watched {
    const uint8_t* data;
    Sint64 size;
    Sint64 position;
};

Sint64 WatchedSize(SDL_RWops* stream) { return static_cast<Watched*>(stream->hidden.unknown.data1)->size; }

Sint64 WatchedSeek(SDL_RWops* stream, Sint64 offset, int whence) {
    Watched* w = static_cast<Watched*>(stream->hidden.unknown.data1);
    Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? w->position : w->size;
    if (offset < -base || offset > w->size - base) return SDL_SetError("seek out of range");
    w->position = base + offset;
    return w->position;
}

size_t WatchedRead(SDL_RWops* stream, void* destination, size_t size, size_t count) {
    Watched* w = static_cast<Watched*>(stream->hidden.unknown.data1);
    if (size == 0) return 0;
    const size_t whole = static_cast<size_t>(w->size - w->position) / size;
    if (count > whole) count = whole;
    SDL_memcpy(destination, w->data + w->position, count * size);
    w->position += static_cast<Sint64>(count * size);
    return count;
}

size_t WatchedWrite(SDL_RWops*, const void*, size_t, size_t) { return 0; }

int WatchedClose(SDL_RWops* stream) {
    ++closes;
    SDL_FreeRW(stream);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A refused file goes no further in the game either; SDL's own load of it could reserve
    // whatever its chunks claim, which is what the check is there to prevent.
    if (!IsPlayableWav(data, size)) return 0;

    Watched watched{data, static_cast<Sint64>(size), 0};
    SDL_RWops* stream = SDL_AllocRW();
    if (stream == nullptr) abort();
    stream->size = WatchedSize;
    stream->seek = WatchedSeek;
    stream->read = WatchedRead;
    stream->write = WatchedWrite;
    stream->close = WatchedClose;
    stream->hidden.unknown.data1 = &watched;
    closes = 0;
    SDL_AudioSpec format{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    const bool loaded = SDL_LoadWAV_RW(stream, 1, &format, &samples, &length) != nullptr;
    if (closes != 1 || !loaded) abort();
    // Not checked: that the length is whole frames. SDL takes the header's block size on trust,
    // so a header whose block size disagrees with channels × bits gives a length that is not
    // (SDL_mixer plays it all the same).
    if (format.channels == 0 || SDL_AUDIO_BITSIZE(format.format) == 0 || format.freq <= 0) abort();
    if (length > 0 && samples == nullptr) abort();
    SDL_FreeWAV(samples);
    return 0;
}
