// The window's icon, from the kit's own resources: one implementation per system
// (window_icon.cpp beside the desktop's window, window_icon_web.cpp for the page).
#pragma once

#include "platform/image.h"

// Fills `icon`, or leaves it empty and says so on standard error when the program's own
// resources are damaged; never fails otherwise.
void LoadWindowIcon(Image& icon);
