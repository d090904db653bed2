// The loader driver on an emulated 48K or 128K machine: a load table and a tape of turbo blocks,
// from the USR call to the last entry's jump, or to the stop after a bad block.
#include <gtest/gtest.h>

#include "image.h"
#include "streams.h"

#include <numeric>

using namespace loader_test;

namespace {

constexpr uint16_t bankm = 23388;
constexpr uint16_t usr_sp = 0x5F00;     // the stack as BASIC's USR call leaves it
constexpr uint16_t usr_return = 0x2D2B; // on top of it
constexpr uint16_t program = 0xF000;    // where the last entry jumps
// The loader's stop after a bad block: LD A,2 and OUT (0xFE),A, then the HALT.
constexpr uint16_t fail_halt = loader_layout::rb_fail + 4;

// What goes wrong with an entry's block: a byte changed on the tape, the signal breaking off
// half-way through the data, or SPACE pressed half-way through it.
enum class fault { none, data_byte, checksum_byte, cut_short, flag_byte, space };

struct entry {
    uint16_t jump, address;
    std::vector<uint8_t> bytes; // as on tape: plain data or the packed stream
    uint8_t bank;
    bool packed;
    fault damage = fault::none;
};

// Flag byte, data and checksum of the entry's block as the tape carries them.
std::vector<uint8_t> on_tape(const entry &e) {
    const size_t half = 1 + e.bytes.size() / 2; // the flag byte and half the data
    std::vector<uint8_t> b = block_bytes(e.bytes, e.damage == fault::flag_byte ? 0x00 : 0xFF,
                                         e.damage == fault::checksum_byte ? 0x80 : 0);
    if (e.damage == fault::data_byte)
        b[half] ^= 0x10;
    if (e.damage == fault::cut_short)
        b.resize(half);
    return b;
}

struct decompress_call {
    uint16_t hl, de;
};

struct drive_result {
    bool jumped = false;
    bool halted = false; // the CPU stopped at a HALT instead
    uint16_t hl = 0, sp = 0, pc = 0;
    bool iff1 = true;
    int border = -1; // the last value written to port 0xFE
    std::vector<uint8_t> ports_7ffd;
    std::vector<decompress_call> unpacks;
    std::vector<uint16_t> entry_jumps;      // every entry's jump instruction executed
    std::vector<uint16_t> read_dest;        // IX at every call of the reader
    std::vector<uint64_t> read_at, back_at; // T-states of every call and return
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

// Lays the table for `entries` (template order) behind the image, sets the operand, plays one
// turbo block per entry and runs from loader_start until the jump reaches `program` or the CPU
// halts.
drive_result drive(zxrig::Machine &m, const std::vector<entry> &entries,
                   uint64_t max = 120'000'000) {
    set_up(m, usr_sp);
    std::vector<uint8_t> table;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        size_t n = e->bytes.size();
        table.insert(table.end(), {0xC3, uint8_t(e->jump), uint8_t(e->jump >> 8),
                                   uint8_t(e->address >> 8), uint8_t(e->address), uint8_t(n >> 8),
                                   uint8_t(n), uint8_t(e->bank | (e->packed ? 0x80 : 0))});
    }
    m.load(load_table, table);
    uint16_t end = load_table + table.size();
    m.poke(table_end_operand, end & 0xFF);
    m.poke(table_end_operand + 1, end >> 8);
    std::vector<uint32_t> pulses;
    const uint64_t tape_start = m.tstates() + 5000;
    for (auto &e : entries) {
        std::vector<uint8_t> bytes = on_tape(e);
        auto p = zxrig::turbo_pulses(bytes);
        if (e.damage == fault::space) {
            // Held from the last edge of the flag byte and half the data on.
            size_t into = turbo_timing::pilot_count + 2 + 16 * (bytes.size() / 2);
            m.press_space_at(std::accumulate(pulses.begin(), pulses.end(), tape_start) +
                             std::accumulate(p.begin(), p.begin() + into, uint64_t{0}));
        }
        pulses.insert(pulses.end(), p.begin(), p.end());
    }
    m.set_tape(pulses, false, tape_start);
    m.set_reg(regSP, usr_sp - 2);
    m.poke(usr_sp - 2, usr_return & 0xFF);
    m.poke(usr_sp - 1, usr_return >> 8);
    m.set_reg(regPC, loader_start);

