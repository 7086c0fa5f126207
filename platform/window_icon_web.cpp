#include "platform/window_icon.h"

// A page has no window of its own to put an icon on: the browser shows the page's favicon.
void LoadWindowIcon(Image& /*icon*/) {}
