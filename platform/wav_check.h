// Whether bytes hold a WAV that SDL can decode: the test both devices apply before keeping a
// sound, so a sound that loads in a window also loads in a headless run, and the other way round.
#pragma once

#include <cstddef>
#include <cstdint>

// True when SDL decodes the bytes as a WAV. Needs no SDL_Init and no audio device. A file cut
// short (a chunk claims more bytes than follow it) is refused before SDL sees it: SDL would first
// reserve whatever the chunk claims, up to 4 GiB for a file of a hundred bytes.
bool IsPlayableWav(const uint8_t* data, size_t size);
