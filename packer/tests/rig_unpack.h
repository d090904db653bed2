// The loader's decompress run on an emulated 48K or 128K Spectrum for a place of the cost model:
// the bank paged, the stream where the place says, the stack at the top of the place's stack, and
// the call made at a chosen T-state of the frame.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader_layout.h"
#include "unpack_time.h"
#include "zxrig.h"

namespace rig_unpack {

inline std::vector<uint8_t> loader_image(const char *path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    if (bytes.size() != loader_layout::image_size)
        throw std::runtime_error("loader image missing or not " +
                                 std::to_string(loader_layout::image_size) + " bytes");
    return bytes;
}

struct run {
    bool returned = false;
    uint64_t tstates = 0;     // of the call, its return included
    uint64_t mismatches = 0;  // the rig's own check of its cycle timing (0 in a sound run)
    std::vector<uint8_t> out; // the unpacked bytes
};

// Unpacks `stream` (n bytes of output) at `place`, the call starting at T-state `start` (at
// least 64) since power-on, with memory contention on or off.
inline run unpack(const std::vector<uint8_t> &image, const std::vector<uint8_t> &stream,
                  const loompack::unpack_place &place, size_t n, uint64_t start, bool contention) {
    zxrig::Machine m(place.model == loompack::machine::spectrum128 ? zxrig::Model::Spectrum128
                                                                   : zxrig::Model::Spectrum48);
    if (place.model == loompack::machine::spectrum128)
        m.port_write(0x7FFD, static_cast<uint8_t>(0x10 | (place.bank & 7)));
    m.load(loader_layout::origin, image);
    m.load(place.packed_at, stream);
    m.set_reg(regSP, static_cast<uint16_t>(place.stack_high + 1)); // the return address on top
    m.set_call_sentinel(0x0000);
    m.set_contention(contention);
    // Interrupts stay off (the core starts with them disabled). Time passes in an uncontended
    // loop (JR $, 12 T-states) and then in NOPs and LD A,n (4 and 7) up to `start` exactly.
    constexpr uint16_t idle =
        loader_layout::work_table_end + 4; // between the work table and the image
    m.load(idle, {0x18, 0xFE});
    m.set_reg(regPC, idle);
    if (start > 100)
        m.run_until_pc(0xFFFF, start - 100);
    uint64_t rest = start - m.tstates();
    std::vector<uint8_t> fill;
    uint64_t loads = rest * 3 % 4; // 7 * loads = rest (mod 4)
    for (uint64_t i = 0; i < loads; i++)
        fill.insert(fill.end(), {0x3E, 0x00});
    fill.insert(fill.end(), (rest - 7 * loads) / 4, 0x00);
    const uint16_t fill_at = idle + 2;
    m.load(fill_at, fill);
    m.set_reg(regPC, fill_at);
    m.run_until_pc(static_cast<uint16_t>(fill_at + fill.size()), 1000);
    if (m.tstates() != start)
        throw std::logic_error("could not reach the start T-state");

    m.set_reg(regHL, place.packed_at);
    m.set_reg(regDE, place.destination);
    run r;
    r.returned = m.call(loader_layout::decompress, 400'000'000);
    r.tstates = m.tstates() - start;
    r.out = m.dump(place.destination, n);
    r.mismatches = m.timing_mismatches();
    return r;
}

} // namespace rig_unpack
