// The archive reader on a plain archive image: the harness scrambles it before the reader sees
// it, so a mutation lands on a field of the layout (a table offset, a name, a member size)
// instead of turning into noise after de-scrambling, as it does for fuzz_archive_image.
//   byte 0: the key, mod 3: the format's filler, the fallback key (the reader must find it on
//           its own), or a primary key from the string "TumbleRun" given to the reader;
//   the rest: the image as it reads once de-scrambled.
// Then as fuzz_archive_image: opened, searched, read every way, closed; the image must come back
// byte for byte, scrambled as it was handed over.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/archive_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int keyChoice = data[0] % 3;
    const char* keyString = keyChoice == 2 ? "TumbleRun" : nullptr;
    const ScrambleKey key = keyChoice == 1 ? FallbackScrambleKey() : DeriveScrambleKey(keyString);
    std::vector<uint8_t> image(data + 1, data + size);
    ScrambleBytes(image.data(), image.size(), 0, key);
    const std::vector<uint8_t> scrambled = image;
    fuzz::ExerciseImage(image.data(), image.size(), keyString);
    if (image != scrambled) abort();
    return 0;
}