    drive_result r;
    m.on_instruction = [&](uint16_t pc) {
        if (pc == decompress)
            r.unpacks.push_back({m.reg(regHL), m.reg(regDE)});
        if (pc == read_block) {
            r.read_dest.push_back(m.reg(regIX));
            r.read_at.push_back(m.tstates());
        }
        if (pc == return_point)
            r.back_at.push_back(m.tstates());
        if (pc >= load_table && pc < end && (pc - load_table) % 8 == 0)
            r.entry_jumps.push_back(pc);
    };
    m.on_write = [&](uint16_t a, uint8_t v) { r.writes.push_back({a, v}); };
    const uint64_t until = m.tstates() + max;
    while (m.reg(regPC) != program && !z80ex_doing_halt(m.cpu()) && m.tstates() < until)
        m.step();
    r.jumped = m.reg(regPC) == program;
    r.halted = z80ex_doing_halt(m.cpu());
    r.hl = m.reg(regHL);
    r.sp = m.reg(regSP);
    r.pc = m.reg(regPC);
    r.iff1 = m.reg(regIFF1);
    for (auto &w : m.port_writes()) {
        if ((w.port & 0x8002) == 0)
            r.ports_7ffd.push_back(w.value);
        if ((w.port & 0xFF) == 0xFE)
            r.border = w.value;
    }
    m.on_instruction = nullptr;
    m.on_write = nullptr;
    return r;
}

// Bytes of the 16K bank n from offset.
std::vector<uint8_t> bank_bytes(zxrig::Machine &m, int n, uint16_t offset, size_t len) {
    const uint8_t *p = m.ram_bank(n) + offset;
    return {p, p + len};
}

} // namespace

TEST(Driver, ThreeEntries) {
    auto first = pattern(300, 21), third = pattern(500, 23);
    std::vector<uint8_t> screen(2000);
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = static_cast<uint8_t>(i / 100);
    // 2000 bytes in runs of 100: zeros, then 1, 2 ... 19, each a literal and a match.
    std::vector<token> tokens{match(99, 1)};
    for (int k = 1; k < 20; ++k) {
        tokens.push_back(lit(static_cast<uint8_t>(k)));
        tokens.push_back(match(99, 1));
    }
    built packed = build(all_widths(7), 0, tokens);
    ASSERT_EQ(packed.out, screen);

    zxrig::Machine m(zxrig::Model::Spectrum128);
    m.poke(bankm, 0x18);
    m.ram_bank(6)[program - 0xC000] = 0x18; // a program that waits: JR $
    m.ram_bank(6)[program - 0xC000 + 1] = 0xFE;
    std::vector<entry> entries{{next_entry, 24576, first, 3, false},
                               {next_entry, 28672, packed.stream, 0, true},
                               {program, 49152, third, 6, false}};
    // Keep the program out of the third block's way.
    ASSERT_LT(49152 + third.size(), program);
    drive_result r = drive(m, entries);
    ASSERT_TRUE(r.jumped);
    EXPECT_EQ(r.ports_7ffd, (std::vector<uint8_t>{0x1B, 0x18, 0x1E}));
    EXPECT_EQ(m.peek(bankm), 0x1E);
    EXPECT_EQ(r.read_dest, (std::vector<uint16_t>{24576, 34045, 49152}));
    // The driver's own steps between two blocks (the first entry hands straight back).
    ASSERT_EQ(r.back_at.size(), 3u);
    EXPECT_LT(r.read_at[1] - r.back_at[0], 400u);
    ASSERT_EQ(r.unpacks.size(), 1u);
    EXPECT_EQ(r.unpacks[0].hl, 34045);
    EXPECT_EQ(r.unpacks[0].de, 28672);
    EXPECT_EQ(r.hl, 34034);
    EXPECT_EQ(r.sp, usr_sp - 2);
    EXPECT_EQ(m.peek(r.sp) | m.peek(r.sp + 1) << 8, usr_return);
    EXPECT_FALSE(r.iff1);
    EXPECT_EQ(m.dump(24576, first.size()), first);
    EXPECT_EQ(m.dump(28672, screen.size()), screen);
    EXPECT_EQ(bank_bytes(m, 6, 0, third.size()), third);
    // The bottom entry's jump is intact; the stack used stays within 16 bytes.
    EXPECT_EQ(m.dump(34034, 3), (std::vector<uint8_t>{0xC3, program & 0xFF, program >> 8}));
    for (auto [a, v] : r.writes)
        if (a < usr_sp && a >= usr_sp - 32) {
            EXPECT_GE(a, usr_sp - 2 - 16) << "stack write at " << a;
        }
}

