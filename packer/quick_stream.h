// The quick packed stream: literal runs, matches at a new offset and at the
// last offset, in codes that a Z80 reads a bit at a time with no
// table (docs/stream-format.md, "The quick stream").
//
// Bytes come from one pointer, read forward once: a "bit byte" is taken when
// a bit is needed and none is left, a raw byte (a literal, the low byte of an
// offset) when the decoder needs one, so the two kinds interleave in exactly
// the order the decoder asks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loompack {

namespace quick {
constexpr uint32_t end_high = 256;     // the high part of a new offset that ends the stream
constexpr uint32_t far_high = 8;       // from this high part on, lengths start at 3
constexpr uint32_t max_gamma = 65535;  // the Z80 counts in 16 bits
constexpr uint32_t max_length = 65535; // of a run or a match
constexpr uint32_t max_offset = 65280; // (255 - 1) * 256 + 255 + 1
constexpr size_t max_unpacked = 65536;

// Bits of the gamma code of v >= 1: 2k + 1 for v in [2^k, 2^(k+1)).
constexpr int gamma_bits(uint32_t v) {
    int k = 0;
    while ((v >> k) > 1)
        k++;
    return 2 * k + 1;
}
// The high part of an offset (1 .. 255).
inline uint32_t high_of(uint32_t offset) {
    return ((offset - 1) >> 8) + 1;
}
// The smallest length a new match at `offset` codes.
inline uint32_t min_length(uint32_t offset) {
    return high_of(offset) >= far_high ? 3 : 2;
}
} // namespace quick

// What is being read when a bit byte is taken.
enum class quick_code : uint8_t {
    token,      // the bit that tells the tokens apart
    run_length, // gamma of a literal run's length
    rep_length, // gamma of a rep match's length
    high,       // gamma of a new offset's high part (the end mark included)
    new_length, // gamma of a new match's length
    length_bit, // the extra length bit of a far new match
};

// The events of a decode, in stream order, for a cost model to count. Every
// method does nothing here; a model overrides those it needs. Positions count
// from the first stream byte and the first unpacked byte; `gamma_pairs` is the
// number of "0 b" pairs of a gamma code (its value has gamma_pairs + 1 bits).
struct quick_clock {
    virtual ~quick_clock() = default;
    virtual void start() {}
    // A bit byte taken from stream_pos, for a bit of `code`.
    virtual void bit_byte(size_t /*stream_pos*/, quick_code) {}
    // A literal run of n bytes from stream_pos, written to out_pos onward;
    // `first` for the run at the start, which has no token bits.
    virtual void literal_run(uint32_t /*n*/, int /*gamma_pairs*/, size_t /*stream_pos*/,
                             size_t /*out_pos*/, bool /*first*/) {}
    virtual void rep_match(uint32_t /*length*/, int /*gamma_pairs*/, uint32_t /*offset*/,
                           size_t /*out_pos*/) {}
    // The low byte of a new offset, taken whole from stream_pos.
    virtual void offset_byte(size_t /*stream_pos*/) {}
    // `after_run`: the token came after a literal run (state L), not after a match.
    virtual void new_match(uint32_t /*length*/, uint32_t /*offset*/, int /*high_pairs*/,
                           int /*length_pairs*/, size_t /*out_pos*/, bool /*after_run*/) {}
    // The end mark (high part 256, 8 pairs), read after a run or after a match.
    virtual void end(bool /*after_run*/) {}
};

struct quick_result {
    std::vector<uint8_t> out; // unpacked bytes
    size_t consumed = 0;      // stream bytes taken (one past the last)
    size_t runs = 0, literals = 0, new_matches = 0, rep_matches = 0;
    std::string error; // empty on success
};

// Unpacks `stream` exactly as the Z80's quick decompressor reads it, and checks
// on the way everything that one relies on without checking: every code
// complete, gamma values at most 65535, a high part at most 256, lengths at
// most 65535, no offset reaching below the start of the output, at most 65536
// unpacked bytes, an end mark and no byte after it. Returns 0 with r.out
// filled, or 1 with r.error saying what is wrong; r.out then holds what was
// unpacked before the fault (never more than 65536 bytes).
int decode_quick(const std::vector<uint8_t> &stream, quick_result &r, quick_clock *clock = nullptr);

} // namespace loompack
