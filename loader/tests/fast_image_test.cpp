// The fast loader image on the emulated 48K and 128K, the ULA's contention on: a load table of
// plain and quick-packed entries read from turbo blocks of each profile, the first with a long
// pilot and the later ones with short pilots and pauses only as long as the unpacking before
// them needs; from the USR call to the last entry's jump, or to the stop after a bad block. And
// the whole fast tape through the free ROMs' own LOAD "": the BASIC line carrying the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fast_image.h"
#include "fast_tape.h"
#include "fast_timing.h"
#include "rom_boot.h"
#include "test_data.h"
#include "zxrig.h"

namespace fl = fast_layout;
using loader_test::model_name;
using loader_test::pattern;
using testsupport::fast_entry;
using testsupport::fast_entry_of;
using testsupport::fast_packed_at;
using testsupport::profile_pulses;
using testsupport::tape_fault;

namespace {

constexpr uint16_t usr_sp = fl::stack_high + 1; // BASIC's RAMTOP: the USR return address below
constexpr uint16_t usr_return = 0x2D2B;
constexpr uint16_t basic_iy = 0x5C3A;
constexpr uint16_t program = 0xF000; // where the last entry jumps
constexpr uint8_t filler = 0xA5;     // memory before the load
// The tape speed that the pauses are written for: 25% fast.
constexpr double fastest = 1.25;

const std::vector<profile_pulses> profiles = testsupport::profiles();

// Something a packer finds matches in: words of a small alphabet, repeated at odd distances.
std::vector<uint8_t> text_like(size_t n, unsigned seed) {
    const std::string words[] = {"LOAD ", "tape ", "\x18\x3C\x7E", "level ", "\0\0\0\0", "ZX "};
    std::vector<uint8_t> r = pattern(n, seed), v;
    for (size_t i = 0; v.size() < n; ++i) {
        const std::string &w = words[r[i % n] % 6];
        v.insert(v.end(), w.begin(), w.end());
        if (r[(i * 7) % n] < 40)
            v.push_back(r[(i * 3) % n]);
    }
    v.resize(n);
    return v;
}

// Template order: a screen, a packed block in contended RAM, a packed block into bank 3 (an odd,
// contended bank on the 128K), the program, which the last entry jumps to.
std::vector<fast_entry> sample_entries() {
    std::vector<uint8_t> prog = pattern(300, 4);
    prog[0] = 0x18; // JR $: the program, should anything run it
    prog[1] = 0xFE;
    return {fast_entry_of(fl::next_entry, 0x4000, pattern(6912, 1), 0, false),
            fast_entry_of(fl::next_entry, 0x6000, text_like(3000, 2), 0, true),
            fast_entry_of(fl::next_entry, 0xC000, text_like(5000, 3), 3, true),
            fast_entry_of(program, program, prog, 0, false)};
}

// The pause behind entry i's block, in ms, as the fast image's model gives it for `model`: the
// loader's steps between two blocks and the unpacking of a packed entry at its worst, for a tape
// 25% fast.
testsupport::pause_rule pause_on(zxrig::Model model) {
    const bool k128 = model == zxrig::Model::Spectrum128;
    return [k128](const profile_pulses &p, const std::vector<fast_entry> &entries, size_t i) {
        const uint64_t busy =
            fast_timing::between_blocks +
            (entries[i].packed
                 ? fast_timing::packed_steps +
                       testsupport::fast_worst_unpack(entries, i,
                                                      k128 ? loompack::machine::spectrum128
                                                           : loompack::machine::spectrum48)
                 : 0);
        return fast_timing::pause_for(busy, p.pilot,
                                      k128 ? turbo_timing::clock_128k_hz : turbo_timing::clock_hz);
    };
}

// Every entry's block at `speed` (pulses and pauses as written, divided by it): the first with
// the long pilot, every later one with the short pilot behind the pause the fast image's model
// gives the block before on `model`. `bad` damages block `bad_block`.
testsupport::fast_pulses make_tape(const profile_pulses &p, const std::vector<fast_entry> &entries,
                                   zxrig::Model model, double speed, uint64_t start,
                                   tape_fault bad = tape_fault::none, size_t bad_block = 0) {
    return testsupport::fast_turbo_pulses(p, entries, speed, start, bad, bad_block,
                                          pause_on(model));
}

struct result {
    bool jumped = false, halted = false;
    uint16_t hl = 0, sp = 0, iy = 0;
    bool iff1 = true;
    int border = -1;
    uint8_t bankm = 0;
    std::vector<uint8_t> ports_7ffd;
    std::vector<uint64_t> reader_calls; // T-states of every call of read_adaptive
    std::vector<uint16_t> stray;        // writes outside what the load may touch
    uint64_t jump_at = 0;
    uint64_t mismatches = 0;
};

constexpr uint8_t start_bankm = 0xFF; // as some free 128K ROMs leave it: the lock bit set

// Puts the image and the table in place and runs from loader_start with the stack
// as a USR call leaves it, until the jump reaches `program` or the CPU halts.
result drive(zxrig::Machine &m, const std::vector<fast_entry> &entries,
             const testsupport::fast_pulses &t) {
    for (uint32_t a = 0x4000; a < 0x10000; ++a)
        m.poke(static_cast<uint16_t>(a), filler);
    if (m.model() == zxrig::Model::Spectrum128)
        for (int bank = 0; bank < 8; ++bank)
            std::fill_n(m.ram_bank(bank), 0x4000, filler);
    m.load(fl::origin, {fast_image, fast_image + fl::unit_size});
    const std::vector<uint8_t> table = testsupport::fast_load_table(entries);
    m.load(fl::load_table, table);
    const uint16_t end = static_cast<uint16_t>(fl::load_table + table.size());
    m.poke(fl::table_end_operand, end & 0xFF);
    m.poke(fl::table_end_operand + 1, end >> 8);
    m.poke(fl::BANKM, start_bankm);
    m.set_tape(t.pulses, false, 5000);
    if (t.space_at)
        m.press_space_at(*t.space_at);
    m.set_reg(regSP, usr_sp - 2);
    m.poke(usr_sp - 2, usr_return & 0xFF);
    m.poke(usr_sp - 1, usr_return >> 8);
    m.set_reg(regIY, basic_iy);
    m.set_reg(regPC, fl::loader_start);

    // What the load may write: every block with the byte behind it, every packed block's data
    // over the table and its unpacked bytes, the stack, BANKM and the image itself.
    std::vector<std::pair<uint32_t, uint32_t>> allowed = {{fl::stack_low, fl::stack_high + 1u},
                                                          {fl::BANKM, fl::BANKM + 1u},
                                                          {fl::origin, fl::unit_end}};
    for (size_t i = 0; i < entries.size(); ++i) {
        const fast_entry &e = entries[i];
        const uint32_t at = e.packed ? fast_packed_at(entries, i) : e.address;
        allowed.push_back({at, at + e.bytes.size() + 1});
        allowed.push_back({e.address, e.address + e.data.size()});
    }
    result r;
    m.on_instruction = [&](uint16_t pc) {
        if (pc == fl::read_adaptive)
            r.reader_calls.push_back(m.tstates());
    };
    m.on_write = [&](uint16_t a, uint8_t) {
        for (auto [lo, hi] : allowed)
            if (a >= lo && a < hi)
                return;
        r.stray.push_back(a);
    };
    const uint64_t until = t.end + 1'000'000;
    while (m.reg(regPC) != program && !z80ex_doing_halt(m.cpu()) && m.tstates() < until)
        m.step();
    r.jumped = m.reg(regPC) == program;
    r.jump_at = m.tstates();
    r.halted = z80ex_doing_halt(m.cpu());
    r.hl = m.reg(regHL);
    r.sp = m.reg(regSP);
    r.iy = m.reg(regIY);
    r.iff1 = m.reg(regIFF1);
    r.bankm = m.peek(fl::BANKM);
    r.border = m.border();
    r.mismatches = m.timing_mismatches();
    for (auto &w : m.port_writes())
        if ((w.port & 0x8002) == 0)
            r.ports_7ffd.push_back(w.value);
    m.on_instruction = nullptr;
    m.on_write = nullptr;
    return r;
}

// The bytes at `address` as entry `e` left them: in its bank on the 128K above 49151.
std::vector<uint8_t> landed(zxrig::Machine &m, const fast_entry &e, size_t n, uint16_t address) {
    if (m.model() == zxrig::Model::Spectrum128 && address >= 0xC000) {
        const uint8_t *b = m.ram_bank(e.bank) + (address - 0xC000);
        return {b, b + n};
    }
    return m.dump(address, n);
}

struct load_case {
    profile_pulses p;
    zxrig::Model model;
    double speed;
};

std::string case_name(const testing::TestParamInfo<load_case> &info) {
    const load_case &c = info.param;
    return std::string(c.p.name) + "_" + model_name(c.model) + "_" +
           std::to_string(static_cast<int>(std::lround(c.speed * 100)));
}

class FastImageLoads : public testing::TestWithParam<load_case> {};

} // namespace

