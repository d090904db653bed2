#include "zxrig.h"

#include <gtest/gtest.h>

using namespace zxrig;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs `code` placed at 0x8000 for one instruction and returns its T-states.
int cost(const Bytes &code, uint16_t bc = 0, uint8_t flags = 0) {
    Machine m;
    m.load(0x8000, code);
    m.set_reg(regPC, 0x8000);
    m.set_reg(regSP, 0xF000);
    m.set_reg(regBC, bc);
    m.set_reg(regAF, flags);
    m.set_reg(regHL, 0x9000);
    m.set_reg(regDE, 0xA000);
    uint64_t before = m.tstates();
    int t = m.step();
    EXPECT_EQ(m.tstates() - before, static_cast<uint64_t>(t));
    return t;
}

} // namespace

TEST(Machine, InstructionCostsMatchTheZ80Manual) {
    struct Case {
        const char *what;
        Bytes code;
        uint16_t bc;
        uint8_t f;
        int t;
    } cases[] = {
        {"NOP", {0x00}, 0, 0, 4},
        {"LD A,n", {0x3E, 0x7F}, 0, 0, 7},
        {"IN A,(n)", {0xDB, 0xFE}, 0, 0, 11},
        {"IN A,(C)", {0xED, 0x78}, 0x7FFE, 0, 12},
        {"OUT (n),A", {0xD3, 0xFE}, 0, 0, 11},
        {"OUT (C),A", {0xED, 0x79}, 0x7FFD, 0, 12},
        {"JR Z taken", {0x28, 0xFE}, 0, 0x40, 12},
        {"JR Z not taken", {0x28, 0xFE}, 0, 0, 7},
        {"RET Z not taken", {0xC8}, 0, 0, 5},
        {"RET Z taken", {0xC8}, 0, 0x40, 11},
        {"DJNZ taken", {0x10, 0xFE}, 0x0200, 0, 13},
        {"DJNZ not taken", {0x10, 0xFE}, 0x0100, 0, 8},
        {"CALL nn", {0xCD, 0x00, 0x90}, 0, 0, 17},
        {"LD IX,nn", {0xDD, 0x21, 0x00, 0x90}, 0, 0, 14},
        {"LD (IX+d),A", {0xDD, 0x77, 0xFF}, 0, 0, 19},
        {"LD A,R", {0xED, 0x5F}, 0, 0, 9},
        {"LDIR repeating", {0xED, 0xB0}, 2, 0, 21},
        {"LDIR last", {0xED, 0xB0}, 1, 0, 16},
        {"RLC (IX+d)", {0xDD, 0xCB, 0x01, 0x06}, 0, 0, 23},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cost(c.code, c.bc, c.f), c.t) << c.what;
}

// The EAR bit is sampled at the I/O cycle's T3: T-state 10 of IN A,(n), 11 of IN r,(C), 12 of INI.
TEST(Machine, EarIsSampledAtTheIoReadCycle) {
    struct Case {
        const char *what;
        Bytes code;
        uint64_t instant;
    } cases[] = {
        {"IN A,(n)", {0xDB, 0xFE}, 10},
        {"IN A,(C)", {0xED, 0x78}, 11},
        {"INI", {0xED, 0xA2}, 12},
    };
    for (const Case &c : cases)
        for (uint64_t edge = c.instant - 2; edge <= c.instant + 2; ++edge) {
            Machine m;
            m.load(0x8000, {0x00}); // a NOP first: the edge time is absolute, not per step
            m.load(0x8001, c.code);
            m.set_reg(regPC, 0x8000);
            m.set_reg(regBC, 0x00FE);
            m.set_reg(regHL, 0x9000);
            m.set_reg(regAF, 0x7F00);
            m.set_tape({static_cast<uint32_t>(edge + 4)}, false, 0);
            m.step();
            m.step();
            uint8_t v =
                c.code[1] == 0xA2 ? m.peek(0x9000) : static_cast<uint8_t>(m.reg(regAF) >> 8);
            EXPECT_EQ((v & 0x40) != 0, edge <= c.instant) << c.what << " edge at " << edge;
            EXPECT_EQ(m.last_port_read(), 4 + c.instant) << c.what;
            EXPECT_EQ(v & 0xBF, 0xBF) << c.what; // bits 5 and 7 set, no key down
        }
}

