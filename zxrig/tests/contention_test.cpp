#include "symbols.h"
#include "zxrig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

using namespace zxrig;
using Bytes = std::vector<uint8_t>;

namespace {

// Pages RAM bank `bank` in at 0xC000 on the 128K (OUT (C),A to 0x7FFD at 0xA000).
void page(Machine &m, int bank) {
    m.load(0xA000, {0xED, 0x79, 0xC9});
    m.set_reg(regSP, 0xBF00);
    m.set_reg(regBC, 0x7FFD);
    m.set_reg(regAF, static_cast<uint16_t>(bank << 8));
    ASSERT_TRUE(m.call(0xA000, 1000));
}

// Brings the machine to T-state t0 with PC = pc, running from 0x8400 on in memory that is not
// contended: LDIR copies 0xBF00 onto itself n times (10 + 10 + 10 + 21 x (n - 1) + 16 T-states),
// then LD A,n (7) and NOPs (4) make up the rest, and JP pc (10). A, BC, DE and HL are changed.
void position(Machine &m, uint64_t t0, uint16_t pc) {
    const uint64_t span = t0 - m.tstates() - 10;
    uint64_t copies = span > 100 ? (span - 46) / 21 : 0;
    uint64_t rest = copies ? span - (21 * copies + 25) : span;
    Bytes slide;
    if (copies)
        slide = {0x21,
                 0x00,
                 0xBF,
                 0x11,
                 0x00,
                 0xBF,
                 0x01,
                 static_cast<uint8_t>(copies),
                 static_cast<uint8_t>(copies >> 8),
                 0xED,
                 0xB0};
    const unsigned lds = static_cast<unsigned>((rest * 3) % 4);
    for (unsigned k = 0; k < lds; ++k)
        slide.insert(slide.end(), {0x3E, 0x00});
    slide.insert(slide.end(), (rest - 7 * lds) / 4, 0x00);
    slide.insert(slide.end(), {0xC3, static_cast<uint8_t>(pc), static_cast<uint8_t>(pc >> 8)});
    ASSERT_LT(slide.size(), 0x100u);
    m.load(0x8400, slide);
    m.set_reg(regPC, 0x8400);
    ASSERT_TRUE(m.run_until_pc(pc, span + 20));
    ASSERT_EQ(m.tstates(), t0);
}

// Runs one instruction (its bytes at 0x8000) on a 48K while the display is drawn, with no
// contended address (the ULA's even ports are), with registers and flags that steer the branches.
// Returns the listed cycles' disagreements with the core (0 or 1) and the T-states.
struct Outcome {
    uint64_t mismatches;
    int tstates;
};
Outcome run_once(const Bytes &code, uint16_t bc, uint8_t f, uint8_t a, bool contended = true) {
    Machine m(Model::Spectrum48);
    m.set_contention(contended);
    m.load(0x8000, code);
    m.load(0x9000, {0x11});                       // (HL)
    position(m, contended ? 14335 : 100, 0x8000); // in the display: timed cycle by cycle
    m.set_reg(regSP, 0xF000);
    m.set_reg(regBC, bc);
    m.set_reg(regDE, 0xA000);
    m.set_reg(regHL, 0x9000);
    m.set_reg(regIX, 0xB000);
    m.set_reg(regIY, 0xB800);
    m.set_reg(regAF, static_cast<uint16_t>(a << 8 | f));
    m.set_reg(regI, 0x3F);
    int t = m.step();
    return {m.timing_mismatches(), t};
}

bool is_prefix(uint8_t b) {
    return b == 0xDD || b == 0xFD || b == 0xED || b == 0xCB;
}

} // namespace

