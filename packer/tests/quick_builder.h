// Quick streams built by hand, bit by bit, for the tests of the host decoder and of the Z80
// routine alike.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder.h"

namespace quick_test {

// Builds streams bit by bit: gamma codes as "0 b" pairs and a closing 1.
struct builder {
    loompack::stream_writer w;
    builder &bit(int b) {
        w.bit(b);
        return *this;
    }
    builder &bits(uint32_t v, int n) {
        w.bits(v, n);
        return *this;
    }
    builder &gamma(uint32_t v) {
        int top = 31;
        while (!(v >> top))
            top--;
        for (int i = top - 1; i >= 0; i--)
            bit(0).bit((v >> i) & 1);
        return bit(1);
    }
    builder &raw(uint8_t b) {
        w.literal(b);
        return *this;
    }
    builder &run(const std::vector<uint8_t> &d) {
        gamma(static_cast<uint32_t>(d.size()));
        for (uint8_t b : d)
            raw(b);
        return *this;
    }
    // A new match's code (its token bit included) at `offset`.
    builder &new_match(uint32_t offset, uint32_t length) {
        bit(1).gamma(((offset - 1) >> 8) + 1).raw(static_cast<uint8_t>(offset - 1));
        if (((offset - 1) >> 8) + 1 >= 8)
            return gamma((length - 1) >> 1).bit((length - 1) & 1);
        return gamma(length - 1);
    }
    builder &end() { return bit(1).gamma(256); }
    std::vector<uint8_t> done() const { return w.out; }
};

// The worked example of docs/stream-format.md: "abcabcabxabyyy".
inline const std::vector<uint8_t> example = {0x78, 0x61, 0x62, 0x63, 0x02, 0x51,
                                             0x78, 0x7C, 0x79, 0x00, 0x00, 0x02};

} // namespace quick_test
