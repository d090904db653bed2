// What unpacking a quick stream costs on the Spectrum: the T-states of
// quick_decompress (loader/adaptive/decompress_quick.asm), counted from its
// instructions, uncontended and with every contended access at its worst. The
// places, the contention rules and the worst delay are those of the standard
// decompress (unpack_time.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quick_stream.h"
#include "unpack_time.h"

namespace loompack {

// Uncontended T-states of the parts of a quick_decompress call (the sums are
// worked out beside the instructions in quick_unpack_time.cpp).
namespace quick_z80_time {
constexpr uint64_t start = 41;      // the last offset and the empty bit buffer
constexpr uint64_t bit_byte = 34;   // more for each bit byte taken
constexpr uint64_t gamma = 49;      // a gamma code of one bit, called ...
constexpr uint64_t gamma_pair = 61; // ... and per "0 b" pair
constexpr uint64_t copy_byte = 21;  // per byte of LDIR, 5 less for the last
constexpr uint64_t ldir_last = 5;
// The token bit and the way to the token, by what came before.
constexpr uint64_t new_after_run = 26;            // `1` after a run
constexpr uint64_t new_after_match = 21;          // `1` after a match
constexpr uint64_t rep_token = 21;                // `0` after a run
constexpr uint64_t run_after_match = 26;          // `0` after a match
constexpr uint64_t new_near = 104, new_far = 139; // a new offset, around its two gamma codes
constexpr uint64_t copy = 42;                     // a match's copy, but for its LDIR
constexpr uint64_t end = 23;                      // after the end mark's gamma code: the return
} // namespace quick_z80_time

// The most cycles of the same parts that can wait, by the kind of address
// they put on the bus (see the patterns in quick_unpack_time.cpp).
namespace quick_z80_contended {
constexpr uint64_t bit_byte_stack = 4; // CALL Z, quick_fill and its RET
constexpr uint64_t gamma_stack = 4;    // CALL quick_gamma and its RET C
constexpr uint64_t copy_stack = 4;     // PUSH HL, POP HL around a match's LDIR
constexpr uint64_t end_stack = 2;      // RET Z
constexpr uint64_t ldir_dest = 2;      // LDIR per byte: de:3, de:1 x2 (one) ...
constexpr uint64_t ldir_repeat = 3;    // ... de:1 x7 (four) for every byte but the last
} // namespace quick_z80_contended

// Counts a quick_decompress run event by event, as decode_quick meets them.
struct quick_unpack_clock : quick_clock, unpack_counts {
    void start() override;
    void bit_byte(size_t stream_pos, quick_code code) override;
    void literal_run(uint32_t n, int gamma_pairs, size_t stream_pos, size_t out_pos,
                     bool first) override;
    void rep_match(uint32_t length, int gamma_pairs, uint32_t offset, size_t out_pos) override;
    void offset_byte(size_t stream_pos) override;
    void new_match(uint32_t length, uint32_t offset, int high_pairs, int length_pairs,
                   size_t out_pos, bool after_run) override;
    void end(bool after_run) override;

  private:
    uint64_t gamma_code(int pairs);
    // LDIR of n bytes from `source` to the output at out_pos (the addresses wrap at 65536).
    void ldir(uint32_t n, uint16_t source, size_t out_pos);
    void copy(uint32_t length, uint32_t offset, size_t out_pos);
};

// Decodes `stream` and counts it for `place`. 0 on success, 1 when the stream
// is not one quick_decompress can unpack. The signature of unpack_time.
int quick_unpack_time(const std::vector<uint8_t> &stream, const unpack_place &place,
                      unpack_cost &cost);

} // namespace loompack
