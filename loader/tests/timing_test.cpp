// The reader's instruction costs measured on the core, and the pass counts the tape builder's
// pulses reach, over every phase of the tape against the 59 T-state sampling loop.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "image.h"

using namespace loader_test;

namespace {

uint16_t we_pass() {
    return symbol("we_pass");
}

// Runs wait_edge (or a point inside it) as a call and returns its T-states.
uint64_t edge_call(uint16_t at, uint8_t b, uint8_t c, bool level, bool space = false) {
    zxrig::Machine m;
    set_up(m, reader_stack);
    m.set_tape({}, level, 0);
    if (space)
        m.set_key(7, 0, true);
    m.set_reg(regBC, b << 8 | c);
    uint64_t t0 = m.tstates();
    EXPECT_TRUE(m.call(at, 1'000'000));
    return m.tstates() - t0;
}

} // namespace

TEST(Timing, EdgeRoutineCosts) {
    {
        zxrig::Machine m;
        set_up(m, reader_stack);
        m.set_tape({}, false, 0);
        m.set_reg(regBC, 0x0002);
        m.set_reg(regPC, wait_edge);
        EXPECT_EQ(tstates_to(m, we_pass()), 150u) << "entry to the first pass";
        uint64_t t = m.tstates();
        m.step();
        ASSERT_TRUE(m.run_until_pc(we_pass(), 1000));
        EXPECT_EQ(m.tstates() - t, 59u) << "a pass without an edge";
    }
    // C bit 5 says low, the line is high: the first pass sees the edge.
    EXPECT_EQ(edge_call(we_pass(), 0x10, 0x02, true), 117u) << "the pass that sees the edge";
    EXPECT_EQ(edge_call(we_pass(), 0xFF, 0x02, false), 15u) << "the pass that times out";
    // Both edge routines from their entry, with the edge there at once.
    EXPECT_EQ(edge_call(wait_edge, 0x10, 0x22, false), 150u + 117);
}

