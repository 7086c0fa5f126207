// The anchor for the game's windowed start: what a plain SDL2 + SDL_mixer program does to show a
// 640 x 480 picture with sound ready, and nothing more. It opens a window with SDL's software
// renderer (the game's choice without a GPU), opens the mixer the usual way (44.1 kHz stereo),
// loads the WAV files named on the command line, shows `--frames N` frames paced at 60 per second
// as a game loop would, and closes everything again.
//   window_anchor [--frames N] FILE.wav...
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    int frames = 3;
    std::vector<const char*> sounds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::atoi(argv[++i]);
        else sounds.push_back(argv[i]);
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "window_anchor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_Window* window = SDL_CreateWindow("anchor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 480) : nullptr;
    if (texture == nullptr || Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        std::fprintf(stderr, "window_anchor: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<Mix_Chunk*> chunks;
    for (const char* path : sounds) {
        Mix_Chunk* chunk = Mix_LoadWAV(path);
        if (chunk == nullptr) {
            std::fprintf(stderr, "window_anchor: %s: %s\n", path, Mix_GetError());
            return 1;
        }
        chunks.push_back(chunk);
    }
    std::vector<Uint32> pixels(640 * 480, 0xFF204060u);
    const Uint64 start = SDL_GetTicks64();
    for (int frame = 0; frame < frames; ++frame) {
        const Uint64 due = start + static_cast<Uint64>(frame) * 1000 / 60;
        const Uint64 now = SDL_GetTicks64();
        if (now < due) SDL_Delay(static_cast<Uint32>(due - now));
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_UpdateTexture(texture, nullptr, pixels.data(), 640 * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    for (Mix_Chunk* chunk : chunks) Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