// The edge-search pass of a tape reader, 59 T-states a pass: INC B; RET Z; LD A,0x7F; IN A,(0xFE);
// RRA; RET NC; XOR C; AND 0x20; JR Z,loop. B counts the passes up to the one that sees the edge.
TEST(Machine, SamplingLoopCountsPassesOf59TStates) {
    const Bytes pass = {0x04, 0xC8, 0x3E, 0x7F, 0xDB, 0xFE, 0x1F,
                        0xD0, 0xA9, 0xE6, 0x20, 0x28, 0xF3, 0xC9};
    for (uint32_t edge = 1; edge < 400; ++edge) {
        Machine m;
        m.load(0x8000, pass);
        m.set_reg(regSP, 0xF000);
        m.set_reg(regBC, 0x0000);
        m.set_tape({edge}, false, 0);
        ASSERT_TRUE(m.call(0x8000, 100000));
        // IN samples at T-state 16 + 10 of each pass.
        uint32_t passes = edge <= 26 ? 1 : (edge - 26 + 58) / 59 + 1;
        EXPECT_EQ(m.reg(regBC) >> 8, passes) << "edge at " << edge;
        // The pass that sees the edge falls through JR Z: 4+5+7+11+4+5+4+7+7 = 54, then RET.
        EXPECT_EQ(m.tstates(), 59u * (passes - 1) + 54 + 10) << "edge at " << edge;
    }
}

TEST(Machine, KeyboardRowsAndSpace) {
    Machine m;
    auto read = [&](uint16_t port) {
        m.load(0x8000, {0xED, 0x78}); // IN A,(C)
        m.set_reg(regPC, 0x8000);
        m.set_reg(regBC, port);
        m.step();
        return static_cast<uint8_t>(m.reg(regAF) >> 8);
    };
    EXPECT_EQ(read(0x7FFE), 0xBF);
    m.set_key(7, 0, true);
    EXPECT_EQ(read(0x7FFE), 0xBE);
    EXPECT_EQ(read(0xFEFE), 0xBF); // another half row
    EXPECT_EQ(read(0x00FE), 0xBE); // all rows at once
    m.set_key(0, 3, true);
    EXPECT_EQ(read(0x00FE), 0xB6);
    EXPECT_EQ(read(0xFEFE), 0xB7);
    EXPECT_EQ(read(0x7FFF), 0xFF); // odd ports are not the ULA
    m.set_key(7, 0, false);
    m.set_key(0, 3, false);

    // SPACE from a given T-state on, seen at the I/O cycle of the read.
    uint64_t t = m.tstates();
    m.press_space_at(t + 12);
    EXPECT_EQ(read(0x7FFE) & 1, 1); // sampled at t + 11
    EXPECT_EQ(read(0x7FFE) & 1, 0);
    m.set_key(7, 0, false);
    EXPECT_EQ(read(0x7FFE) & 1, 1);
}