// The whole table loads: every byte in its place and bank, the packed blocks unpacked, the byte
// behind every plain block as it was, nothing written outside what the load may take, every
// bank paged with the lock bit clear, and the last jump taken with the hand-over the program is
// promised. Printed: the time from PLAY to the jump, and how early the driver was back in the
// reader before each later block's pilot.
TEST_P(FastImageLoads, EveryEntryLands) {
    const load_case &c = GetParam();
    const std::vector<fast_entry> entries = sample_entries();
    zxrig::Machine m(c.model);
    m.set_contention(true);
    const testsupport::fast_pulses t = make_tape(c.p, entries, c.model, c.speed, 5000);
    const result r = drive(m, entries, t);
    ASSERT_TRUE(r.jumped) << "halted " << r.halted << " border " << r.border;
    EXPECT_EQ(r.mismatches, 0u);
    EXPECT_EQ(r.hl, fl::load_table);
    EXPECT_EQ(r.sp, usr_sp - 2);
    EXPECT_EQ(m.peek(usr_sp - 2) | m.peek(usr_sp - 1) << 8, usr_return);
    EXPECT_EQ(r.iy, basic_iy);
    EXPECT_FALSE(r.iff1);
    EXPECT_TRUE(r.stray.empty()) << r.stray.size() << " stray writes, the first at "
                                 << (r.stray.empty() ? 0 : r.stray[0]);
    std::vector<uint8_t> ports;
    for (const fast_entry &e : entries)
        ports.push_back(static_cast<uint8_t>((start_bankm & fl::kept_bits) | e.bank));
    EXPECT_EQ(r.ports_7ffd, ports);
    EXPECT_EQ(r.bankm, ports.back());
    for (const fast_entry &e : entries) {
        EXPECT_EQ(landed(m, e, e.data.size(), e.address), e.data)
            << e.address << (e.packed ? " packed" : " plain");
        if (!e.packed && e.address + e.data.size() < 0x10000) {
            EXPECT_EQ(landed(m, e, 1, static_cast<uint16_t>(e.address + e.data.size()))[0], filler)
                << "behind " << e.address;
        }
    }
    ASSERT_EQ(r.reader_calls.size(), entries.size());
    // Called while each short pilot still holds the pulses the reader needs to lock on.
    int64_t least = INT64_MAX;
    for (size_t i = 1; i < entries.size(); ++i) {
        const double lock_by =
            static_cast<double>(t.pilot_at[i]) +
            (fl::short_pilot_pulses - fast_timing::lock_pulses) * c.p.pilot / c.speed;
        least = std::min(least,
                         static_cast<int64_t>(lock_by) - static_cast<int64_t>(r.reader_calls[i]));
    }
    std::printf("%-7s %-4s %3.0f%%: PLAY to the jump %.3f s; the reader called again at least "
                "%lld T before a short pilot's lock pulses run out\n",
                c.p.name, model_name(c.model), c.speed * 100, r.jump_at / 3.5e6,
                static_cast<long long>(least));
    EXPECT_GE(least, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, FastImageLoads,
                         testing::Values(load_case{profiles[0], zxrig::Model::Spectrum48, 1.0},
                                         load_case{profiles[0], zxrig::Model::Spectrum128, 1.0},
                                         load_case{profiles[0], zxrig::Model::Spectrum48, fastest},
                                         load_case{profiles[0], zxrig::Model::Spectrum128, fastest},
                                         load_case{profiles[0], zxrig::Model::Spectrum128, 0.75},
                                         load_case{profiles[1], zxrig::Model::Spectrum48, 1.0},
                                         load_case{profiles[1], zxrig::Model::Spectrum128, 1.0},
                                         load_case{profiles[1], zxrig::Model::Spectrum48, fastest},
                                         load_case{profiles[1], zxrig::Model::Spectrum128, fastest},
                                         load_case{profiles[1], zxrig::Model::Spectrum48, 0.75}),
                         case_name);

// A bad block stops the load for good: red border, interrupts off, halted, the last jump never
// taken, and nothing unpacked from the bad block.
TEST(FastImage, BadBlockStops) {
    const std::vector<fast_entry> entries = sample_entries();
    struct bad {
        const char *what;
        tape_fault f;
        size_t block;
    } cases[] = {{"a byte changed in a packed block", tape_fault::data_byte, 1},
                 {"the banked block cut short", tape_fault::cut_short, 2},
                 {"SPACE in the first block", tape_fault::space, 0}};
    for (const profile_pulses &p : profiles)
        for (auto model : {zxrig::Model::Spectrum48, zxrig::Model::Spectrum128})
            for (const bad &c : cases) {
                zxrig::Machine m(model);
                m.set_contention(true);
                const result r =
                    drive(m, entries, make_tape(p, entries, model, 1.0, 5000, c.f, c.block));
                EXPECT_FALSE(r.jumped) << p.name << " " << model_name(model) << " " << c.what;
                EXPECT_TRUE(r.halted && !r.iff1 && r.border == 2)
                    << p.name << " " << model_name(model) << " " << c.what;
                const fast_entry &e = entries[c.block];
                if (e.packed) {
                    EXPECT_EQ(landed(m, e, e.data.size(), e.address),
                              std::vector<uint8_t>(e.data.size(), filler))
                        << p.name << " " << model_name(model) << " " << c.what;
                }
            }
}

namespace {

#ifndef ROM_DIR
#define ROM_DIR ""
#endif

struct tape_case {
    profile_pulses p;
    zxrig::Model model;
    int extra = 0; // small plain entries before the last: a long table in the program block
};

class FastTape : public testing::TestWithParam<tape_case> {};

} // namespace

// The ROM loads the one program block; its line moves the image and the table into place and
// starts the driver, which loads every entry and jumps to the program: every byte in its bank,
// with a table short and one whose program block reaches past the loader's RAMTOP.
// Printed: the time from PLAY to the program, and the program block's size.
TEST_P(FastTape, LoadsThroughTheRomsOwnLoad) {
    const tape_case &c = GetParam();
    if (!testsupport::free_roms_in(ROM_DIR))
        GTEST_SKIP() << "the free ROMs are not installed";
    std::vector<fast_entry> entries = sample_entries();
    for (int k = 0; k < c.extra; ++k)
        entries.insert(entries.end() - 1,
                       fast_entry_of(fl::next_entry, static_cast<uint16_t>(0x7000 + 16 * k),
                                     pattern(16, 10 + k), 0, false));
    zxrig::Machine m(c.model);
    m.set_contention(true);
    testsupport::boot_to_load(m, ROM_DIR);
    const uint64_t second = 50 * m.frame_length();
    const std::vector<uint8_t> tzx =
        testsupport::fast_tzx(c.p, entries, tape_fault::none, 0, pause_on(c.model));
    const uint64_t play = m.tstates();
    m.set_tape(zxrig::tape_from_tzx(tzx));
    bool started = false;
    m.on_instruction = [&](uint16_t pc) { started |= pc == fl::loader_start; };
    ASSERT_TRUE(m.run_until_pc(program, m.tape_end() - m.tstates() + 2 * second))
        << "the program was not reached; the loader " << (started ? "ran" : "never ran") << ", PC "
        << m.reg(regPC) << ", border " << m.border() << ", BASIC error " << int(m.peek(23610));
    m.on_instruction = nullptr;
    EXPECT_EQ(m.reg(regHL), fl::load_table);
    EXPECT_FALSE(m.reg(regIFF1));
    EXPECT_EQ(m.timing_mismatches(), 0u);
    for (const fast_entry &e : entries)
        EXPECT_EQ(landed(m, e, e.data.size(), e.address), e.data)
            << e.address << (e.packed ? " packed" : " plain");
    std::printf("%-7s %-4s %2zu entries: PLAY to the program %.2f s, the program block %zu bytes\n",
                c.p.name, model_name(c.model), entries.size(), (m.tstates() - play) / 3.5e6,
                testsupport::fast_program(entries).size());
}

INSTANTIATE_TEST_SUITE_P(Profiles, FastTape,
                         testing::Values(tape_case{profiles[0], zxrig::Model::Spectrum48},
                                         tape_case{profiles[0], zxrig::Model::Spectrum128},
                                         tape_case{profiles[1], zxrig::Model::Spectrum48, 60},
                                         tape_case{profiles[1], zxrig::Model::Spectrum128, 60}),
                         [](const testing::TestParamInfo<tape_case> &info) {
                             return std::string(info.param.p.name) + "_" +
                                    model_name(info.param.model) + "_" +
                                    std::to_string(info.param.extra);
                         });
