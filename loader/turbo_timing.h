// The loader's fixed conventions that are not addresses (those are in the generated
// loader_layout.h): the turbo signal as the tape builder writes it and the loader's reader expects
// it, what the reader needs of a pilot tone, the ROM's own standard-speed signal, and the layout of
// the load table. T-states of a 3.5 MHz Z80.
#pragma once

#include <cstdint>

namespace turbo_timing {

constexpr uint64_t clock_hz = 3500000;
// The 128K's clock. A tape's T-states count at clock_hz (a TZX says so), and a tape runs in real
// time, so on a 128K each pulse lasts clock_128k_hz / clock_hz of its T-states: 1.34% more.
constexpr uint64_t clock_128k_hz = 3546900;

constexpr uint32_t pilot_pulse = 2168;
constexpr uint32_t pilot_count = 3223;
constexpr uint32_t sync1_pulse = 667;
constexpr uint32_t sync2_pulse = 735;
constexpr uint32_t zero_pulse = 518;
constexpr uint32_t one_pulse = 1036;
constexpr uint32_t pause_ms = 1000; // silence behind every turbo block
// The most data a turbo block holds: its length field counts the data, the flag byte and the
// checksum in 16 bits.
constexpr uint32_t max_block_data = 65533;

// The reader needs the pilot tone for up to one pulse until the first edge it sees, its
// one-second wait after that edge (at most 3,499,751 T-states, a count of the reader's own
// passes, so it does not scale with the tape's speed) and 514 pulses after the wait.
// Entered later than that before the pilot's end, it misses the block.
constexpr uint64_t reader_wait = 3499751;
constexpr uint32_t pilot_pulses_after_wait = 514 + 1;

// The same for a tone as played, pulse by pulse: `tone` is its length in T-states and `tail` the
// length of its last pilot_pulses_after_wait pulses.
constexpr uint64_t reader_deadline_in(uint64_t tone, uint64_t tail) {
    return tone > tail + reader_wait ? tone - tail - reader_wait : 0;
}

// The latest T-state, counted from the start of a pilot tone of `count` pulses of `pulse`
// T-states each (as played), at which the reader may be entered and still load the block.
// 0 when even a reader waiting before the tone would miss it.
constexpr uint64_t reader_deadline(uint64_t pulse, uint64_t count) {
    return reader_deadline_in(pulse * count, pilot_pulses_after_wait * pulse);
}

// The pilot pulses the reader's leader check accepts, for any place of its samples: a pulse of
// 1,520 to 3,172 T-states. A run of at least pilot_pulses_after_wait of them is a tone it can
// lock onto.
constexpr uint32_t pilot_accepted_min = 1520;
constexpr uint32_t pilot_accepted_max = 3172;

// The reader samples the EAR line once a pass of its edge loop, uncontended every 59 T-states.
constexpr uint32_t reader_pass = 59;

// The reader gives up on a bit once it has seen no edge for 128 passes: a pulse that long ends a
// block's signal.
constexpr uint32_t bit_timeout = 128 * reader_pass;

constexpr uint64_t tstates_per_ms = clock_hz / 1000;

// A tape may run up to 25% fast: every pulse and pause then lasts 4/5 of its nominal T-states.
constexpr uint64_t fast_tape_num = 4, fast_tape_den = 5;
constexpr uint64_t fast(uint64_t tstates) {
    return tstates * fast_tape_num / fast_tape_den;
}

// The reader returns (to the driver, at loader_layout::read_return) at most this many T-states
// after the last edge of a block's checksum byte, uncontended: the edge seen within a pass, the
// byte stored, and the search for a further bit timing out after 126 passes. Measured on the rig.
constexpr uint64_t reader_return = 7961;
// The cycles of that way that can wait for the ULA: the port reads of 126 passes (IN A,(0xFE)
// with A = 0x7F: C:1, C:3, of which one waits at most) and the border write after the edge
// (N:1, C:3); the calls and returns on the stack; the checksum byte stored behind the block and
// the old byte put back.
constexpr uint64_t reader_return_port_cycles = 126 + 1;
constexpr uint64_t reader_return_stack_cycles = 14;
constexpr uint64_t reader_return_behind_cycles = 2;

// The pause in ms behind a block, after whose last edge the loader needs `busy` T-states before
// it enters the reader for the next block: pause_ms when that fits with the tape running 25%
// fast, else pause_ms lengthened by what is missing, rounded up to whole ms.
constexpr uint32_t pause_for(uint64_t busy) {
    uint64_t deadline =
        fast(pause_ms * tstates_per_ms) + reader_deadline(fast(pilot_pulse), pilot_count);
    if (busy <= deadline)
        return pause_ms;
    uint64_t per_ms = fast(tstates_per_ms);
    return pause_ms + static_cast<uint32_t>((busy - deadline + per_ms - 1) / per_ms);
}

} // namespace turbo_timing

// The ROM's standard-speed blocks: a pilot of 8063 pulses before a header (flag byte below 128),
// 3223 before data, two sync pulses, two pulses a bit.
namespace rom_timing {
constexpr uint32_t pilot_pulse = 2168;
constexpr uint32_t header_pilot_count = 8063;
constexpr uint32_t data_pilot_count = 3223;
constexpr uint32_t sync1_pulse = 667;
constexpr uint32_t sync2_pulse = 735;
constexpr uint32_t zero_pulse = 855;
constexpr uint32_t one_pulse = 1710;
} // namespace rom_timing

// The load table behind the image, one entry per block, the last block's entry first (lowest);
// the driver walks it from its end (the table end operand) downward. An entry:
//   C3 jump.lo jump.hi, address.hi address.lo, length.hi length.lo, flags
namespace load_table_format {
constexpr int entry_size = 8;
constexpr int jump_at = 0;    // a JP nn, executed by the driver once the block is in
constexpr int address_at = 3; // the load address, high byte first
constexpr int length_at = 5;  // the data length, high byte first
constexpr int flags_at = 7;   // the RAM bank and the packed bit
constexpr int packed_at = 3;  // a packed block is read into the table from this byte on
constexpr uint8_t jump_opcode = 0xC3;
constexpr uint8_t bank_mask = 0x07;      // the RAM bank paged in at 0xC000 for the block
constexpr uint8_t compressed_bit = 0x80; // set: the block is unpacked to the load address
} // namespace load_table_format
