// The assembled loader image on a plain 64K machine, for the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader_layout.h"
#include "rig_unpack.h"
#include "symbols.h"
#include "test_data.h"
#include "zxrig.h"

namespace loader_test {

// Addresses the rest of the kit relies on.
using loader_layout::decompress;
using loader_layout::decompress_to_screen;
using loader_layout::image_size;
using loader_layout::load_table;
using loader_layout::loader_start;
using loader_layout::next_entry;
using loader_layout::origin;
using loader_layout::read_block;
using loader_layout::restore_byte;
using loader_layout::saved_byte;
using loader_layout::table_end_operand;
using loader_layout::wait_edge;
using loader_layout::wait_two_edges;
constexpr uint16_t return_point = loader_layout::read_return;
constexpr uint16_t decode_table = loader_layout::work_table,
                   decode_table_end = loader_layout::work_table_end;

// The address of a label of the loader source, from the assembler's symbol file.
inline uint16_t symbol(const std::string &name) {
    return testsupport::pasmo_symbol(LOADER_SYM, name);
}

inline std::vector<uint8_t> image() {
    return testsupport::loader_image();
}

// A machine with the image in place, a stack below 0xFF00 and the call sentinel at 0xFFF0.
inline void set_up(zxrig::Machine &m, uint16_t sp = 0xFF00) {
    m.load(origin, image());
    m.set_reg(regSP, sp);
    m.set_call_sentinel(0xFFF0);
}

// Runs from PC until `pc` is reached, counting T-states (the instruction at pc not run).
inline uint64_t tstates_to(zxrig::Machine &m, uint16_t pc, uint64_t max = 10'000'000) {
    uint64_t t0 = m.tstates();
    if (!m.run_until_pc(pc, max))
        throw std::runtime_error("pc not reached");
    return m.tstates() - t0;
}

// One call of read_block on a plain machine whose tape is already set. The registers are those
// the reader hands its way out (rb_exit); from there a complete load returns to the caller and
// any other ends in rb_fail.
struct read_result {
    bool returned = false; // back at the caller: rb_exit let the block go on
    bool stopped = false;  // in rb_fail: rb_exit found the block bad
    uint64_t end = 0;      // T-state of the reader's way out
    uint64_t back = 0;     // T-state of the return to the caller
    uint16_t ix = 0, af = 0, iy = 0;
    std::vector<std::pair<uint16_t, uint8_t>> writes; // every write but the stack's
};

constexpr uint16_t reader_stack = 0xFE00;

inline read_result read_on(zxrig::Machine &m, uint16_t dest, uint16_t length, uint16_t budget,
                           uint64_t max = 40'000'000) {
    read_result r;
    m.set_reg(regIX, dest);
    m.set_reg(regBC, length);
    m.set_reg(regDE, budget);
    m.set_reg(regIY, 0x5C3A);
    m.on_write = [&](uint16_t a, uint8_t v) {
        if (a < reader_stack - 16 || a >= reader_stack)
            r.writes.push_back({a, v});
    };
    const uint16_t sp = m.reg(regSP);
    m.poke(static_cast<uint16_t>(sp - 2), m.call_sentinel() & 0xFF);
    m.poke(static_cast<uint16_t>(sp - 1), m.call_sentinel() >> 8);
    m.set_reg(regSP, static_cast<uint16_t>(sp - 2));
    m.set_reg(regPC, read_block);
    const uint64_t limit = m.tstates() + max;
    bool out = false;
    while (m.tstates() < limit) {
        const uint16_t pc = m.reg(regPC);
        if (!out && pc == loader_layout::rb_exit) {
            out = true;
            r.end = m.tstates();
            r.ix = m.reg(regIX);
            r.af = m.reg(regAF);
            r.iy = m.reg(regIY);
        }
        if (pc == m.call_sentinel() && m.reg(regSP) == sp) {
            r.returned = true;
            r.back = m.tstates();
            break;
        }
        if (pc == loader_layout::rb_fail) {
            r.stopped = true;
            break;
        }
        m.step();
    }
    m.on_write = nullptr;
    return r;
}

} // namespace loader_test