TEST(Driver, PlainBlocksKeepTheBytesAroundThem) {
    // A block whose last byte lies at 33621, just below the image: its checksum byte passes
    // over the image's first byte and is put back before anything runs there. Then a block in
    // bank 0, with BANKM's bits 3, 4, 6 and 7 kept.
    auto low = pattern(100, 31), high = pattern(64, 33);
    zxrig::Machine m(zxrig::Model::Spectrum128);
    m.poke(bankm, 0xC8); // bits 6 and 7 set, lock bit clear
    m.ram_bank(0)[program - 0xC000] = 0x18;
    m.ram_bank(0)[program - 0xC000 + 1] = 0xFE;
    m.poke(origin - 101, 0x77);
    m.ram_bank(0)[0x40 - 1] = 0x66;
    m.ram_bank(0)[0x40 + 64] = 0x55;
    drive_result r =
        drive(m, {{next_entry, origin - 100, low, 4, false}, {program, 0xC040, high, 0, false}});
    ASSERT_TRUE(r.jumped);
    EXPECT_EQ(r.ports_7ffd, (std::vector<uint8_t>{0xCC, 0xC8}));
    EXPECT_EQ(m.peek(bankm), 0xC8);
    EXPECT_EQ(m.dump(origin - 100, 100), low);
    EXPECT_EQ(m.peek(origin - 101), 0x77);
    auto img = image();
    // The table end the driver was given.
    img[table_end_operand - origin] = (load_table + 16) & 0xFF;
    img[table_end_operand + 1 - origin] = (load_table + 16) >> 8;
    img[saved_byte - origin] = 0x55; // the last byte saved
    EXPECT_EQ(m.dump(origin, image_size), img);
    int over_image = 0;
    for (auto [a, v] : r.writes)
        over_image += a == origin;
    EXPECT_EQ(over_image, 2) << "checksum byte, then the saved byte";
    EXPECT_EQ(bank_bytes(m, 0, 0x40, 64), high);
    EXPECT_EQ(m.ram_bank(0)[0x3F], 0x66);
    EXPECT_EQ(m.ram_bank(0)[0x40 + 64], 0x55);
}

// BANKM as the ROM left it when the loader starts: a Sinclair 128K ROM keeps it in step with the
// port (0x10, ROM 1 and bank 0), the free ROMs leave it as the RAM came up, 0x00 or 0xFF. The
// loader keeps its screen, ROM and top bits and never writes the lock bit, so every later block
// is still paged in and lands in its own bank.
struct bankm_case {
    const char *name;
    uint8_t bankm;
    std::vector<uint8_t> ports; // the values written to port 0x7FFD, in order
};

void PrintTo(const bankm_case &c, std::ostream *os) {
    *os << c.name;
}

class BankmAtStart : public testing::TestWithParam<bankm_case> {};

TEST_P(BankmAtStart, EveryBlockLandsInItsBank) {
    const bankm_case &c = GetParam();
    auto b1 = pattern(200, 51), b3 = pattern(300, 53), b6 = pattern(100, 56);
    zxrig::Machine m(zxrig::Model::Spectrum128);
    m.poke(bankm, c.bankm);
    m.ram_bank(6)[program - 0xC000] = 0x18; // JR $
    m.ram_bank(6)[program - 0xC000 + 1] = 0xFE;
    drive_result r = drive(m, {{next_entry, 49152, b1, 1, false},
                               {next_entry, 49152, b3, 3, false},
                               {program, 49152, b6, 6, false}});
    ASSERT_TRUE(r.jumped);
    EXPECT_EQ(r.ports_7ffd, c.ports);
    EXPECT_EQ(m.peek(bankm), c.ports.back());
    EXPECT_EQ(m.last_7ffd(), c.ports.back());
    EXPECT_EQ(bank_bytes(m, 1, 0, b1.size()), b1);
    EXPECT_EQ(bank_bytes(m, 3, 0, b3.size()), b3);
    EXPECT_EQ(bank_bytes(m, 6, 0, b6.size()), b6);
}

