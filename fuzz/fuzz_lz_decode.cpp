// LzDecode on any bytes: a block is refused or decoded into a buffer of exactly the size its
// header claims, never read past, never written past; every literal scan this machine can run
// agrees with the portable decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/archive_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The block gets a heap copy of exactly its length, so any read past it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size) memcpy(block.get(), data, size);
    const int64_t claimed = LzDecode(block.get(), size, nullptr);
    if (claimed < 0 || claimed > (1 << 22)) return 0;
    std::unique_ptr<uint8_t[]> scalar(new uint8_t[claimed ? claimed : 1]);
    const int64_t expected = LzDecodeScalar(block.get(), size, scalar.get());
    if (expected != -1 && expected != claimed) abort();
    std::unique_ptr<uint8_t[]> out(new uint8_t[claimed ? claimed : 1]);
    for (LiteralScan scan : {LiteralScan::Sse2, LiteralScan::Memchr, LiteralScan::Avx2}) {
        if (!IsLiteralScanAvailable(scan)) continue;
        if (LzDecodeWith(scan, block.get(), size, out.get()) != expected) abort();
        if (expected > 0 && memcmp(out.get(), scalar.get(), static_cast<size_t>(expected)) != 0) abort();
    }
    if (LzDecode(block.get(), size, out.get()) != expected) abort();
    return 0;
}
