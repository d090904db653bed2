// End to end: a tape that tapeloom builds is played into an emulated 128K
// Spectrum running the loader from its code block, and every block must land
// where the template says.
#include "data_kinds.h"
#include "loader_image.h"
#include "loader_layout.h"
#include "rig_pause.h"
#include "rig_unpack.h"
#include "test_support.h"
#include "turbo_timing.h"
#include "unpack_time.h"
#include "zxrig.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr uint16_t bankm = 23388;
constexpr uint16_t program = 40000;

Bytes compressible(size_t n, unsigned seed) {
    Bytes r = random_bytes(64, seed), out;
    while (out.size() < n)
        out.insert(out.end(), r.begin(), r.begin() + static_cast<long>(1 + out.size() % 61));
    out.resize(n);
    return out;
}

TEST(EndToEnd, EveryBlockLandsInItsBank) {
    Scratch s;
    std::filesystem::create_symlink(EXOOPT_PATH, s.bin() + "/exoopt");
    Bytes screen = compressible(6912, 40), low = random_bytes(300, 41),
          bank1 = random_bytes(400, 42), bank3 = compressible(3000, 43),
          bank6 = random_bytes(500, 44);
    Bytes prog = {0x3E, 0x42,       // ld a,0x42
                  0x32, 0x50, 0x9C, // ld (40016),a
                  0x18, 0xFE};      // jr $
    s.write("screen.scr", screen);
    s.write("low.bin", low);
    s.write("bank1.bin", bank1);
    s.write("bank3.bin", bank3);
    s.write("bank6.bin", bank6);
    s.write("prog.bin", prog);
    Outcome r = build_tape(s,
                           "6\n"
                           "screen.scr 16384 0 1\n"
                           "low.bin 24576 3 0\n"
                           "bank1.bin 49152 1 0\n"
                           "bank3.bin 49152 3 1\n"
                           "bank6.bin 49152 6 0\n"
                           "prog.bin 40000 6 0 40000\n",
                           {{"PACKER", LOOMPACK_PATH}});
    ASSERT_EQ(r.status, 0) << r.out;
    Bytes tzx = s.read("out.tzx");
    auto blocks = read_tape(tzx);
    ASSERT_EQ(blocks.size(), 10u);
    Bytes code = blocks[3].contents();

    zxrig::Machine m(zxrig::Model::Spectrum128);
    m.load(loader_layout::origin, code);
    m.poke(bankm, 0x10); // ROM 1 paged, bank 0, as BASIC leaves it
    // The USR call's return address on a stack below 24576.
    const uint16_t sp = 24000;
    m.poke(sp, 0x2D);
    m.poke(sp + 1, 0x2D);
    m.set_reg(regSP, sp);
    m.set_reg(regPC, loader_layout::loader_start);
    m.set_tape(zxrig::tape_from_tzx(tzx, 4, 9));
    ASSERT_TRUE(m.run_until_pc(program, 300'000'000ull)) << "the final jump was not reached";
    EXPECT_EQ(m.reg(regHL), 34034);
    EXPECT_EQ(m.reg(regSP), sp);
    ASSERT_TRUE(m.run_until_pc(program + 5, 1000));

    EXPECT_EQ(m.dump(16384, screen.size()), screen);
    EXPECT_EQ(m.dump(24576, low.size()), low);
    EXPECT_EQ(Bytes(m.ram_bank(1), m.ram_bank(1) + bank1.size()), bank1);
    EXPECT_EQ(Bytes(m.ram_bank(3), m.ram_bank(3) + bank3.size()), bank3);
    EXPECT_EQ(Bytes(m.ram_bank(6), m.ram_bank(6) + bank6.size()), bank6);
    EXPECT_EQ(m.dump(program, prog.size()), prog);
    EXPECT_EQ(m.peek(program + 16), 0x42);
    // The byte behind each block is put back (the checksum never stays).
    EXPECT_EQ(m.peek(24576 + low.size()), 0);
    EXPECT_EQ(m.ram_bank(1)[bank1.size()], 0);
    EXPECT_EQ(m.ram_bank(6)[bank6.size()], 0);
    // Banks paged in template order, BANKM kept in step.
    std::vector<uint8_t> paged;
    for (const zxrig::PortWrite &w : m.port_writes())
        if ((w.port & 0x8002) == 0)
            paged.push_back(w.value);
    EXPECT_EQ(paged, (std::vector<uint8_t>{0x10, 0x13, 0x11, 0x13, 0x16, 0x16}));
    EXPECT_EQ(m.peek(bankm), 0x16);
    EXPECT_EQ(m.last_7ffd(), 0x16);
}

} // namespace

