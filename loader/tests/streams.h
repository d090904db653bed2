// Packed streams built bit by bit, in the order decompress takes their bytes.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace loader_test {

// One token of a stream: a literal byte (len == 0) or a match.
struct token {
    unsigned len = 0, offset = 0;
    uint8_t literal = 0;
};
inline token lit(uint8_t b) {
    return {0, 0, b};
}
inline token match(unsigned len, unsigned offset) {
    return {len, offset, 0};
}

using widths_t = std::array<unsigned, 52>;

// Writes bits and literals in the order decompress takes them: a bit byte is taken when a bit is
// needed and none is left, at the place the stream has reached by then.
struct stream_writer {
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
    void bits(unsigned v, unsigned n) {
        while (n--)
            bit(v >> n & 1);
    }
    void byte(uint8_t b) { bytes.push_back(b); }
};

struct entry_code {
    unsigned index, width, base;
};
// The entry of `group_first`..`group_first + count - 1` that holds v.
inline entry_code find_entry(const widths_t &w, unsigned group_first, unsigned count, unsigned v) {
    unsigned base = 1;
    for (unsigned i = group_first; i < group_first + count; ++i) {
        if (v >= base && v - base < (1u << w[i]))
            return {i, w[i], base};
        base = (base + (1u << w[i])) & 0xFFFF;
    }
    throw std::invalid_argument("value has no entry");
}

struct built {
    std::vector<uint8_t> stream, out;
    int last_offset_entry = -1;
};

// Stream of header, first literal, tokens and end token, with the bytes it unpacks to.
inline built build(const widths_t &w, uint8_t first, const std::vector<token> &tokens) {
    stream_writer s;
    built r;
    for (unsigned x : w)
        s.bits(x, 4);
    s.byte(first);
    r.out.push_back(first);
    for (const token &t : tokens) {
        if (t.len == 0) {
            s.bit(1);
            s.byte(t.literal);
            r.out.push_back(t.literal);
            continue;
        }
        s.bit(0);
        entry_code l = find_entry(w, 0, 16, t.len);
        s.bits(0, l.index);
        s.bit(1);
        s.bits(t.len - l.base, l.width);
        unsigned group = t.len == 1 ? 48 : t.len == 2 ? 32 : 16;
        entry_code o = find_entry(w, group, t.len == 1 ? 4 : 16, t.offset);
        s.bits(o.index - group, t.len == 1 ? 2 : 4);
        s.bits(t.offset - o.base, o.width);
        r.last_offset_entry = static_cast<int>(o.index);
        for (unsigned i = 0; i < t.len; ++i)
            r.out.push_back(r.out[r.out.size() - t.offset]);
    }
    s.bit(0);
    s.bits(0, 16);
    s.bit(1);
    r.stream = s.bytes;
    return r;
}

inline widths_t all_widths(unsigned w) {
    widths_t x;
    x.fill(w);
    return x;
}

} // namespace loader_test
