// Fuzz target for the unpack kernels alone: the first byte picks the packing and the sample
// count's slack, the rest is the strip. The kernels must stay inside both buffers.
#include <cstdint>
#include <vector>

#include "Unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* src = data + 1;
    const size_t bytes = size - 1;
    const int kind = mode % 3;
    // Sample counts up to what the strip holds (the loader refuses larger), minus some slack.
    size_t n = kind == 0 ? bytes * 8 / 14 : kind == 1 ? bytes * 8 / 12 : (bytes / 3) * 2 + (bytes % 3 ? 1 : 0);
    const size_t slack = mode >> 2;
    n = n > slack ? n - slack : 0;
    std::vector<uint16_t> out(n);
    if (kind == 2)
        UnpackGroupedPairs(src, bytes, out.data(), n);
    else
        UnpackBitStreamWords(src, bytes, kind == 0 ? 14 : 12, out.data(), n);
    return 0;
}
