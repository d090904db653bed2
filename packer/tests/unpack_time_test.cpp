// The cost models against the Z80 routines running on the emulated Spectrum: the driver's steps
// between two blocks, and each format's decompressor on a Spectrum whose memory is contended.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "encoder.h"
#include "formats.h"
#include "loader_layout.h"
#include "rig_unpack.h"
#include "stream.h"
#include "unpack_time.h"
#include "variants.h"
#include "zxrig.h"

using namespace loompack;

namespace {

using loader_layout::decompress;
using loader_layout::dr_loaded;
using loader_layout::origin;
using loader_layout::read_block;
constexpr uint16_t after_decompress = dr_loaded + 6; // behind POP HL, POP DE, POP AF, CALL C

void poke_word(zxrig::Machine &m, uint16_t a, uint16_t v) {
    m.poke(a, static_cast<uint8_t>(v));
    m.poke(static_cast<uint16_t>(a + 1), static_cast<uint8_t>(v >> 8));
}

// The driver from the reader's return after a packed block to its call of the reader for the
// next, plain, one: the load table holds the packed entry (jump 33796) above the plain one, and
// the stack holds what the driver pushed before it called the reader. On a plain machine it
// takes the model's count exactly; on the 48K with contention, started inside the display, no
// longer than its worst case.
uint64_t driver_steps_on(zxrig::Model model, uint16_t sp, uint64_t start) {
    zxrig::Machine m(model);
    m.set_contention(model != zxrig::Model::Plain64K);
    m.load(origin, testsupport::loader_image());
    const std::vector<uint8_t> packed = pack_block(sample::text(300));
    const uint16_t plain_entry = loader_layout::load_table, packed_entry = plain_entry + 8,
                   stream = packed_entry + 3;
    m.load(plain_entry, {0xC3, 0x40, 0x9C, 0x9C, 0x40, 0x00, 0x10, 0x00});
    m.load(packed_entry, {0xC3, loader_layout::next_entry & 0xFF, loader_layout::next_entry >> 8});
    m.load(stream, packed);
    poke_word(m, sp, stream);     // the reader's destination
    poke_word(m, sp + 2, 0xC000); // the load address
    poke_word(m, sp + 4, 0x0001); // AF, carry set: packed
    poke_word(m, sp + 6, stream); // the entry's byte 3
    m.set_reg(regSP, sp);
    m.load(32928, {0x18, 0xFE}); // JR $ until the start
    m.set_reg(regPC, 32928);
    m.run_until_pc(0xFFFF, start);
    m.set_reg(regPC, dr_loaded);
    const uint64_t t0 = m.tstates();
    EXPECT_TRUE(m.run_until_pc(decompress, 1000));
    const uint64_t t1 = m.tstates();
    EXPECT_TRUE(m.run_until_pc(after_decompress, 10'000'000));
    const uint64_t t2 = m.tstates();
    EXPECT_TRUE(m.run_until_pc(read_block, 2000));
    EXPECT_EQ(m.reg(regIX), 40000);
    return (t1 - t0) + (m.tstates() - t2);
}

TEST(DriverSteps, BetweenAPackedAndAPlainBlock) {
    EXPECT_EQ(driver_steps_on(zxrig::Model::Plain64K, 0xF000, 0), z80_time::driver_steps);
    unpack_place place; // the loader's stack, contended
    for (uint64_t start : {14300u, 14335u, 20000u, 30001u}) {
        uint64_t t = driver_steps_on(zxrig::Model::Spectrum48, 24566, start);
        EXPECT_GE(t, z80_time::driver_steps) << start;
        EXPECT_LE(t, worst_driver_steps(place)) << start;
    }
}

// Each format's Z80 routine on the 48K and the 128K with contention, started at phases spread
// over a frame: it never takes longer than the format's worst case, nor less than its
// uncontended count, which it takes exactly without contention.
class ContendedUnpack : public testing::TestWithParam<const format_entry *> {};

TEST_P(ContendedUnpack, WithinTheModelsBounds) {
    const format_entry &format = *GetParam();
    const testsupport::rig_decompressor &routine = testsupport::decompressor_of(format.format);
    struct where {
        const char *what;
        machine model;
        int bank;
        uint16_t destination;
        size_t most; // bytes that fit there without reaching the stack or the work table
    } places[] = {
        {"48K, the display file", machine::spectrum48, 0, 16384, 8000},
        {"48K, above the stack", machine::spectrum48, 0, 24576, 8000},
        {"48K, at 49152", machine::spectrum48, 1, 49152, 16384},
        {"128K, bank 1", machine::spectrum128, 1, 49152, 16384},
        {"128K, bank 3", machine::spectrum128, 3, 49152, 16384},
        {"128K, bank 4", machine::spectrum128, 4, 49152, 16384},
    };
    auto kinds = sample::kinds();
    kinds.push_back({"text_16k", sample::text(16384)});
    kinds.push_back({"z80_code_16k", sample::z80_code(16384, 8)});
    for (const where &w : places) {
        unpack_place place;
        place.model = w.model;
        place.bank = w.bank;
        place.destination = w.destination;
        place.packed_at = 34037;
        const uint32_t frame = w.model == machine::spectrum128 ? 70908 : 69888;
        for (const auto &k : kinds) {
            if (k.data.size() > w.most)
                continue;
            uint64_t packed_tstates = 0;
            const std::vector<uint8_t> stream = format.pack(k.data, 0, packed_tstates);
            if (34037 + stream.size() > 49152)
                continue; // the stream would lie in the bank it unpacks to
            const std::string what = std::string(k.name) + ", " + w.what;
            unpack_cost cost;
            ASSERT_EQ(format.unpack_time(stream, place, cost), 0) << what;
            testsupport::rig_run plain = testsupport::decompress_on_rig(
                routine.image, stream, k.data.size(),
                testsupport::rig_call_at(place, 1000, false, &routine));
            ASSERT_TRUE(plain.returned) << what;
            EXPECT_EQ(plain.out, k.data) << what;
            EXPECT_EQ(plain.tstates, cost.tstates) << what;
            for (uint32_t phase = 0; phase < 3; phase++) {
                const uint64_t start = frame + 14000 + phase * 2777;
                testsupport::rig_run r = testsupport::decompress_on_rig(
                    routine.image, stream, k.data.size(),
                    testsupport::rig_call_at(place, start, true, &routine));
                ASSERT_TRUE(r.returned) << what;
                EXPECT_EQ(r.mismatches, 0u) << what;
                EXPECT_EQ(r.out, k.data) << what;
                EXPECT_GE(r.tstates, cost.tstates) << what << ", from " << start;
                EXPECT_LE(r.tstates, cost.worst()) << what << ", from " << start;
            }
        }
    }
}

// The model's count of the cycles that can wait is the rig's, cycle for cycle, wherever the
// stream unpacks: into the display file or above the stack on the 48K, into an odd bank on the
// 128K (its stack contended too) and into an even one. The worst case that sets the pause
// behind a block is its uncontended T-states and 6 for each of them.
TEST(ContendedCycles, CountTheCyclesThatCanWait) {
    const std::vector<uint8_t> image = testsupport::loader_image();
    const struct {
        machine model;
        int bank;
        uint16_t destination;
    } places[] = {{machine::spectrum48, 0, 16384},
                  {machine::spectrum48, 0, 24576},
                  {machine::spectrum128, 1, 49152},
                  {machine::spectrum128, 4, 49152}};
    const struct {
        const char *what;
        std::vector<uint8_t> data;
    } kinds[] = {{"text", sample::text(6000)}, {"z80 code", sample::z80_code(6000, 8)}};
    for (const auto &w : places) {
        unpack_place place;
        place.model = w.model;
        place.bank = w.bank;
        place.destination = w.destination;
        place.packed_at = 34045;
        for (const auto &k : kinds) {
            SCOPED_TRACE(std::string(k.what) + " to " + std::to_string(w.destination) + ", bank " +
                         std::to_string(w.bank));
            const std::vector<uint8_t> stream = pack_block(k.data);
            unpack_cost cost;
            ASSERT_EQ(unpack_time(stream, place, cost), 0);
            testsupport::rig_call call = testsupport::rig_call_at(place, 0, false);
            call.count_waits = true;
            testsupport::rig_run r =
                testsupport::decompress_on_rig(image, stream, k.data.size(), call);
            ASSERT_TRUE(r.returned);
            EXPECT_EQ(r.out, k.data);
            EXPECT_EQ(r.mismatches, 0u);
            EXPECT_EQ(cost.tstates, r.tstates);
            EXPECT_EQ(cost.contended_cycles, r.waitable);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ContendedUnpack, testing::ValuesIn(testsupport::formats()),
                         [](const testing::TestParamInfo<const format_entry *> &i) {
                             return std::string(i.param->name);
                         });

} // namespace
