// The kit's own resources (its window icon), carried inside the program as one compressed
// archive image and read like any archive.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive_format.h"

class KitArchive {
public:
    // Unpacks the image and opens it. False when the program's own block does not decode.
    bool Open();
    // A member's bytes, decompressed. False when there is no such member or it does not decode.
    bool Read(const char* path, std::vector<uint8_t>& out) const;
    // Gives the image back, scrambled as it was. Also done on destruction.
    void Close();
    ~KitArchive() { Close(); }

private:
    ArchiveState state_;
    std::unique_ptr<uint8_t[]> image_;
};