// One instruction started at a chosen T-state with contention on. The expected T-states are the
// published bus-cycle patterns (pc:4, hl:3, ir:1 x 2, ...) laid over the ULA's delays 6, 5, 4, 3,
// 2, 1, 0, 0 from T-state 14335 (48K) or 14361 (128K), worked out by hand; c = contended.
TEST(Contention, InstructionTimingsAtChosenFramePositions) {
    struct Case {
        const char *what;
        Model model;
        int bank; // paged at 0xC000 on the 128K
        uint16_t at;
        Bytes code;
        uint16_t hl, de, bc, sp, ix;
        uint8_t i, a, f;
        uint64_t start;
        int want;
    };
    const Model k48 = Model::Spectrum48, k128 = Model::Spectrum128;
    const Case cases[] = {
        // pc:4 in the first contended T-state and around it; the border, the next line, below.
        {"NOP at 14335", k48, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14335, 6 + 4},
        {"NOP at 14336", k48, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14336, 5 + 4},
        {"NOP at 14341", k48, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14341, 4},
        {"NOP at 14342", k48, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14342, 4},
        {"NOP at 14334", k48, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14334, 4},
        {"NOP right border", k48, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14335 + 128, 4},
        {"NOP next line", k48, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14335 + 224, 10},
        {"NOP below the display",
         k48,
         0,
         0x6000,
         {0x00},
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         14335 + 192 * 224,
         4},
        {"NOP uncontended", k48, 0, 0x8000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14335, 4},
        {"HALT", k48, 0, 0x6000, {0x76}, 0, 0, 0, 0, 0, 0, 0, 0, 14335, 10},
        // pc:4, hl:3; pc:4, pc+1:3, pc+2:3, nn:3
        {"LD A,(HL) c", k48, 0, 0x8000, {0x7E}, 0x4000, 0, 0, 0, 0, 0, 0, 0, 14335, 4 + 2 + 3},
        {"LD A,(HL) c c", k48, 0, 0x6000, {0x7E}, 0x5000, 0, 0, 0, 0, 0, 0, 0, 14335, 17},
        {"LD (HL),A c", k48, 0, 0x8000, {0x77}, 0x7000, 0, 0, 0, 0, 0, 0, 0, 14336, 4 + 1 + 3},
        {"LD A,(nn) c c", k48, 0, 0x6000, {0x3A, 0x00, 0x50}, 0, 0, 0, 0, 0, 0, 0, 0, 14335, 33},
        // pc:4, hl:3, hl:1, hl:3: 4, wait 2, 3, wait 5, 1, 3
        {"INC (HL) c", k48, 0, 0x8000, {0x34}, 0x4000, 0, 0, 0, 0, 0, 0, 0, 14335, 18},
        // pc:4, ir:1 x 2: the I register makes IR contended
        {"INC BC, I 0x40", k48, 0, 0x8000, {0x03}, 0, 0, 0, 0, 0, 0x40, 0, 0, 14335, 4 + 2 + 2},
        {"INC BC c, I 0x40", k48, 0, 0x6000, {0x03}, 0, 0, 0, 0, 0, 0x40, 0, 0, 14335, 16},
        {"INC BC c, I 0", k48, 0, 0x6000, {0x03}, 0, 0, 0, 0, 0, 0x00, 0, 0, 14335, 12},
        // pc:4, pc+1:3 [, pc+1:1 x 5]
        {"JR taken c", k48, 0, 0x6000, {0x18, 0xFE}, 0, 0, 0, 0, 0, 0, 0, 0, 14335, 39},
        {"JR taken c at 14341", k48, 0, 0x6000, {0x18, 0xFE}, 0, 0, 0, 0, 0, 0, 0, 0, 14341, 33},
        {"JR NZ not taken c", k48, 0, 0x6000, {0x20, 0xFE}, 0, 0, 0, 0, 0, 0, 0, 0x40, 14335, 17},
        // pc:4, ir:1, sp-1:3, sp-2:3
        {"PUSH BC, stack c", k48, 0, 0x8000, {0xC5}, 0, 0, 0, 0x7000, 0, 0, 0, 0, 14335, 17},
        {"PUSH BC c, stack c", k48, 0, 0x6000, {0xC5}, 0, 0, 0, 0x7000, 0, 0, 0, 0, 14338, 22},
        // pc:4, sp:3, sp+1:3
        {"POP BC c, stack c", k48, 0, 0x6000, {0xC1}, 0, 0, 0, 0x7000, 0, 0, 0, 0, 14335, 25},
        {"RET, stack c", k48, 0, 0x8000, {0xC9}, 0, 0, 0, 0x7000, 0, 0, 0, 0, 14337, 15},
        // pc:4, pc+1:3, pc+2:3, pc+2:1, sp-1:3, sp-2:3
        {"CALL c, stack c",
         k48,
         0,
         0x6000,
         {0xCD, 0x00, 0x90},
         0,
         0,
         0,
         0x7000,
         0,
         0,
         0,
         0,
         14335,
         41},
        // pc:4, ir:1, sp-1:3, sp-2:3
        {"RST 38 c, stack c", k48, 0, 0x6000, {0xFF}, 0, 0, 0, 0x7000, 0, 0, 0, 0, 14335, 25},
        // pc:4, sp:3, sp+1:3, sp+1:1, sp+1:3, sp:3, sp:1 x 2
        {"EX (SP),HL, stack c", k48, 0, 0x8000, {0xE3}, 0, 0, 0, 0x7000, 0, 0, 0, 0, 14335, 40},
        // pc:4, pc+1:4, hl:3, de:3, de:1 x 2 [, de:1 x 5]
        {"LDIR repeating, c to c",
         k48,
         0,
         0x8000,
         {0xED, 0xB0},
         0x5000,
         0x6000,
         2,
         0,
         0,
         0,
         0,
         0,
         14335,
         55},
        {"LDIR last, c to c",
         k48,
         0,
         0x8000,
         {0xED, 0xB0},
         0x5000,
         0x6000,
         1,
         0,
         0,
         0,
         0,
         0,
         14335,
         32},
        {"LDIR repeating, c to u",
         k48,
         0,
         0x8000,
         {0xED, 0xB0},
         0x5000,
         0x9000,
         2,
         0,
         0,
         0,
         0,
         0,
         14335,
         27},
        // pc:4, pc+1:4, pc+2:3, pc+2:1 x 5, ix+d:3
        {"LD A,(IX+5) c, c",
         k48,
         0,
         0x6000,
         {0xDD, 0x7E, 0x05},
         0,
         0,
         0,
         0,
         0x5000,
         0,
         0,
         0,
         14335,
         50},
        {"LD A,(IX+5), c",
         k48,
         0,
         0x8000,
         {0xDD, 0x7E, 0x05},
         0,
         0,
         0,
         0,
         0x5000,
         0,
         0,
         0,
         14335,
         25},
        // pc:4, pc+1:4, pc+2:3, pc+3:3, pc+3:1 x 2, ix+d:3, ix+d:1 [, ix+d:3]
        {"RLC (IX+5) c, c",
         k48,
         0,
         0x6000,
         {0xDD, 0xCB, 0x05, 0x06},
         0,
         0,
         0,
         0,
         0x5000,
         0,
         0,
         0,
         14335,
         58},
        {"BIT 0,(IX+5), c",
         k48,
         0,
         0x8000,
         {0xDD, 0xCB, 0x05, 0x46},
         0,
         0,
         0,
         0,
         0x5000,
         0,
         0,
         0,
         14335,
         31},
        // pc:4, pc+1:3, then the port: C:1, C:3 (high byte 0x40-0x7F, even port) or N:1, C:3
        {"IN A,(0xFE) c, port 0x7FFE",
         k48,
         0,
         0x6000,
         {0xDB, 0xFE},
         0,
         0,
         0,
         0,
         0,
         0,
         0x7F,
         0,
         14335,
         26},
        {"IN A,(0xFE), port 0x7FFE",
         k48,
         0,
         0x8000,
         {0xDB, 0xFE},
         0,
         0,
         0,
         0,
         0,
         0,
         0x7F,
         0,
         14335,
         17},
        {"IN A,(0xFE), port 0xFEFE",
         k48,
         0,
         0x8000,
         {0xDB, 0xFE},
         0,
         0,
         0,
         0,
         0,
         0,
         0xFE,
         0,
         14335,
         17},
        // pc:4, pc+1:4, port 0x7FFD: C:1 x 4
        {"OUT (C),A c, port 0x7FFD",
         k48,
         0,
         0x6000,
         {0xED, 0x79},
         0,
         0,
         0x7FFD,
         0,
         0,
         0,
         0,
         0,
         14335,
         32},
        // The 128K: 14361 on, lines of 228; bank 5 at 0x4000, odd banks at 0xC000.
        {"128K NOP bank 5 at 14361", k128, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14361, 10},
        {"128K NOP bank 5 at 14362", k128, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14362, 9},
        {"128K NOP bank 5 at 14335", k128, 0, 0x6000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14335, 4},
        {"128K NOP bank 5 next line",
         k128,
         0,
         0x6000,
         {0x00},
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         14361 + 228,
         10},
        {"128K NOP bank 7", k128, 7, 0xC000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14361, 10},
        {"128K NOP bank 0", k128, 0, 0xC000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14361, 4},
        {"128K NOP bank 2", k128, 7, 0x8000, {0x00}, 0, 0, 0, 0, 0, 0, 0, 0, 14361, 4},
        {"128K LD A,(HL) bank 3", k128, 3, 0x8000, {0x7E}, 0xC000, 0, 0, 0, 0, 0, 0, 0, 14361, 9},
        {"128K LD A,(HL) bank 4", k128, 4, 0x8000, {0x7E}, 0xC000, 0, 0, 0, 0, 0, 0, 0, 14361, 7},
        {"128K LDIR bank 7, bank 5 to 7",
         k128,
         7,
         0xC000,
         {0xED, 0xB0},
         0x5000,
         0xC100,
         2,
         0,
         0,
         0,
         0,
         0,
         14361,
         63},
        {"128K PUSH BC bank 1, stack bank 1",
         k128,
         1,
         0xC000,
         {0xC5},
         0,
         0,
         0,
         0xE000,
         0,
         0,
         0,
         0,
         14365,
         21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An IN samples the EAR level in the last T-state of its port cycle, which ends the
        // instruction here: an edge there is seen, one a T-state later is not.
        for (uint64_t edge : {c.start + c.want - 1, c.start + c.want}) {
            Machine m(c.model);
            m.set_contention(true);
            if (c.bank)
                page(m, c.bank);
            m.load(c.at, c.code);
            position(m, c.start, c.at);
            m.set_reg(regHL, c.hl);
            m.set_reg(regDE, c.de);
            m.set_reg(regBC, c.bc);
            m.set_reg(regIX, c.ix);
            m.set_reg(regI, c.i);
            m.set_reg(regAF, static_cast<uint16_t>(c.a << 8 | c.f));
            m.set_reg(regSP, c.sp ? c.sp : 0xBF00);
            m.set_tape({static_cast<uint32_t>(edge)}, false, 0);
            EXPECT_EQ(m.step(), c.want);
            EXPECT_EQ(m.tstates(), c.start + c.want);
            EXPECT_EQ(m.timing_mismatches(), 0u);
            if (c.code[0] == 0xDB) {
                EXPECT_EQ((m.reg(regAF) >> 8 & 0x40) != 0, edge < c.start + c.want) << edge;
            }
        }
    }
}

TEST(Contention, EveryOpcodeIsListedAsLongAsTheCoreRunsIt) {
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
                    // No step of the core takes more than 19 T-states: the rig leaves a step
                    // that starts 24 T-states or more before the next contended one untimed.
                    int prefixes = 0;
                    for (size_t k = 0; k < 2 && is_prefix(code[k]); ++k) {
                        ++prefixes;
                        if (code[k] == 0xED || code[k] == 0xCB || code[k + 1] == 0xCB)
                            break; // what follows is the operation (DD CB d op: one step)
                    }
                    EXPECT_LE(run_once(code, bc, f, a, false).tstates - 4 * prefixes, 19)
                        << std::hex << int(code[0]) << " " << int(code[1]);
                    if (o.mismatches && failed++ < 40)
                        ADD_FAILURE()
                            << std::hex << int(code[0]) << " " << int(code[1]) << " "
                            << int(code[2]) << " " << int(code[3]) << " bc " << bc << " f "
                            << int(f) << " a " << int(a) << std::dec << ": " << o.tstates;
                }
    EXPECT_EQ(failed, 0);
}

