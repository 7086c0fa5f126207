// A picture through the kit's loader, as the game loads one: the PNG and, when there is one, its
// "_a" companion are files read through the resource layer, decoded and masked (LoadPicture),
// then cut into cells (CutCells) or kept whole, as Kit::LoadImageCells and Kit::LoadImage do. A
// load fails, or gives a picture of exactly width × height pixels and cells of at least one pixel
// inside it; every cell is then drawn whole, clipped, scaled and mirrored onto a small surface.
// (No Kit object: one costs more to make than a load, and keeps every picture it loaded.)
//   byte 0: bit 0 the "_a" companion exists, bit 1 cells (else the whole picture);
//   bytes 1-5: cell count (1 to 16), across (1 to 8), unused, cell width and height (1 to 256);
//   bytes 6-7: the length of the picture's file (little-endian), the companion's file after it.
// libpng is the system's build, not instrumented (its own project fuzzes it): the coverage the
// fuzzer follows is the kit's, and the sanitizers still see every pixel libpng writes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "fuzz/scratch_folder.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

namespace {

char scratchFolder[4096];
std::string picturePath, maskPath;

void EnterScratch() {
    if (scratchFolder[0] != 0) return;
    MakeScratchFolder(scratchFolder, sizeof scratchFolder, "tumble-fuzz-png");
    picturePath = std::string(scratchFolder) + "/cells.png";
    maskPath = std::string(scratchFolder) + "/cells_a.png";
    atexit([] {
        unlink((std::string(scratchFolder) + "/cells.png").c_str());
        unlink((std::string(scratchFolder) + "/cells_a.png").c_str());
        rmdir(scratchFolder);
    });
}

void Put(const std::string& path, const uint8_t* bytes, size_t size) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr || (size && fwrite(bytes, 1, size, out) != size) || fclose(out) != 0) abort();
}

// The decoder reserves every pixel a header claims before it reads the first row, up to its limit
// of 16 Mi pixels (64 MiB). The harness leaves out claims past a million pixels (the game's
// largest picture has a third of that): each would cost the fuzzer milliseconds of clearing
// memory and tell it nothing new.
bool ClaimsTooMuch(const uint8_t* png, size_t size) {
    if (size < 24 || memcmp(png + 12, "IHDR", 4) != 0) return false;
    auto be32 = [&](size_t at) {
        return static_cast<uint64_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    return be32(16) * be32(20) > 1024 * 1024;
}

uint32_t surfacePixels[48 * 40];

void DrawEverywhere(const ImageView& view) {
    const Surface surface{surfacePixels, 48, 40};
    for (int x : {-view.width + 1, -3, 0, 20, 47})
        for (bool transparent : {false, true}) BlitImage(surface, view, x, x / 2, transparent);
    for (double scale : {0.25, 1.0, 3.5})
        for (bool mirror : {false, true}) BlitImageScaled(surface, view, 20.5, 17.0, scale, mirror, mirror);
}

// The resource layer the kit reads through, kept for the whole run like the kit's own.
ResourceFiles files;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    EnterScratch();
    const bool withMask = data[0] & 1, cells = data[0] & 2;
    const int count = 1 + data[1] % 16, across = 1 + data[2] % 8;  // byte 3: unused
    const int cellWidth = 1 + data[4], cellHeight = 1 + data[5];
    size_t pictureSize = static_cast<size_t>(data[6] | data[7] << 8);
    data += 8;
    size -= 8;
    if (pictureSize > size) pictureSize = size;
    const uint8_t* mask = data + pictureSize;
    const size_t maskSize = size - pictureSize;
    if (ClaimsTooMuch(data, pictureSize) || (withMask && ClaimsTooMuch(mask, maskSize))) return 0;

    Put(picturePath, data, pictureSize);
    if (withMask)
        Put(maskPath, mask, maskSize);
    else
        unlink(maskPath.c_str());

    const std::shared_ptr<Image> picture = LoadPicture(files, picturePath.c_str());
    if (!picture) return 0;
    if (picture->width <= 0 || picture->height <= 0 ||
        picture->pixels.size() != static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height))
        abort();
    std::vector<CellRect> rectangles;
    if (!cells) {
        rectangles.push_back(CellRect{0, 0, picture->width, picture->height});
    } else if (!CutCells(*picture, count, across, cellWidth, cellHeight, rectangles)) {
        if (!rectangles.empty()) abort();
        return 0;
    } else if (rectangles.size() != static_cast<size_t>(count)) {
        abort();
    }
    for (const CellRect& cell : rectangles) {
        if (cell.left < 0 || cell.top < 0 || cell.width <= 0 || cell.height <= 0 ||
            cell.left + cell.width > picture->width || cell.top + cell.height > picture->height)
            abort();
        if (cells && (cell.width > cellWidth || cell.height > cellHeight)) abort();
        DrawEverywhere(ImageView{picture.get(), cell.left, cell.top, cell.width, cell.height});
    }
    return 0;
}