namespace {

// A 128K tape of a plain program, 16 KiB of code packed into bank 1 and 16 KiB of text packed
// into bank 3, the last entry, which starts the program.
struct slow_tape {
    Scratch s;
    Outcome built;
    Bytes code = sample::z80_code(16384, 8), text = sample::text(16384);
    Bytes prog = {0x3E, 0x42,       // ld a,0x42
                  0x32, 0x40, 0x75, // ld (30016),a
                  0x18, 0xFE};      // jr $
    slow_tape() {
        std::filesystem::create_symlink(EXOOPT_PATH, s.bin() + "/exoopt");
        s.write("prog.bin", prog);
        s.write("slow.bin", code);
        s.write("text.txt", text);
        built = build_tape(s,
                           "3\n"
                           "prog.bin 30000 0 0\n"
                           "slow.bin 49152 1 1\n"
                           "text.txt 49152 3 1 30000\n",
                           {{"PACKER", LOOMPACK_PATH}});
    }
};

struct played {
    bool started = false;     // the program was reached
    uint64_t code_unpack = 0; // T-states of decompress for the code block
    Bytes bank1, bank3;
};

// Plays the turbo blocks of `tzx` into the loader on a 128K Spectrum with contention, the pilot
// tones and pauses lasting 4/5 of their length, as on a tape running 25% fast. The data keeps its
// speed: 25% short, its bits are misread while the display is drawn.
played play_fast(const Bytes &tzx) {
    zxrig::Machine m(zxrig::Model::Spectrum128);
    m.set_contention(true);
    auto blocks = read_tape(tzx);
    m.load(loader_layout::origin, blocks[3].contents());
    m.poke(bankm, 0x10);
    const uint16_t sp = 24574; // the USR return address on top, below BASIC's 24576
    m.poke(sp, 0x2D);
    m.poke(sp + 1, 0x2D);
    m.set_reg(regSP, sp);
    m.set_reg(regPC, loader_layout::loader_start);
    zxrig::Tape tape = zxrig::tape_from_tzx(tzx, 4, static_cast<int>(blocks.size()) - 1);
    for (uint32_t &p : tape.pulses)
        if (p == turbo_timing::pilot_pulse || p >= turbo_timing::tstates_per_ms)
            p = p / 5 * 4 + p % 5 * 4 / 5;
    m.set_tape(tape);
    const uint64_t limit = m.tape_end() + 2 * 3'500'000ull;
    played r;
    // The code block is the first one decompress unpacks; its call returns behind the driver's
    // POP HL, POP DE, POP AF, CALL C.
    const uint16_t after_decompress = loader_layout::read_return + 6;
    if (m.run_until_pc(loader_layout::decompress, limit)) {
        uint64_t t0 = m.tstates();
        if (m.run_until_pc(after_decompress, limit))
            r.code_unpack = m.tstates() - t0;
    }
    r.started = m.run_until_pc(30000, limit - std::min(limit, m.tstates()));
    r.bank1.assign(m.ram_bank(1), m.ram_bank(1) + 16384);
    r.bank3.assign(m.ram_bank(3), m.ram_bank(3) + 16384);
    return r;
}

TEST(EndToEnd, SlowPackedBlockGetsThePauseItNeeds) {
    slow_tape t;
    ASSERT_EQ(t.built.status, 0) << t.built.out;
    Bytes tzx = t.s.read("out.tzx");
    auto blocks = read_tape(tzx);
    ASSERT_EQ(blocks.size(), 7u);
    // Only the code block's pause grows: the plain block's is standard, and so is the last
    // block's, slow or not, since nothing follows it.
    const unsigned pause = blocks[5].pause;
    EXPECT_EQ(blocks[4].pause, 1000u);
    EXPECT_GT(pause, 1000u);
    EXPECT_EQ(blocks[6].pause, 1000u);
    const std::string line = " s: the pause after its block is " + std::to_string(pause) + " ms\n";
    size_t at = t.built.out.find("slow.bin unpacks in up to ");
    ASSERT_NE(at, std::string::npos) << t.built.out;
    EXPECT_EQ(t.built.out.find("unpacks in up to", at + 26), std::string::npos) << t.built.out;
    double seconds = std::stod(t.built.out.substr(at + 26));
    EXPECT_EQ(t.built.out.substr(t.built.out.find(' ', at + 26), line.size()), line);

    // It loads with the gaps 25% short, every byte in its bank.
    played fast = play_fast(tzx);
    ASSERT_TRUE(fast.started);
    EXPECT_EQ(fast.bank1, t.code);
    EXPECT_EQ(fast.bank3, t.text);
    // The worst case the line gives lies above what the contended machine took, and not beyond
    // twice that.
    double took = static_cast<double>(fast.code_unpack) / 3.5e6;
    EXPECT_GT(seconds, took);
    EXPECT_LT(seconds, 2 * took);

    // With the standard pause behind the code block, the reader misses the text block.
    size_t head = 10;
    for (int i = 0; i < 5; i++)
        head += tzx[head] == 0x10
                    ? 5 + (tzx[head + 3] | tzx[head + 4] << 8)
                    : 19 + (tzx[head + 16] | tzx[head + 17] << 8 | tzx[head + 18] << 16);
    ASSERT_EQ(tzx[head], 0x11);
    ASSERT_EQ(tzx[head + 14] | tzx[head + 15] << 8, static_cast<int>(pause));
    tzx[head + 14] = 1000 & 0xFF;
    tzx[head + 15] = 1000 >> 8;
    played standard = play_fast(tzx);
    EXPECT_FALSE(standard.started);
    EXPECT_NE(standard.bank3, t.text);
}

} // namespace