// Writes are timed once their wait for the ULA is over, and the interrupt's two stack writes
// come after its 7 T-state acknowledge.
TEST(Contention, WritesAreTimedAfterTheirWait) {
    struct Case {
        const char *what;
        Bytes code;
        uint64_t start;
        std::vector<uint64_t> writes;
    } cases[] = {
        // pc:4 (wait 3), ir:1, sp-1:3 (wait 3), sp-2:3 (wait 5)
        {"PUSH BC", {0xC5}, 14338, {14338 + 3 + 4 + 1 + 3, 14338 + 3 + 4 + 1 + 3 + 3 + 5}},
        // pc:4 (wait 6), pc+1:4 (wait 4), hl:3 (wait 4), de:3 (wait 5)
        {"LDIR", {0xED, 0xB0}, 14335, {14335 + 6 + 4 + 4 + 4 + 4 + 3 + 5}},
    };
    for (const Case &c : cases) {
        Machine m(Model::Spectrum48);
        m.set_contention(true);
        m.load(0x6000, c.code);
        position(m, c.start, 0x6000);
        m.set_reg(regSP, 0x7000);
        m.set_reg(regHL, 0x5000);
        m.set_reg(regDE, 0x6100);
        m.set_reg(regBC, 2);
        m.set_reg(regI, 0);
        std::vector<uint64_t> at;
        m.on_write = [&](uint16_t, uint8_t) { at.push_back(m.now()); };
        m.step();
        EXPECT_EQ(at, c.writes) << c.what;
    }
    for (int im : {1, 2}) {
        Machine m(Model::Spectrum48);
        m.set_contention(true);
        m.load(0x6000, {0x76}); // HALT
        m.load(0x7FFF, {0x00, 0x90});
        position(m, 69888 - 8, 0x6000);
        m.set_reg(regSP, 0x7000);
        m.set_reg(regI, 0x7F);
        m.set_reg(regIM, im);
        m.set_reg(regIFF1, 1);
        m.set_reg(regIFF2, 1);
        EXPECT_EQ(m.step(), 4); // HALT, then one turn of it to the frame's end
        EXPECT_EQ(m.step(), 4);
        std::vector<uint64_t> at;
        m.on_write = [&](uint16_t, uint8_t) { at.push_back(m.now()); };
        // The frame starts in the border: no waits. IM 1: 7 + 3 + 3; IM 2: and the vector 3 + 3.
        EXPECT_EQ(m.step(), im == 1 ? 13 : 19);
        EXPECT_EQ(m.reg(regPC), im == 1 ? 0x0038 : 0x9000);
        EXPECT_EQ(at, (std::vector<uint64_t>{69888 + 7, 69888 + 10}));
        EXPECT_EQ(m.peek(0x6FFE) | m.peek(0x6FFF) << 8, 0x6001);
        EXPECT_EQ(m.timing_mismatches(), 0u);
    }
}

