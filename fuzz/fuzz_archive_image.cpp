// An archive image from memory, as it lies on disk (scrambled): opened, searched and read every
// way (archive_checks.h), then closed. The image must come back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/archive_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    fuzz::ExerciseImage(image.data(), image.size(), nullptr);
    if (image.size() != size || (size && memcmp(image.data(), data, size) != 0)) abort();
    return 0;
}