namespace {

// The pause behind the code block, which unpacks into bank 1 (contended on the 128K, its stack
// too, on both machines), to the ms: the longest the loader can take from the block's last edge
// to the reader's call for the next block, on the machine that needs the longer pause, with the
// decompress counted on the rig: its uncontended T-states and 6 for every cycle the ULA could
// hold up (the rig's own list of each instruction's bus cycles). Around it, the reader's return
// and the driver's steps at their worst.
TEST(EndToEnd, PackedBlockInContendedMemoryGetsItsExactPause) {
    slow_tape t;
    ASSERT_EQ(t.built.status, 0) << t.built.out;
    auto blocks = read_tape(t.s.read("out.tzx"));
    ASSERT_EQ(blocks.size(), 7u);
    const Bytes stream = blocks[5].contents();
    uint32_t pause = 0;
    for (loompack::machine model :
         {loompack::machine::spectrum48, loompack::machine::spectrum128}) {
        const loompack::unpack_place place =
            middle_entry_in_bank1(model, loader_layout::load_table);
        testsupport::rig_run r =
            counted_unpack(testsupport::decompressor_of(loompack::stream_format::table), place,
                           stream, t.code.size());
        ASSERT_TRUE(r.returned);
        ASSERT_EQ(r.out, t.code);
        ASSERT_EQ(r.mismatches, 0u);
        // The reader's return waits at most on its port reads and, the stack being contended,
        // on its calls and returns; the byte behind the block lies above 32767, uncontended.
        const uint64_t reader =
            turbo_timing::reader_return +
            loompack::max_contention_delay * (turbo_timing::reader_return_port_cycles +
                                              turbo_timing::reader_return_stack_cycles);
        const uint64_t busy = reader + r.tstates + loompack::max_contention_delay * r.waitable +
                              loompack::worst_driver_steps(place);
        // The 128K's T-states at its own clock.
        pause = std::max(pause, turbo_timing::pause_for(busy, clock_of(model)));
    }
    EXPECT_EQ(blocks[5].pause, pause);
    EXPECT_GT(blocks[5].pause, 1000u);
}

} // namespace
