// For the rig tests of the pause tapeloom writes behind a packed block: the block's place as the
// middle entry of a three-entry table, unpacked into bank 1 at 49152 (contended on the 128K), and
// its decompress run on the rig with the cycles counted that the ULA could hold up.
#pragma once

#include "rig_unpack.h"
#include "turbo_timing.h"
#include "unpack_time.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The middle entry of a three-entry load table at `load_table`, unpacked into bank 1 at 49152 on
// `model`, the stack as unpack_place has it unless the caller moves it.
inline loompack::unpack_place middle_entry_in_bank1(loompack::machine model, uint16_t load_table) {
    loompack::unpack_place place;
    place.model = model;
    place.bank = 1;
    place.destination = 49152;
    place.packed_at = static_cast<uint16_t>(load_table + load_table_format::entry_size +
                                            load_table_format::packed_at);
    return place;
}

// `stream` (n bytes unpacked) run by `routine` on the rig from `place`, without contention, its
// cycles that can wait for the ULA counted.
inline testsupport::rig_run counted_unpack(const testsupport::rig_decompressor &routine,
                                           const loompack::unpack_place &place,
                                           const std::vector<uint8_t> &stream, size_t n) {
    testsupport::rig_call call = testsupport::rig_call_at(place, 0, false, &routine);
    call.count_waits = true;
    return testsupport::decompress_on_rig(routine, stream, n, call);
}

// The clock of `model`, for the pauses its T-states make.
inline uint64_t clock_of(loompack::machine model) {
    return model == loompack::machine::spectrum128 ? turbo_timing::clock_128k_hz
                                                   : turbo_timing::clock_hz;
}
