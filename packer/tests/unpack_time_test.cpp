// The cost model against the loader running on the emulated Z80: the driver's steps between two
// blocks, and decompress on a Spectrum whose memory is contended.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "data_kinds.h"
#include "encoder.h"
#include "stream.h"
#include "unpack_time.h"
#include "zxrig.h"

using namespace loompack;

namespace {

constexpr uint16_t origin = 33622, decompress = 33625, dr_loaded = 33842, read_block = 33853;
constexpr uint16_t after_decompress = dr_loaded + 6; // behind POP HL, POP DE, POP AF, CALL C

std::vector<uint8_t> loader_image() {
    std::ifstream f(LOADER_BIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void poke_word(zxrig::Machine &m, uint16_t a, uint16_t v) {
    m.poke(a, static_cast<uint8_t>(v));
    m.poke(static_cast<uint16_t>(a + 1), static_cast<uint8_t>(v >> 8));
}

// The driver from the reader's return after a packed block to its call of the reader for the
// next, plain, one: the load table holds the packed entry (jump 33796) above the plain one, and
// the stack holds what the driver pushed before it called the reader.
TEST(DriverSteps, BetweenAPackedAndAPlainBlock) {
    zxrig::Machine m;
    m.load(origin, loader_image());
    const std::vector<uint8_t> packed = pack_block(sample::text(300));
    const uint16_t plain_entry = 34034, packed_entry = 34042, stream = packed_entry + 3;
    m.load(plain_entry, {0xC3, 0x40, 0x9C, 0x9C, 0x40, 0x00, 0x10, 0x00});
    m.load(packed_entry, {0xC3, 0x04, 0x84});
    m.load(stream, packed);
    const uint16_t sp = 0xF000;
    poke_word(m, sp, stream);     // the reader's destination
    poke_word(m, sp + 2, 0xC000); // the load address
    poke_word(m, sp + 4, 0x0001); // AF, carry set: packed
    poke_word(m, sp + 6, stream); // the entry's byte 3
    m.set_reg(regSP, sp);
    m.set_reg(regPC, dr_loaded);
    const uint64_t t0 = m.tstates();
    ASSERT_TRUE(m.run_until_pc(decompress, 1000));
    const uint64_t t1 = m.tstates();
    ASSERT_TRUE(m.run_until_pc(after_decompress, 10'000'000));
    const uint64_t t2 = m.tstates();
    ASSERT_TRUE(m.run_until_pc(read_block, 1000));
    EXPECT_EQ((t1 - t0) + (m.tstates() - t2), z80_time::driver_steps);
    EXPECT_EQ(m.reg(regIX), 40000);
}

} // namespace
