/*
 * Opens the kit's resources, reads ICON.PNG and decodes it into `icon`; the first step to fail
 * skips the rest and prints one message.
 */
#include "platform/window_icon.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/kit_archive.h"

void LoadWindowIcon(Image& icon) {
    KitArchive resources;
    std::vector<uint8_t> bytes;
    if (!resources.Open() || !resources.Read("ICON.PNG", bytes) || !DecodePng(bytes.data(), bytes.size(), icon))
        std::fprintf(stderr, "tumblerun: the program's own resources are damaged; the window has no icon\n");
}
