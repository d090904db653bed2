// The fast image's timing between two blocks, for the tape builder's pauses and the tests that
// check them: what the driver and the reader take from one block's end to their first look at
// the next, and how much of a short pilot tone the reader needs to lock on. T-states of a
// 3.5 MHz Z80; the pulses come from the reader's own source (fast_layout.h).
#pragma once

#include <algorithm>
#include <cstdint>

#include "fast_layout.h"
#include "turbo_timing.h"

namespace fast_timing {

// A profile's signal: the pilot, the two sync pulses, the zero and the one (reader.asm sets them).
struct pulses {
    uint32_t pilot, sync1, sync2, zero, one;
};
inline constexpr pulses fast_pulses = {fast_layout::fast_pilot, fast_layout::fast_sync1,
                                       fast_layout::fast_sync2, fast_layout::fast_zero,
                                       fast_layout::fast_one};
inline constexpr pulses digital_pulses = {fast_layout::digital_pilot, fast_layout::digital_sync1,
                                          fast_layout::digital_sync2, fast_layout::digital_zero,
                                          fast_layout::digital_one};

// The pilot pulses the reader needs from its first sample of the tone to lock on, at every
// phase of the pulses against its samples: sum_pulses in a row (16), up to three more when a
// pulse the reader timed across the start of its search breaks the run, and the pulse that is
// running when it starts.
constexpr uint32_t lock_pulses = fast_layout::sum_pulses + 3 + 1;

// From the last edge of a block's checksum byte to the reader's first EAR sample for the next
// block, for a plain block, leaving out the reader's look for silence behind the block (about a
// pilot pulse of the tape as played, counted on the tape's side in pause_for): the checksum
// stored and checked, the return, the driver's steps to the next entry and the reader's own
// entry. Measured on the rig with the ULA's contention, on the 48K and the 128K, the tape at 100%
// and 125%: 693 to 793 T-states; with room for the stack below 24576 and the port reads held up
// at their worst (about 20 cycles of up to 6 T-states each).
constexpr uint64_t between_blocks = 1000;
// The driver's steps that a packed block adds: CALL C taken (17 T-states, 10 untaken) and the
// decompressor's RET (10), with their four stack cycles held up at most 6 T-states each.
constexpr uint64_t packed_steps = (17 - 10) + 10 + 4 * 6;

// The shortest pause behind a block: the reader takes a pulse that comes within about a pilot
// pulse of the block's last edge for more signal, so the silence lasts two pilot pulses, in
// whole ms.
constexpr uint32_t min_pause_ms(uint32_t pilot) {
    return std::max<uint32_t>(1,
                              static_cast<uint32_t>((2 * pilot + turbo_timing::tstates_per_ms - 1) /
                                                    turbo_timing::tstates_per_ms));
}

// The pause in ms behind a block after whose last edge the loader is busy for `busy` T-states of
// a machine whose clock runs at `machine_hz` (between_blocks, and the unpacking at its worst)
// before the reader looks at the tape again: long enough that, on a tape running 25% fast, it
// looks while the next block's short pilot still holds the pulses it needs to lock on, its look
// for silence behind the block (a pilot pulse) included. The tape's part counts at clock_hz and
// lasts machine_hz / clock_hz as many of the machine's T-states.
constexpr uint32_t pause_for(uint64_t busy, uint32_t pilot, uint64_t machine_hz) {
    using namespace turbo_timing;
    const uint32_t base = min_pause_ms(pilot);
    const uint64_t pilot_in_hand =
        fast(pilot) * (fast_layout::short_pilot_pulses - lock_pulses - 1);
    const uint64_t need = busy * clock_hz;
    const uint64_t have = (fast(base * tstates_per_ms) + pilot_in_hand) * machine_hz;
    if (need <= have)
        return base;
    const uint64_t per_ms = fast(tstates_per_ms) * machine_hz;
    return base + static_cast<uint32_t>((need - have + per_ms - 1) / per_ms);
}

} // namespace fast_timing
