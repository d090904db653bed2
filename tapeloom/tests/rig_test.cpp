// End to end: a tape that tapeloom builds is played into an emulated 128K
// Spectrum running the loader from its code block, and every block must land
// where the template says.
#include "loader_image.h"
#include "test_support.h"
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
    m.load(33622, code);
    m.poke(bankm, 0x10); // ROM 1 paged, bank 0, as BASIC leaves it
    // The USR call's return address on a stack below 24576.
    const uint16_t sp = 24000;
    m.poke(sp, 0x2D);
    m.poke(sp + 1, 0x2D);
    m.set_reg(regSP, sp);
    m.set_reg(regPC, 33792);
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
