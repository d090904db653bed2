// What unpacking a stream costs on the Spectrum: the T-states of the loader's
// decompress (loader/loader.asm) and of the driver's steps around it, counted
// from their instructions, uncontended and with every contended access at its
// worst.
//
// Contention. While the display is drawn the ULA holds up an access to
// contended memory (16384..32767, and on the 128K the odd RAM banks when paged
// at 49152) by at most max_contention_delay T-states, for each memory cycle and
// each internal cycle that puts such an address on the bus. The worst case
// takes those cycles as the published per-instruction patterns give them and
// charges every one that can wait the full delay. Code fetches (the image) and
// the work table (loader_layout.h) are never contended; the internal
// cycles that put IR on the bus are not either, as long as I is below 0x40 (the
// ROM leaves 0x3F).
//
// Which cycles can wait: a cycle that waits starts on the seventh T-state of an
// eight of the pattern (delay 0) once its wait is over, so a cycle that begins
// one T-state later falls on the eighth (delay 0, or past the display). Of a
// one-T-state cycle that waits and the cycle right behind it, only the first
// waits: in a run of k such cycles (LDIR's de:1 x7, OUT's C:1 x4) at most
// (k + 1) / 2 do, and IN's C:1, C:3 waits once at most.
#pragma once

#include "loader_layout.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loompack {

// Uncontended T-states of the parts of a decompress call (the sums are worked
// out beside the instructions in unpack_time.cpp).
namespace z80_time {
// Building the table: 238 for an odd entry, 17 more for an even one (its high
// nibble) and 5 more for the first of a group; 31 for each bit of its width.
constexpr uint64_t odd_entry = 238, even_entry = 17, group_entry = 5, width_round = 31;
constexpr uint64_t start = 18 + 7;  // set-up, and the empty bit buffer once the table is built
constexpr uint64_t first_byte = 16; // the first literal, copied without a flag bit
constexpr uint64_t literal = 44;    // flag bit and copy
constexpr uint64_t match = 393;     // a match's fixed part
constexpr uint64_t index_bit = 25;  // per bit of the length index (k + 1 of them)
constexpr uint64_t index_zero = 5;  // more for each 0 bit of it
constexpr uint64_t value_bit = 54;  // per bit of a length, selector or offset
constexpr uint64_t copy_byte = 21;  // per byte a match copies
constexpr uint64_t end = 589;       // the end mark and the return
// More for each bit byte taken: for a literal-or-match flag bit, and for any other bit.
constexpr uint64_t flag_bit_byte = 12, bit_byte = 34;
// Branching on the length: 1, 2, 3 and more.
inline uint64_t length_test(uint32_t length) {
    return length == 1 ? 66 : length == 2 ? 61 : 47;
}
// Time between two blocks: 1.67 s at 3.5 MHz, less a margin for the driver.
constexpr uint64_t between_blocks = 5'800'000;

// The driver's steps between two blocks after a packed one: from the reader's
// return (read_return) to the next call of read_block, the call of decompress
// included but not its body (the next entry plain, the longer way), and the
// jump to next_entry.
constexpr uint64_t driver_steps = 338;
} // namespace z80_time

// The most cycles of the same parts that can wait (see the patterns beside the
// counts in unpack_time.cpp), by the kind of address they put on the bus.
namespace z80_contended {
constexpr uint64_t entry_stack = 4;  // push hl, pop hl per table entry
constexpr uint64_t refill_stack = 4; // a bit byte taken by CALL Z, refill: the call and its RET
constexpr uint64_t match_stack = 25; // a match's calls, pushes, pops and EX (SP),HL
constexpr uint64_t end_stack = 2;    // RET
constexpr uint64_t literal_dest = 2; // LDI: de:3, de:1 x2 (one of them)
constexpr uint64_t copy_dest = 2;    // LDIR per byte: de:3, de:1 x2 (one) ...
constexpr uint64_t repeat_dest = 3;  // ... de:1 x7 (four) for every byte but the last
// The driver's steps (as z80_time::driver_steps): pushes, pops and calls on
// the stack; BANKM at 23388 read and written; OUT (C),A to 0x7FFD, whose high
// byte 0x7F is contended on both machines: C:1 x4 on an odd port, two of them.
constexpr uint64_t driver_stack = 24;
constexpr uint64_t driver_memory = 2;
constexpr uint64_t driver_port = 2;
} // namespace z80_contended

// The most the ULA holds up one contended cycle (its pattern 6,5,4,3,2,1,0,0).
constexpr uint64_t max_contention_delay = 6;

enum class machine { spectrum48, spectrum128 };

// Where things lie while a block unpacks.
struct unpack_place {
    machine model = machine::spectrum48;
    int bank = 0;             // paged at 49152 on the 128K; ignored on the 48K
    uint16_t destination = 0; // the first unpacked byte
    uint16_t packed_at = 0;   // the first byte of the stream
    // The bytes of stack in use (the loader's: below BASIC's 24576).
    uint16_t stack_low = loader_layout::stack_low, stack_high = loader_layout::stack_high;
};

// Whether an access to `address` can be held up by the ULA.
bool contended(const unpack_place &place, uint16_t address);
// Whether any byte of the stack in use is contended.
bool stack_contended(const unpack_place &place);

// What a cost model counts as a decoder meets the events of a stream, and where the cycles it
// counts can wait.
struct unpack_counts {
    const unpack_place *place = nullptr; // null: only the uncontended count
    uint64_t tstates = 0;                // uncontended
    uint64_t contended_cycles = 0;       // cycles that can wait

  protected:
    // `cycles` when an access to `address` can wait at the place, otherwise (or without a
    // place) 0.
    uint64_t at(uint16_t address, uint64_t cycles) const;
    // The same for the stream byte at stream_pos, read once.
    uint64_t stream_read(size_t stream_pos) const;
    // The same for cycles on the stack in use.
    uint64_t stack(uint64_t cycles) const;

  private:
    mutable int stack_hot = -1; // stack_contended(*place), once known
};

// Counts a decompress run event by event, as decode_stream meets them.
// Positions count from the first unpacked byte and the first stream byte.
struct unpack_clock : unpack_counts {
    // Entry `index` of the table, from the header's byte stream_pos.
    void table_entry(int index, int width, size_t stream_pos);
    void table_done();
    // A bit byte taken, for a literal-or-match flag bit or for any other bit.
    void bit_byte(size_t stream_pos, bool flag_bit);
    // Every literal, the first byte included.
    void literal(size_t stream_pos, size_t out_pos, bool first);
    // A match with length index k whose length, selector and offset take
    // `value_bits`, copying to out_pos onward.
    void match(int k, uint32_t length, uint32_t offset, size_t out_pos, uint64_t value_bits);
    void end();
};

// The cost of unpacking one block.
struct unpack_cost {
    uint64_t tstates = 0;          // decompress, uncontended
    uint64_t contended_cycles = 0; // of decompress
    uint64_t worst() const { return tstates + max_contention_delay * contended_cycles; }
};

// Decodes `stream` and counts it for `place`. 0 on success, 1 when the stream
// is not one decompress can unpack.
int unpack_time(const std::vector<uint8_t> &stream, const unpack_place &place, unpack_cost &cost);

// The worst case of the driver's steps between two blocks (uncontended time in
// z80_time::driver_steps), for the stack of `place`.
uint64_t worst_driver_steps(const unpack_place &place);

} // namespace loompack