namespace {

uint16_t stretch_symbol(const std::string &name) {
    return testsupport::pasmo_symbol(STRETCH_SYM, name);
}

} // namespace

// stretch.asm, timed in Fuse from the frame T-state at which its `sync` started there: the rig
// agrees to the T-state, on both machines. Without contention it runs 141630 T-states to
// `looped`.
TEST(Contention, AStretchTimedInAnotherEmulator) {
    std::ifstream f(STRETCH_BIN, std::ios::binary);
    const Bytes code{std::istreambuf_iterator<char>(f), {}};
    ASSERT_GT(code.size(), 0x1E00u);
    struct Case {
        Model model;
        uint64_t sync;
        uint64_t looped, done;
    } cases[] = {
        {Model::Spectrum48, 871, 179049, 208862},
        {Model::Spectrum128, 873, 178985, 211922},
    };
    for (const Case &c : cases)
        for (bool contended : {true, false}) {
            Machine m(c.model);
            m.set_contention(contended);
            m.load(0x6000, code);
            position(m, c.sync, stretch_symbol("sync"));
            const uint64_t t0 = m.tstates();
            ASSERT_TRUE(m.run_until_pc(stretch_symbol("looped"), 300000));
            EXPECT_EQ(m.tstates() - t0, contended ? c.looped : 141630u);
            ASSERT_TRUE(m.run_until_pc(stretch_symbol("done"), 300000));
            if (contended) {
                EXPECT_EQ(m.tstates() - t0, c.done);
            }
            EXPECT_EQ(m.timing_mismatches(), 0u);
        }
}

