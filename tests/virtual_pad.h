// A game controller that exists only in SDL, for the tests that drive the window device with one.
#pragma once

#include <SDL.h>

// Attaches a pad with the standard controller layout (every axis and button) and opens it;
// null, with SDL's error set, when SDL refuses. `index`, when given, receives the device index
// that SDL_JoystickDetachVirtual takes.
inline SDL_Joystick* AttachVirtualPad(const char* name, int* index = nullptr) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    const int attached = SDL_JoystickAttachVirtualEx(&desc);
    if (index) *index = attached;
    return attached >= 0 ? SDL_JoystickOpen(attached) : nullptr;
}