INSTANTIATE_TEST_SUITE_P(Roms, BankmAtStart,
                         testing::Values(bankm_case{"sinclair_0x10", 0x10, {0x11, 0x13, 0x16}},
                                         bankm_case{"ram_0x00", 0x00, {0x01, 0x03, 0x06}},
                                         bankm_case{"ram_0xFF", 0xFF, {0xD9, 0xDB, 0xDE}},
                                         bankm_case{"lock_bit_alone", 0x20, {0x01, 0x03, 0x06}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Driver, PackedBottomEntry) {
    built packed = build(all_widths(3), 0xAA, {lit(0x55), match(14, 2), lit(1), match(3, 1)});
    zxrig::Machine m(zxrig::Model::Spectrum128);
    m.ram_bank(0)[program - 0xC000] = 0x18;
    m.ram_bank(0)[program - 0xC000 + 1] = 0xFE;
    drive_result r = drive(m, {{program, 0x6000, packed.stream, 0, true}});
    ASSERT_TRUE(r.jumped);
    EXPECT_EQ(r.read_dest, std::vector<uint16_t>{34037});
    ASSERT_EQ(r.unpacks.size(), 1u);
    EXPECT_EQ(r.unpacks[0].hl, 34037);
    EXPECT_EQ(r.unpacks[0].de, 0x6000);
    EXPECT_EQ(m.dump(34037, packed.stream.size()), packed.stream);
    EXPECT_EQ(m.dump(0x6000, packed.out.size()), packed.out);
    EXPECT_EQ(m.dump(34034, 3), (std::vector<uint8_t>{0xC3, program & 0xFF, program >> 8}));
    EXPECT_EQ(r.hl, 34034);
}

struct bad_load {
    const char *name;
    zxrig::Model model;
    fault damage;
};

void PrintTo(const bad_load &b, std::ostream *os) {
    *os << b.name;
}

class BadBlock : public testing::TestWithParam<bad_load> {};

// The three entries of ThreeEntries, with the packed middle block damaged on the tape or broken
// off with SPACE: the loader stops for good at that block with a red border and the CPU halted
// with interrupts off. It neither unpacks the block nor executes its entry's jump, and leaves the
// paging as it set it for the block. Undamaged, the same blocks load and jump.
TEST_P(BadBlock, StopsWithARedBorder) {
    const bad_load &p = GetParam();
    auto first = pattern(300, 21), third = pattern(500, 23);
    std::vector<token> tokens{match(99, 1)};
    for (int k = 1; k < 20; ++k) {
        tokens.push_back(lit(static_cast<uint8_t>(k)));
        tokens.push_back(match(99, 1));
    }
    built packed = build(all_widths(7), 0, tokens);
    constexpr uint16_t unpack_to = 28672;
    constexpr uint8_t untouched = 0xE5;

    zxrig::Machine m(p.model);
    m.poke(bankm, 0x18);
    for (size_t i = 0; i < packed.out.size(); ++i)
        m.poke(static_cast<uint16_t>(unpack_to + i), untouched);
    m.ram_bank(6)[program - 0xC000] = 0x18; // JR $
    m.ram_bank(6)[program - 0xC000 + 1] = 0xFE;
    m.ram_bank(0)[program - 0xC000] = 0x18; // the 48K's RAM at 49152
    m.ram_bank(0)[program - 0xC000 + 1] = 0xFE;
    std::vector<entry> entries{{next_entry, 24576, first, 3, false},
                               {next_entry, unpack_to, packed.stream, 4, true, p.damage},
                               {program, 49152, third, 6, false}};
    // The middle block's packed data lands from its entry's byte 3 on (34045): below it lies that
    // entry's jump, behind it the memory above the table.
    const uint16_t packed_at = 34045;
    const uint16_t behind = static_cast<uint16_t>(packed_at + packed.stream.size());
    ASSERT_GT(behind, 34058);
    m.poke(behind, 0x5A);
    drive_result r = drive(m, entries);
    const uint8_t bank_3 = 0x1B, bank_4 = 0x1C, bank_6 = 0x1E;
    EXPECT_EQ(m.dump(24576, first.size()), first);
    if (p.damage == fault::none) {
        ASSERT_TRUE(r.jumped);
        EXPECT_EQ(r.unpacks.size(), 1u);
        EXPECT_EQ(m.dump(unpack_to, packed.out.size()), packed.out);
        EXPECT_EQ(r.ports_7ffd, (std::vector<uint8_t>{bank_3, bank_4, bank_6}));
        EXPECT_EQ(r.entry_jumps, (std::vector<uint16_t>{34050, 34042, 34034}));
        EXPECT_EQ(m.dump(49152, third.size()), third);
        EXPECT_EQ(m.peek(behind), 0x5A);
        return;
    }
    ASSERT_FALSE(r.jumped);
    ASSERT_TRUE(r.halted) << "PC=" << r.pc;
    EXPECT_EQ(r.pc, fail_halt);
    EXPECT_FALSE(r.iff1);
    EXPECT_EQ(r.border, 0x02);
    EXPECT_TRUE(r.unpacks.empty());
    EXPECT_EQ(m.dump(unpack_to, packed.out.size()),
              std::vector<uint8_t>(packed.out.size(), untouched));
    // Only the first entry's jump ran; the block's was never reached.
    EXPECT_EQ(r.entry_jumps, std::vector<uint16_t>{34050});
    EXPECT_EQ(r.ports_7ffd, (std::vector<uint8_t>{bank_3, bank_4}));
    EXPECT_EQ(m.peek(bankm), bank_4);
    if (p.model == zxrig::Model::Spectrum128) {
        EXPECT_EQ(m.last_7ffd(), bank_4);
    }
    // The entry's jump, just below the block, is intact.
    EXPECT_EQ(m.peek(packed_at - 1), next_entry >> 8);
    // It stays so: the frame interrupts do not wake it, nothing more is written.
    size_t writes = m.port_writes().size();
    for (int i = 0; i < 40000; ++i)
        m.step();
    EXPECT_TRUE(z80ex_doing_halt(m.cpu()));
    EXPECT_EQ(m.reg(regPC), fail_halt);
    EXPECT_EQ(m.port_writes().size(), writes);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadBlock,
    testing::Values(bad_load{"good_48k", zxrig::Model::Spectrum48, fault::none},
                    bad_load{"good_128k", zxrig::Model::Spectrum128, fault::none},
                    bad_load{"data_byte_48k", zxrig::Model::Spectrum48, fault::data_byte},
                    bad_load{"data_byte_128k", zxrig::Model::Spectrum128, fault::data_byte},
                    bad_load{"checksum_byte_48k", zxrig::Model::Spectrum48, fault::checksum_byte},
                    bad_load{"checksum_byte_128k", zxrig::Model::Spectrum128, fault::checksum_byte},
                    bad_load{"cut_short_48k", zxrig::Model::Spectrum48, fault::cut_short},
                    bad_load{"cut_short_128k", zxrig::Model::Spectrum128, fault::cut_short},
                    bad_load{"flag_byte_48k", zxrig::Model::Spectrum48, fault::flag_byte},
                    bad_load{"flag_byte_128k", zxrig::Model::Spectrum128, fault::flag_byte},
                    bad_load{"space_48k", zxrig::Model::Spectrum48, fault::space},
                    bad_load{"space_128k", zxrig::Model::Spectrum128, fault::space}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Driver, PlainLoadKeepsTheRegistersBasicNeeds) {
    // A program reached after plain blocks finds H'L' and IY as the USR caller left them, so
    // it may still return to BASIC.
    auto a = pattern(120, 45);
    zxrig::Machine m(zxrig::Model::Spectrum128);
    m.ram_bank(0)[program - 0xC000] = 0x18;
    m.ram_bank(0)[program - 0xC000 + 1] = 0xFE;
    m.set_reg(regHL_, 0x2758);
    m.set_reg(regIY, 0x5C3A);
    drive_result r = drive(m, {{program, 0x7000, a, 0, false}});
    ASSERT_TRUE(r.jumped);
    EXPECT_EQ(m.dump(0x7000, 120), a);
    EXPECT_EQ(m.reg(regHL_), 0x2758);
    EXPECT_EQ(m.reg(regIY), 0x5C3A);
}

TEST(Driver, ImageLayout) {
    // The bytes the tape builder and the BASIC line rely on.
    auto img = image();
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + 170, img.begin() + 174),
              (std::vector<uint8_t>{0xF3, 0x21, 0xF2, 0x84})); // DI, LD HL,34034
    EXPECT_EQ(img[406], 0x3E);                                 // restore_byte: LD A,n
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + 408, img.end()),
              (std::vector<uint8_t>{0xDD, 0x77, 0xFF, 0xC9})); // LD (IX-1),A; RET
    EXPECT_EQ(symbol("dr_loaded"), return_point);
    // The stop after a bad block: LD A,2; OUT (0xFE),A; HALT.
    const auto stop = img.begin() + (loader_layout::rb_fail - origin);
    EXPECT_EQ(std::vector<uint8_t>(stop, stop + 5),
              (std::vector<uint8_t>{0x3E, 0x02, 0xD3, 0xFE, 0x76}));
}