TEST(Timing, EdgeRoutineResults) {
    struct {
        const char *what;
        uint8_t b, c;
        bool level, space;
        bool carry, zero;
        uint8_t b_out;
    } cases[] = {
        {"edge", 0x80, 0x02, true, false, true, false, 0x81},
        {"time-out", 0xFE, 0x02, false, false, false, true, 0x00},
        {"space", 0x80, 0x02, false, true, false, false, 0x81},
    };
    for (auto &c : cases) {
        zxrig::Machine m;
        set_up(m, reader_stack);
        m.set_tape({}, c.level, 0);
        if (c.space)
            m.set_key(7, 0, true);
        m.set_reg(regBC, c.b << 8 | c.c);
        ASSERT_TRUE(m.call(wait_edge, 100'000)) << c.what;
        uint16_t af = m.reg(regAF), bc = m.reg(regBC);
        EXPECT_EQ(bool(af & 1), c.carry) << c.what;
        EXPECT_EQ(bool(af & 0x40), c.zero) << c.what;
        EXPECT_EQ(bc >> 8, c.b_out) << c.what;
        if (c.carry) {
            // Level and MIC bits flipped, the new colour written with them to port 0xFE.
            uint8_t cc = bc & 0xFF;
            EXPECT_EQ(cc & 0x28, 0x28) << c.what;
            EXPECT_EQ(cc & 0xD0, 0) << c.what;
            ASSERT_EQ(m.port_writes().size(), 1u);
            EXPECT_EQ(m.port_writes()[0].value, cc & 0x0F);
            EXPECT_EQ(m.port_writes()[0].port & 0xFF, 0xFE);
        }
    }
}

namespace {

// Everything one load shows about the edge searches: the T-states from each edge routine's
// return to the entry of the next wait_edge, by the place it returned to, and the count in B.
struct search_log {
    std::map<uint16_t, std::multiset<uint64_t>> between; // by return address
    std::map<uint16_t, std::vector<uint8_t>> counts;     // B after each edge, by return address
};

search_log watch_load(const std::vector<uint8_t> &block, uint64_t start, unsigned pilot) {
    zxrig::Machine m;
    set_up(m, reader_stack);
    m.set_tape(zxrig::turbo_pulses(block, 1000, pilot), false, start);
    search_log log;
    const uint16_t edge_ret = restore_byte - 1; // the last byte of wait_edge: its edge return
    uint16_t prev = 0, back_at = 0;
    uint64_t back_t = 0;
    bool pending = false;
    m.on_instruction = [&](uint16_t pc) {
        if (prev == edge_ret) {
            back_at = pc;
            back_t = m.tstates();
            pending = true;
            log.counts[pc].push_back(m.reg(regBC) >> 8);
        }
        if (pc == wait_edge && pending) {
            log.between[back_at].insert(m.tstates() - back_t);
            pending = false;
        }
        prev = pc;
    };
    m.set_reg(regIX, 0x6000);
    m.set_reg(regBC, static_cast<uint16_t>(block.size() - 2));
    m.set_reg(regDE, 0x6000);
    EXPECT_TRUE(m.call(read_block, 30'000'000));
    EXPECT_EQ(m.dump(0x6000, block.size() - 2),
              std::vector<uint8_t>(block.begin() + 1, block.end() - 1));
    return log;
}

} // namespace

TEST(Timing, SearchesOverEveryPhase) {
    const std::vector<uint8_t> data{0x00, 0xFF, 0x5A, 0x81, 0x7E};
    const auto block = block_bytes(data);
    const unsigned pilot = 2400; // enough for the wait, the leader check and a sync search
    // Return points of the calls of the edge routines.
    const uint16_t pair_middle = wait_two_edges + 3;
    const uint16_t after_first = symbol("rb_search") + 3;
    const uint16_t after_leader = symbol("rb_leader") + 5;
    const uint16_t after_sync = symbol("rb_sync") + 5;
    const uint16_t after_second_sync = symbol("rb_sync") + 15;
    const uint16_t after_bit = symbol("rb_bit") + 3;

    std::set<uint8_t> leader, pilot_in_sync, sync, zero, one;
    for (unsigned shift = 0; shift < 59; ++shift) {
        search_log log = watch_load(block, 1000 + shift, pilot);
        auto &bt = log.between;
        EXPECT_EQ(std::set<uint64_t>(bt[pair_middle].begin(), bt[pair_middle].end()),
                  std::set<uint64_t>{5});
        // The one-second wait, between the first edge and the next search.
        ASSERT_EQ(bt[after_first].size(), 1u);
        EXPECT_GE(*bt[after_first].begin(), 3'496'436u);
        EXPECT_LE(*bt[after_first].begin(), 3'499'751u);
        // 255 pairs followed by a pair, one followed by the sync search.
        EXPECT_EQ(bt[after_leader].count(82), 255u);
        EXPECT_EQ(bt[after_leader].count(60), 1u);
        EXPECT_EQ(bt[after_leader].size(), 256u);
        EXPECT_EQ(bt[after_sync].count(42), 1u);
        EXPECT_EQ(bt[after_sync].count(54), bt[after_sync].size() - 1);
        EXPECT_EQ(bt[after_second_sync], std::multiset<uint64_t>{87});
        // Flag byte, 5 data bytes, checksum: 7 bits each within a byte; after the flag byte;
        // after each stored byte, the checksum's included (the search that times out).
        EXPECT_EQ(bt[after_bit].count(77), 7u * 7);
        EXPECT_EQ(bt[after_bit].count(154), 1u);
        EXPECT_EQ(bt[after_bit].count(173), data.size() + 1);
        EXPECT_EQ(bt[after_bit].size(), 7u * 7 + 1 + data.size() + 1);

        for (uint8_t b : log.counts[after_leader])
            leader.insert(b);
        auto &sc = log.counts[after_sync];
        ASSERT_FALSE(sc.empty());
        sync.insert(sc.back());
        for (size_t i = 0; i + 1 < sc.size(); ++i)
            pilot_in_sync.insert(sc[i]);
        auto &bits = log.counts[after_bit];
        ASSERT_EQ(bits.size(), block.size() * 8);
        for (size_t i = 0; i < bits.size(); ++i)
            (block[i / 8] >> (7 - i % 8) & 1 ? one : zero).insert(bits[i]);
    }
    EXPECT_EQ(leader, (std::set<uint8_t>{220, 221, 222}));
    EXPECT_EQ(pilot_in_sync, (std::set<uint8_t>{233, 234}));
    EXPECT_EQ(sync, (std::set<uint8_t>{207, 208}));
    EXPECT_EQ(zero, (std::set<uint8_t>{137, 138}));
    EXPECT_EQ(one, (std::set<uint8_t>{154, 155, 156}));
}