// The most cycles of a step that can wait, from the published patterns, with the code
// uncontended at 0x8000 and HL, DE and SP in contended memory: LDI hl:3, de:3, de:1 x2 (one of
// the two); LDIR repeating adds de:1 x5 to those two, a run of seven (four); EX (SP),HL sp:3,
// sp+1:3, sp+1:1, sp+1:3 (behind the one that waited: none), sp:3, sp:1 x2 (one); OUT (C),A to
// 0x7FFD C:1 x4 (two); IN A,(0xFE) with 0x7F above the port C:1, C:3 (one); with 0xFE above it
// N:1, C:3 (one); LD A,(HL) with HL uncontended none.
TEST(Contention, CyclesThatCanWait) {
    const struct {
        const char *what;
        std::vector<uint8_t> code;
        uint16_t hl, de, bc, sp;
        uint8_t a;
        uint64_t waits;
    } cases[] = {
        {"LDI", {0xED, 0xA0}, 0x5000, 0x6000, 1, 0xBF00, 0, 3},
        {"LDIR repeating", {0xED, 0xB0}, 0x5000, 0x6000, 2, 0xBF00, 0, 6},
        {"EX (SP),HL", {0xE3}, 0, 0, 0, 0x6000, 0, 5},
        {"OUT (C),A to 0x7FFD", {0xED, 0x79}, 0, 0, 0x7FFD, 0xBF00, 0, 2},
        {"IN A,(0xFE) from 0x7FFE", {0xDB, 0xFE}, 0, 0, 0, 0xBF00, 0x7F, 1},
        {"IN A,(0xFE) from 0xFEFE", {0xDB, 0xFE}, 0, 0, 0, 0xBF00, 0xFE, 1},
        {"LD A,(HL) uncontended", {0x7E}, 0x9000, 0, 0, 0xBF00, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(Model::Spectrum48);
        m.set_wait_count(true);
        m.load(0x8000, c.code);
        m.set_reg(regPC, 0x8000);
        m.set_reg(regHL, c.hl);
        m.set_reg(regDE, c.de);
        m.set_reg(regBC, c.bc);
        m.set_reg(regSP, c.sp);
        m.set_reg(regAF, static_cast<uint16_t>(c.a << 8));
        m.set_reg(regI, 0x3F);
        m.step();
        EXPECT_EQ(m.waitable_cycles(), c.waits);
        EXPECT_EQ(m.timing_mismatches(), 0u);
    }
}
