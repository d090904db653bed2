#include "zxrig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace zxrig;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs one instruction (its bytes at 0x8000, uncontended) on a 48K with contention on, from the
// top border where the ULA holds nothing up, with registers and flags that steer the branches.
// Returns the listed cycles' disagreements with the core (0 or 1) and the T-states.
struct Outcome {
    uint64_t mismatches;
    int tstates;
};
Outcome run_once(const Bytes &code, uint16_t bc, uint8_t f, uint8_t a) {
    Machine m(Model::Spectrum48);
    m.set_contention(true);
    m.load(0x8000, code);
    m.load(0x9000, {0x11}); // (HL)
    m.set_reg(regPC, 0x8000);
    m.set_reg(regSP, 0xF000);
    m.set_reg(regBC, bc);
    m.set_reg(regDE, 0xA000);
    m.set_reg(regHL, 0x9000);
    m.set_reg(regIX, 0xB000);
    m.set_reg(regIY, 0xB800);
    m.set_reg(regAF, static_cast<uint16_t>(a << 8 | f));
    m.set_reg(regI, 0x3F);
    m.set_reg(regIFF1, 0);
    m.set_reg(regIFF2, 0);
    // Past the interrupt, far from the display.
    m.load(0x7F00, {0x00});
    while (m.tstates() < 100) {
        m.set_reg(regPC, 0x7F00);
        m.step();
    }
    m.set_reg(regPC, 0x8000);
    int t = m.step();
    return {m.timing_mismatches(), t};
}

} // namespace

TEST(Cycles, EveryOpcodeIsListedAsLongAsTheCoreRunsIt) {
    std::vector<Bytes> codes;
    for (int op = 0; op < 256; ++op) {
        codes.push_back({static_cast<uint8_t>(op), 0x05, 0x90, 0x00});
        codes.push_back({0xCB, static_cast<uint8_t>(op), 0x00, 0x00});
        codes.push_back({0xED, static_cast<uint8_t>(op), 0x05, 0x90});
        codes.push_back({0xDD, static_cast<uint8_t>(op), 0x05, 0x90});
        codes.push_back({0xFD, static_cast<uint8_t>(op), 0xFB, 0x90});
        codes.push_back({0xDD, 0xCB, 0x05, static_cast<uint8_t>(op)});
        codes.push_back({0xFD, 0xCB, 0xFB, static_cast<uint8_t>(op)});
    }
    int failed = 0;
    for (const Bytes &code : codes)
        for (uint16_t bc : {0x0101, 0x0202, 0x0001})
            for (uint8_t f : {0x00, 0xFF})
                for (uint8_t a : {0x11, 0x22}) {
                    Outcome o = run_once(code, bc, f, a);
                    if (o.mismatches && failed++ < 40)
                        ADD_FAILURE()
                            << std::hex << int(code[0]) << " " << int(code[1]) << " "
                            << int(code[2]) << " " << int(code[3]) << " bc " << bc << " f "
                            << int(f) << " a " << int(a) << std::dec << ": " << o.tstates;
                }
    EXPECT_EQ(failed, 0);
}
