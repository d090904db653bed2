#include "zxrig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace zxrig;
using Bytes = std::vector<uint8_t>;

namespace {

// A 16 KiB ROM filled with `fill`, with `code` placed at `at`.
Bytes rom(uint8_t fill, uint16_t at = 0, const Bytes &code = {}) {
    Bytes r(16384, fill);
    std::copy(code.begin(), code.end(), r.begin() + at);
    return r;
}

uint8_t out_7ffd(Machine &m, uint16_t port, uint8_t v) {
    m.load(0x6000, {0xED, 0x79, 0xC9}); // OUT (C),A; RET
    m.set_reg(regSP, 0x7000);
    m.set_reg(regBC, port);
    m.set_reg(regAF, static_cast<uint16_t>(v << 8));
    EXPECT_TRUE(m.call(0x6000, 100));
    return m.peek(0xC000);
}

Bytes read_file(const char *path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

} // namespace

TEST(Models, RomIsNotWritable) {
    for (Model model : {Model::Spectrum48, Model::Spectrum128}) {
        Machine m(model);
        m.load_rom(0, rom(0xAA));
        EXPECT_EQ(m.peek(0x1234), 0xAA);
        m.poke(0x1234, 0x55);
        m.load(0x3FFF, {1, 2});
        EXPECT_EQ(m.peek(0x1234), 0xAA);
        EXPECT_EQ(m.peek(0x3FFF), 0xAA);
        EXPECT_EQ(m.peek(0x4000), 2);

        int hooked = 0;
        m.on_write = [&](uint16_t, uint8_t) { ++hooked; };
        m.load(0x8000, {0x3E, 0x55, 0x32, 0x00, 0x00, 0xC9}); // LD A,0x55; LD (0),A; RET
        m.set_reg(regSP, 0x9000);
        m.set_call_sentinel(0x7000);
        ASSERT_TRUE(m.call(0x8000, 100));
        EXPECT_EQ(m.peek(0x0000), 0xAA);
        EXPECT_EQ(hooked, 1); // the CPU's write is still reported
    }
    Machine m(Model::Spectrum48);
    EXPECT_THROW(m.load_rom(0, Bytes(16383)), std::invalid_argument);
    EXPECT_THROW(m.load_rom(2, rom(0)), std::out_of_range);
}

TEST(Models, Spectrum48MemoryMap) {
    Machine m(Model::Spectrum48);
    m.ram_bank(5)[0] = 5, m.ram_bank(2)[0] = 2, m.ram_bank(0)[0] = 10;
    EXPECT_EQ(m.peek(0x4000), 5);
    EXPECT_EQ(m.peek(0x8000), 2);
    EXPECT_EQ(m.peek(0xC000), 10);
    EXPECT_EQ(out_7ffd(m, 0x7FFD, 0x03), 10); // no paging on the 48K
}

TEST(Models, Spectrum128PagesThrough7FFD) {
    Machine m(Model::Spectrum128);
    m.load_rom(0, rom(0xA0));
    m.load_rom(1, rom(0xA1));
    for (int b = 0; b < 8; ++b)
        m.ram_bank(b)[0] = static_cast<uint8_t>(0x10 + b);
    EXPECT_EQ(m.peek(0xC000), 0x10);
    EXPECT_EQ(m.peek(0x0000), 0xA0);
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(out_7ffd(m, 0x7FFD, static_cast<uint8_t>(b)), 0x10 + b) << b;
    EXPECT_EQ(m.peek(0x4000), 0x15);
    EXPECT_EQ(m.peek(0x8000), 0x12);

    // Decoded on A15 = 0 and A1 = 0 only.
    struct {
        uint16_t port;
        bool pages;
    } ports[] = {{0x7FFD, true},  {0x3FFD, true},  {0x7FFC, true},
                 {0xFFFD, false}, {0x7FFF, false}, {0xBFFD, false}};
    for (auto p : ports) {
        out_7ffd(m, 0x7FFD, 0);
        EXPECT_EQ(out_7ffd(m, p.port, 0x04), p.pages ? 0x14 : 0x10) << std::hex << p.port;
    }

    // Writes land in the bank paged in; ROM 1 with bit 4.
    out_7ffd(m, 0x7FFD, 0x13);
    EXPECT_EQ(m.peek(0x0000), 0xA1);
    m.poke(0xC001, 0x77);
    EXPECT_EQ(m.ram_bank(3)[1], 0x77);
    EXPECT_EQ(m.last_7ffd(), 0x13);

    // Bit 5 locks the paging until reset.
    out_7ffd(m, 0x7FFD, 0x26);
    EXPECT_EQ(m.peek(0xC000), 0x16);
    EXPECT_EQ(m.peek(0x0000), 0xA0);
    EXPECT_EQ(out_7ffd(m, 0x7FFD, 0x11), 0x16);
    EXPECT_EQ(m.last_7ffd(), 0x26);
}

// Interrupt handler in ROM at 0x38: INC IY; EI; RET. The program: EI after `delay` NOPs, then
// HALT in a loop. The ULA holds INT for 32 T-states on the 48K and 36 on the 128K (libspectrum's
// timings for Fuse give the same).
TEST(Models, FrameInterrupt) {
    for (Model model : {Model::Spectrum48, Model::Spectrum128}) {
        for (int delay : {0, 3, 4, 5}) {
            Machine m(model);
            const uint64_t frame = model == Model::Spectrum48 ? 69888 : 70908;
            const uint64_t held = model == Model::Spectrum48 ? 32 : 36;
            EXPECT_EQ(m.frame_length(), frame);
            EXPECT_EQ(m.int_length(), held);
            m.load_rom(0, rom(0x00, 0x38, {0xFD, 0x23, 0xFB, 0xC9}));
            Bytes code(delay, 0x00);
            for (uint8_t b : {0xED, 0x56, 0xFB, 0x76, 0x18, 0xFD}) // IM 1; EI; HALT; JR -3
                code.push_back(b);
            m.load(0x8000, code);
            m.set_reg(regPC, 0x8000);
            m.set_reg(regSP, 0x9000);
            m.set_reg(regIY, 0);
            std::vector<uint64_t> taken;
            m.on_instruction = [&](uint16_t pc) {
                if (pc == 0x38)
                    taken.push_back(m.tstates());
            };
            while (m.tstates() < 10 * frame + 100)
                m.step();
            // IM 1 and EI take 12 T-states and the HALT after EI is not interruptible: the next
            // boundary is T-state 16 + 4 x delay. Once INT has dropped there, frame 0's
            // interrupt is missed.
            size_t want = 16 + 4 * static_cast<uint64_t>(delay) < held ? 11 : 10;
            EXPECT_EQ(taken.size(), want) << "delay " << delay;
            EXPECT_EQ(m.reg(regIY), want);
            for (size_t i = 0; i < taken.size(); ++i) {
                uint64_t frame_no = taken[i] / frame;
                EXPECT_EQ(frame_no, i + (11 - want));
                EXPECT_LT(taken[i] % frame, held + 13); // acceptance takes 13 T-states
            }
        }
    }
}

TEST(Models, InterruptMode2ReadsTheVectorFromAFloatingBus) {
    Machine m(Model::Spectrum48);
    m.load_rom(0, rom(0x00));
    m.load(0x90FF, {0x00, 0xA0}); // I = 0x90, bus 0xFF: vector at 0x90FF -> 0xA000
    m.load(0xA000, {0x76});       // HALT in the handler
    m.load(0x8000, {0x3E, 0x90, 0xED, 0x47, 0xED, 0x5E, 0xFB, 0x76}); // LD A,0x90; LD I,A; IM 2
    m.set_reg(regPC, 0x8000);
    m.set_reg(regSP, 0x9000);
    EXPECT_TRUE(m.run_until_pc(0xA000, 2 * 69888));
    EXPECT_EQ(m.tstates() / 69888, 1u);
    EXPECT_EQ(m.reg(regIFF1), 0);
    EXPECT_EQ(m.peek(0x8FFE) | m.peek(0x8FFF) << 8, 0x8008); // return behind the HALT
}

TEST(Models, Plain64KHasNoInterrupt) {
    Machine m;
    m.load(0x0038, {0x76});
    m.load(0x8000, {0xED, 0x56, 0xFB, 0x76});
    m.set_reg(regPC, 0x8000);
    m.set_reg(regSP, 0x9000);
    EXPECT_FALSE(m.run_until_pc(0x0038, 3 * 69888));
    EXPECT_EQ(m.frame_length(), 0u);
}

#ifdef ZXRIG_ROM_DIR
// The free ROMs boot: the IM 1 handler counts FRAMES (23672) once the system is up. Under
// contention every step of the boot is listed as long as the core runs it.
TEST(Models, FreeRomsBootAndCountFrames) {
    const std::string dir = ZXRIG_ROM_DIR;
    Bytes basic = read_file((dir + "/opense.rom").c_str());
    Bytes stub = read_file((dir + "/opense-stub.rom").c_str());
    ASSERT_EQ(basic.size(), 16384u);
    ASSERT_EQ(stub.size(), 16384u);
    for (Model model : {Model::Spectrum48, Model::Spectrum128})
        for (bool contended : {false, true}) {
            Machine m(model);
            m.set_contention(contended);
            if (model == Model::Spectrum48) {
                m.load_rom(0, basic);
            } else {
                m.load_rom(0, stub);
                m.load_rom(1, basic);
            }
            const uint64_t frame = m.frame_length();
            while (m.tstates() < 100 * frame)
                m.step();
            unsigned frames = m.peek(23672) | m.peek(23673) << 8;
            while (m.tstates() < 150 * frame)
                m.step();
            unsigned later = m.peek(23672) | m.peek(23673) << 8;
            EXPECT_EQ(later - frames, 50u) << (model == Model::Spectrum48 ? "48K" : "128K");
            EXPECT_EQ(m.timing_mismatches(), 0u);
        }
}
#endif

namespace {

// Brings the machine to T-state t0 exactly (LD A,n takes 7, NOP 4) with the PC on `code`.
void run_to(Machine &m, uint64_t t0, const Bytes &code) {
    const uint64_t span = t0 - m.tstates();
    unsigned lds = static_cast<unsigned>((span * 3) % 4);
    Bytes slide;
    for (unsigned i = 0; i < lds; ++i)
        slide.insert(slide.end(), {0x3E, 0x00});
    slide.insert(slide.end(), (span - 7 * lds) / 4, 0x00);
    slide.insert(slide.end(), code.begin(), code.end());
    m.load(0x8000, slide);
    m.set_reg(regPC, 0x8000);
    m.run_until_pc(static_cast<uint16_t>(0x8000 + slide.size() - code.size()), span + 10);
    ASSERT_EQ(m.reg(regPC), 0x8000 + slide.size() - code.size());
    ASSERT_EQ(m.tstates(), t0);
}

} // namespace

uint64_t frame_of(Model m) {
    return m == Model::Spectrum48 ? 69888 : 70908;
}

// IN A,(C) with its I/O cycle starting at T-state `start` of the frame; the cost and the instant
// the EAR level is latched (the cycle's last T-state).
TEST(Models, IoContention) {
    struct Case {
        Model model;
        uint16_t port;
        uint8_t bank;
        uint64_t start;
        int cost;
    } cases[] = {
        {Model::Spectrum48, 0x7FFE, 0, 14335, 12 + 6},         // C:1 waits 6, C:3 on pos 7: 0
        {Model::Spectrum48, 0x7FFE, 0, 14336, 12 + 5},         // 5, then pos 7
        {Model::Spectrum48, 0x7FFE, 0, 14341, 12},             // pos 6, then pos 7
        {Model::Spectrum48, 0x7FFE, 0, 14342, 12 + 6},         // pos 7, then pos 8: 6
        {Model::Spectrum48, 0x7FFE, 0, 14334, 12 + 6},         // before, then pos 0
        {Model::Spectrum48, 0x7FFE, 0, 14335 + 127, 12},       // last contended pos, then border
        {Model::Spectrum48, 0x7FFE, 0, 14335 + 224, 12 + 6},   // next line
        {Model::Spectrum48, 0x7FFE, 0, 14335 + 192 * 224, 12}, // below the display
        {Model::Spectrum48, 0x0FFE, 0, 14335, 12 + 5},         // N:1, C:3 on pos 1
        {Model::Spectrum48, 0x0FFE, 0, 14334, 12 + 6},         // N:1, C:3 on pos 0
        {Model::Spectrum48, 0xFFFF, 0, 14335, 12},             // N:4
        {Model::Spectrum48, 0x7FFF, 0, 14335, 12 + 12},        // C:1 x 4: 6, 0, 6, 0
        {Model::Spectrum128, 0x7FFE, 0, 14361, 12 + 6},
        {Model::Spectrum128, 0x7FFE, 0, 14335, 12}, // 26 T-states early on the 128K
        {Model::Spectrum128, 0x7FFE, 0, 14361 + 228, 12 + 6},
        {Model::Spectrum128, 0xFFFF, 0, 14361, 12},      // even bank at 0xC000
        {Model::Spectrum128, 0xFFFF, 1, 14361, 12 + 12}, // odd bank: contended high byte
    };
    for (const Case &c : cases) {
        for (bool contended : {false, true}) {
            // The I/O cycle starts after the two opcode fetches; paging first takes a frame.
            const uint64_t t0 = c.start - 8 + (c.bank ? frame_of(c.model) : 0);
            const int want = contended ? c.cost : 12;
            for (uint64_t edge : {t0 + want - 1, t0 + want}) {
                Machine m(c.model);
                m.set_io_contention(contended);
                if (c.bank)
                    out_7ffd(m, 0x7FFD, c.bank);
                m.set_reg(regBC, c.port);
                run_to(m, t0, {0xED, 0x78}); // IN A,(C)
                m.set_tape({static_cast<uint32_t>(edge)}, false, 0);
                const uint64_t waits = m.contention_tstates();
                EXPECT_EQ(m.step(), want) << std::hex << c.port << std::dec << " at " << c.start;
                EXPECT_EQ(m.contention_tstates() - waits, static_cast<uint64_t>(want - 12));
                EXPECT_EQ(m.last_port_read(), t0 + want - 1);
                if (!(c.port & 1)) {
                    EXPECT_EQ((m.reg(regAF) >> 8 & 0x40) != 0, edge < t0 + want)
                        << "the EAR level is latched in the cycle's last T-state";
                }
            }
        }
    }
}