TEST(Machine, PortWritesAreLoggedAtTheIoWriteCycle) {
    Machine m;
    // LD A,0x0F; OUT (0xFE),A; LD BC,0x7FFD; LD A,0x13; OUT (C),A; RET
    m.load(0x8000, {0x3E, 0x0F, 0xD3, 0xFE, 0x01, 0xFD, 0x7F, 0x3E, 0x13, 0xED, 0x79, 0xC9});
    m.set_reg(regSP, 0xF000);
    ASSERT_TRUE(m.call(0x8000, 1000));
    ASSERT_EQ(m.port_writes().size(), 2u);
    EXPECT_EQ(m.port_writes()[0].tstate, 7u + 10);
    EXPECT_EQ(m.port_writes()[0].port, 0x0FFE);
    EXPECT_EQ(m.port_writes()[0].value, 0x0F);
    EXPECT_EQ(m.port_writes()[1].tstate, 7u + 11 + 10 + 7 + 11);
    EXPECT_EQ(m.port_writes()[1].port, 0x7FFD);
    EXPECT_EQ(m.last_7ffd(), 0x13);
    EXPECT_EQ(m.peek(0xC000), m.ram_bank(0)[0]); // Plain64K does not page
    m.clear_port_writes();
    EXPECT_TRUE(m.port_writes().empty());
}

TEST(Machine, CallAndRunUntilPc) {
    Machine m;
    m.set_reg(regSP, 0xF000);
    m.set_call_sentinel(0x7000);
    // LD A,5; CALL 0x8010; RET ... 0x8010: INC A; RET
    m.load(0x8000, {0x3E, 0x05, 0xCD, 0x10, 0x80, 0xC9});
    m.load(0x8010, {0x3C, 0xC9});
    ASSERT_TRUE(m.call(0x8000, 1000));
    EXPECT_EQ(m.reg(regAF) >> 8, 6);
    EXPECT_EQ(m.reg(regSP), 0xF000);
    EXPECT_EQ(m.reg(regPC), 0x7000);
    EXPECT_EQ(m.tstates(), 7u + 17 + 4 + 10 + 10);

    m.load(0x8020, {0x18, 0xFE}); // JR $
    uint64_t t = m.tstates();
    EXPECT_FALSE(m.call(0x8020, 1000));
    EXPECT_GE(m.tstates() - t, 1000u);
    EXPECT_LT(m.tstates() - t, 1012u);

    m.set_reg(regPC, 0x8000);
    EXPECT_TRUE(m.run_until_pc(0x8010, 100));
    EXPECT_EQ(m.reg(regPC), 0x8010);
    EXPECT_TRUE(m.run_until_pc(0x8010, 100)); // already there
    EXPECT_FALSE(m.run_until_pc(0x1234, 100));
}

TEST(Machine, MemoryWrapsAndHooksSeeEveryWrite) {
    Machine m;
    m.load(0xFFFF, {1, 2, 3});
    EXPECT_EQ(m.dump(0xFFFF, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(m.ram_bank(0)[0x3FFF], 1);
    EXPECT_EQ(m.ram_bank(3)[0], 2);
    EXPECT_EQ(m.ram_bank(5)[0], 0);
    m.ram_bank(2)[5] = 9;
    EXPECT_EQ(m.peek(0x8005), 9);

    std::vector<std::pair<uint16_t, uint8_t>> writes;
    std::vector<uint16_t> pcs;
    m.on_write = [&](uint16_t a, uint8_t v) { writes.push_back({a, v}); };
    m.on_instruction = [&](uint16_t pc) { pcs.push_back(pc); };
    // LD HL,0x9000; LD (HL),0x55; PUSH HL; RET(pops the pushed address -> 0x9000: HALT)
    m.load(0x8000, {0x21, 0x00, 0x90, 0x36, 0x55, 0xE5, 0xC9});
    m.set_reg(regSP, 0xF000);
    m.set_reg(regPC, 0x8000);
    for (int i = 0; i < 4; ++i)
        m.step();
    EXPECT_EQ(pcs, (std::vector<uint16_t>{0x8000, 0x8003, 0x8005, 0x8006}));
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (std::pair<uint16_t, uint8_t>{0x9000, 0x55}));
    EXPECT_EQ(writes[1], (std::pair<uint16_t, uint8_t>{0xEFFF, 0x90}));
    EXPECT_EQ(writes[2], (std::pair<uint16_t, uint8_t>{0xEFFE, 0x00}));
    EXPECT_EQ(m.reg(regPC), 0x9000);
}
