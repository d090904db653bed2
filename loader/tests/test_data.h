// Test data and small helpers that the loader's rig tests share: pseudo-random bytes, a block's
// bytes as a turbo block carries them, a machine's name for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zxrig.h"

namespace loader_test {

// Flag byte, data and the XOR checksum (plus `checksum_delta`), as a turbo block carries them.
inline std::vector<uint8_t> block_bytes(const std::vector<uint8_t> &data, uint8_t flag = 0xFF,
                                        uint8_t checksum_delta = 0) {
    std::vector<uint8_t> b{flag};
    uint8_t x = flag;
    for (uint8_t d : data) {
        b.push_back(d);
        x ^= d;
    }
    b.push_back(x ^ checksum_delta);
    return b;
}

inline std::vector<uint8_t> pattern(size_t n, unsigned seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

inline const char *model_name(zxrig::Model m) {
    return m == zxrig::Model::Spectrum48 ? "48K" : "128K";
}

} // namespace loader_test
