// LzDecode on any bytes: a block is refused or decoded into a buffer of exactly the size its
// header claims, never read past, never written past; every literal scan this machine can run
// agrees with the portable decoder.
//
// The output buffers are allocated once: a fresh allocation of up to 4 MiB for every input cost
// as much as the decoding. Each is a static region with poisoned guards for AddressSanitizer
// right before the output and right after exactly the claimed size, so a write or read just past
// it (or before its start) is reported as if the buffer had been allocated to that size. The
// guard after the output moves with the claim: poisoning the whole unused rest of the region on
// every input would cost as much as the allocation it replaces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sanitizer/asan_interface.h>

#include "archive/archive_decode.h"

namespace {

constexpr int64_t LargestClaim = 1 << 22;
constexpr size_t Guard = 4096;

struct OutputRegion {
    alignas(64) uint8_t bytes[Guard + LargestClaim + Guard];
    OutputRegion() { ASAN_POISON_MEMORY_REGION(bytes, Guard); }
    uint8_t* Open(int64_t size) {
        ASAN_POISON_MEMORY_REGION(bytes + Guard + size, Guard);
        return bytes + Guard;
    }
    void Close(int64_t size) { ASAN_UNPOISON_MEMORY_REGION(bytes + Guard + size, Guard); }
};

OutputRegion vectorOut, scalarOut;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libFuzzer hands the input over in a heap copy of exactly its length, so any read past the
    // block is caught without copying it again.
    const int64_t claimed = LzDecode(data, size, nullptr);
    if (claimed < 0 || claimed > LargestClaim) return 0;
    uint8_t* out = vectorOut.Open(claimed);
    uint8_t* scalar = scalarOut.Open(claimed);
    const int64_t expected = LzDecodeScalar(data, size, scalar);
    if (expected != -1 && expected != claimed) abort();
    for (LiteralScan scan : {LiteralScan::Sse2, LiteralScan::Memchr, LiteralScan::Avx2}) {
        if (!IsLiteralScanAvailable(scan)) continue;
        if (LzDecodeWith(scan, data, size, out) != expected) abort();
        if (expected > 0 && memcmp(out, scalar, static_cast<size_t>(expected)) != 0) abort();
    }
    if (LzDecode(data, size, out) != expected) abort();
    vectorOut.Close(claimed);
    scalarOut.Close(claimed);
    return 0;
}
