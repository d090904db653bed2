// Quick streams built bit by bit, in the order quick_decompress takes their bytes, with the
// bytes they unpack to: a writer of the tests' own, beside the packer's.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace loader_test {

// One step of a quick stream: a run of literals, a match at the last offset, a match at a new
// offset, or the end.
struct quick_step {
    enum kind_t { literals, repeat, match, end } kind;
    std::vector<uint8_t> bytes; // literals
    unsigned length = 0;        // repeat, match
    unsigned offset = 0;        // match
};
inline quick_step literals(std::vector<uint8_t> b) {
    return {quick_step::literals, std::move(b)};
}
inline quick_step repeat(unsigned length) {
    return {quick_step::repeat, {}, length};
}
inline quick_step match(unsigned offset, unsigned length) {
    return {quick_step::match, {}, length, offset};
}
inline quick_step end_mark() {
    return {quick_step::end};
}

struct quick_built {
    std::vector<uint8_t> stream, out;
    uint8_t bits_left = 0x80; // the bit buffer once the end mark is read
};

// A bit byte is taken when a bit is needed and none is left, at the place the stream has
// reached by then; raw bytes go where the stream is when they are needed.
struct quick_writer {
    std::vector<uint8_t> bytes;
    size_t bit_byte = 0;
    int bits_left = 0;
    void bit(unsigned b) {
        if (bits_left == 0) {
            bit_byte = bytes.size();
            bytes.push_back(0);
            bits_left = 8;
        }
        --bits_left;
        if (b)
            bytes[bit_byte] |= 1 << bits_left;
    }
    // v >= 1: the bits below its leading one, each behind a 0, then a 1.
    void gamma(unsigned v) {
        if (v == 0)
            throw std::invalid_argument("gamma of 0");
        int top = 31;
        while (!(v >> top & 1))
            --top;
        for (int i = top - 1; i >= 0; --i) {
            bit(0);
            bit(v >> i & 1);
        }
        bit(1);
    }
    // What the decoder's buffer holds once the last bit is read: the unused bits, then the
    // marker.
    uint8_t buffer() const {
        if (bits_left == 0)
            return 0x80;
        uint8_t b = static_cast<uint8_t>(bytes[bit_byte] << (8 - bits_left));
        return static_cast<uint8_t>(b | 1 << (7 - bits_left));
    }
};

// The steps follow one another as the format has them: literals first, a repeat only after
// literals, literals only after a match, the end mark where a match may come.
inline quick_built build_quick(const std::vector<quick_step> &steps) {
    quick_writer w;
    quick_built r;
    unsigned last_offset = 1;
    bool first = true;
    auto copy = [&](unsigned length) {
        for (unsigned i = 0; i < length; ++i)
            r.out.push_back(r.out[r.out.size() - last_offset]);
    };
    for (const quick_step &s : steps) {
        switch (s.kind) {
        case quick_step::literals:
            if (!first)
                w.bit(0); // after a match: literals
            w.gamma(static_cast<unsigned>(s.bytes.size()));
            for (uint8_t b : s.bytes) {
                w.bytes.push_back(b);
                r.out.push_back(b);
            }
            break;
        case quick_step::repeat:
            w.bit(0); // after literals: the last offset
            w.gamma(s.length);
            copy(s.length);
            break;
        case quick_step::match:
            w.bit(1);
            w.gamma((s.offset - 1) / 256 + 1);
            w.bytes.push_back(static_cast<uint8_t>((s.offset - 1) % 256));
            w.gamma(s.length - 1);
            last_offset = s.offset;
            copy(s.length);
            break;
        case quick_step::end:
            w.bit(1);
            w.gamma(256);
            break;
        }
        first = false;
    }
    r.stream = w.bytes;
    r.bits_left = w.buffer();
    return r;
}

} // namespace loader_test
