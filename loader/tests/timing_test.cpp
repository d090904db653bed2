// The reader's instruction costs measured on the core, and the pass counts the tape builder's
// pulses reach, over every phase of the tape against the 59 T-state sampling loop.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "image.h"
#include "turbo_timing.h"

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

namespace {

// Pulses of a block with pilot pulses of `pilot_pulse`, first sync `sync1`, and for each bit a
// pair of the given total length, by whether it is a 1 and where it stands.
struct signal_shape {
    uint32_t pilot_pulse = 2168;
    unsigned pilot_count = 2400;
    uint32_t sync1 = 667, sync2 = 735;
    uint32_t zero = 1036, one = 2072;             // pairs inside a byte
    uint32_t first_zero = 1036, first_one = 2072; // first bit of a byte after a stored one
    uint32_t data_zero = 1036, data_one = 2072;   // first bit of the first data byte
    uint32_t flag_one = 2072;                     // first bit of the flag byte
};

std::vector<uint32_t> shaped(const std::vector<uint8_t> &block, const signal_shape &s) {
    std::vector<uint32_t> p(s.pilot_count, s.pilot_pulse);
    p.push_back(s.sync1);
    p.push_back(s.sync2);
    for (size_t i = 0; i < block.size(); ++i)
        for (int bit = 7; bit >= 0; --bit) {
            bool one = block[i] >> bit & 1;
            uint32_t pair = bit != 7 ? (one ? s.one : s.zero)
                            : i == 0 ? s.flag_one
                            : i == 1 ? (one ? s.data_one : s.data_zero)
                                     : (one ? s.first_one : s.first_zero);
            p.push_back(pair / 2);
            p.push_back(pair - pair / 2);
        }
    p.push_back(3'500'000);
    return p;
}

// The reader entered at its sync search with the state the leader check leaves (H = 0, the
// flag byte still to come, the line low), so that each run plays a short tape.
bool loads_from_sync(const std::vector<uint8_t> &data, const std::vector<uint32_t> &pulses,
                     unsigned shift) {
    zxrig::Machine m;
    set_up(m, reader_stack);
    m.set_tape(pulses, false, 1000 + shift);
    m.set_reg(regIX, 0x6000);
    m.set_reg(regDE, 0x6000);
    m.set_reg(regHL, 0x0000);
    m.set_reg(regBC, 0x0002);
    m.set_reg(regAF_, 0xFF00);
    m.set_reg(regHL_, 0x6000 + data.size());
    m.set_reg(regSP, reader_stack - 2);
    m.poke(reader_stack - 2, symbol("rb_exit") & 0xFF);
    m.poke(reader_stack - 1, symbol("rb_exit") >> 8);
    if (!m.call(symbol("rb_sync"), 2'000'000))
        return false;
    return m.dump(0x6000, data.size()) == data;
}

bool loads_at_every_phase(const signal_shape &s) {
    // Both values for the first bit of the first data byte.
    for (auto data : {std::vector<uint8_t>{0x55, 0xAA, 0x0F, 0xF0, 0x00, 0xFF, 0x81},
                      std::vector<uint8_t>{0xAA, 0x55, 0xF0, 0x0F, 0xFF, 0x00, 0x7E}}) {
        signal_shape t = s;
        t.pilot_count = 12;
        const auto pulses = shaped(block_bytes(data), t);
        for (unsigned shift = 0; shift < 59; ++shift)
            if (!loads_from_sync(data, pulses, shift))
                return false;
    }
    return true;
}

} // namespace

TEST(Timing, BitDecisionBounds) {
    // A pair reads as 0 up to 1560 T-states and as 1 from 1619, wherever the samples fall; the
    // first bit of a byte has its band moved by the extra work before it: 22 T-states lower
    // after a stored byte, 41 lower for the first data byte, 10 higher for the flag byte.
    signal_shape s;
    s.zero = 1560, s.one = 1619;
    s.first_zero = 1538, s.first_one = 1597;
    s.data_zero = 1519, s.data_one = 1578;
    s.flag_one = 1629;
    EXPECT_TRUE(loads_at_every_phase(s));
    // One T-state past any of the bounds and some phase misreads the bit.
    for (uint32_t signal_shape::*f :
         {&signal_shape::zero, &signal_shape::first_zero, &signal_shape::data_zero}) {
        signal_shape t = s;
        t.*f += 1;
        EXPECT_FALSE(loads_at_every_phase(t)) << t.*f;
    }
    for (uint32_t signal_shape::*f : {&signal_shape::one, &signal_shape::first_one,
                                      &signal_shape::data_one, &signal_shape::flag_one}) {
        signal_shape t = s;
        t.*f -= 1;
        EXPECT_FALSE(loads_at_every_phase(t)) << t.*f;
    }
}

TEST(Timing, SyncBounds) {
    // A first sync pulse of 852 T-states or less always ends the pilot, one of 911 or more
    // never does; the second may last 2846.
    signal_shape s;
    s.sync1 = 852;
    s.sync2 = 2846;
    EXPECT_TRUE(loads_at_every_phase(s));
    const std::vector<uint8_t> data{0x3C};
    s.sync1 = 911;
    s.sync2 = 735;
    s.pilot_count = 12;
    auto pulses = shaped(block_bytes(data), s);
    for (unsigned shift = 0; shift < 59; ++shift)
        EXPECT_FALSE(loads_from_sync(data, pulses, shift)) << shift;
}

TEST(Timing, LeaderBounds) {
    // The leader check accepts 256 pairs of pilot pulses from 1520 to 3172 T-states at every
    // phase: entered where the one-second wait ends (B = HL = 0), it reaches the sync search.
    // The first pair follows the wait's two edges 34 T-states sooner than a pair follows a
    // pair, which makes it accept pulses up to 3155 only: the tape here starts with two pairs
    // of the builder's pulses.
    for (uint32_t pulse : {1520u, 3172u})
        for (unsigned shift = 0; shift < 59; ++shift) {
            zxrig::Machine m;
            set_up(m, reader_stack);
            std::vector<uint32_t> pulses(600, pulse);
            std::fill(pulses.begin(), pulses.begin() + 4, 2168);
            m.set_tape(pulses, false, 1000 + shift);
            m.set_reg(regHL, 0);
            m.set_reg(regBC, 0x0002);
            m.set_reg(regSP, reader_stack - 2);
            m.set_reg(regPC, symbol("rb_settle") + 7); // call wait_two_edges
            uint16_t sync = symbol("rb_sync"), restart = symbol("rb_search"),
                     broke = symbol("rb_break");
            uint16_t reached = 0;
            m.on_instruction = [&](uint16_t pc) {
                if (!reached && (pc == sync || pc == restart || pc == broke))
                    reached = pc;
            };
            while (!reached && m.tstates() < 3'000'000)
                m.step();
            EXPECT_EQ(reached, sync) << pulse << " shift " << shift;
        }
}

// After the last edge of a block's checksum byte the reader stores it, waits in vain for a further
// bit and returns: turbo_timing::reader_return is the longest that takes, over every place of the
// edge within a sampling pass.
TEST(Timing, ReaderReturnAfterTheLastEdge) {
    const std::vector<uint8_t> block = block_bytes(pattern(40, 9));
    uint64_t longest = 0, shortest = ~uint64_t{0};
    for (uint64_t phase = 0; phase < 64; phase++) {
        zxrig::Machine m;
        set_up(m, reader_stack);
        m.set_tape(zxrig::turbo_pulses(block, 1000), false, 1000 + phase);
        const uint64_t last_edge = m.tape_end() - 1000 * turbo_timing::tstates_per_ms;
        read_result r = read_on(m, 0x9000, 40, 0x9000);
        ASSERT_TRUE(r.returned);
        longest = std::max(longest, r.back - last_edge);
        shortest = std::min(shortest, r.back - last_edge);
    }
    EXPECT_EQ(longest, turbo_timing::reader_return);
    EXPECT_GE(shortest, turbo_timing::reader_return - 59) << "one pass apart";
}

// The pause behind a block is the least whole number of ms that lets the reader, entered `busy`
// T-states after the block's last edge, catch the next pilot on a tape running 25% fast: 1000 ms
// hold 2,800,000 T-states of it and the pilot's 3223 pulses of 1734 T-states less the 515 the
// reader needs after its wait (at most 3,499,751) another 1,195,921, so up to 3,995,921 the pause
// is the standard one, and each further ms (2,800 T-states) takes one more. A deadline passed by
// one T-state takes the next ms whole. On the 128K, whose clock runs at 3,546,900 Hz, the same
// tape lasts 7,495,672 x 3,546,900 / 3,500,000 of its T-states, and its reader's wait no more:
// up to 4,096,363, and then 2,837.52 a ms.
TEST(Timing, PauseForTheNextPilot) {
    const struct {
        uint64_t clock, busy;
        uint32_t pause;
    } cases[] = {
        {3'500'000, 0, 1000},         {3'500'000, 3'995'921, 1000}, {3'500'000, 3'995'922, 1001},
        {3'500'000, 3'998'721, 1001}, {3'500'000, 3'998'722, 1002}, {3'500'000, 4'835'921, 1300},
        {3'500'000, 4'835'922, 1301}, {3'546'900, 3'995'922, 1000}, {3'546'900, 4'096'363, 1000},
        {3'546'900, 4'096'364, 1001}, {3'546'900, 4'099'200, 1001}, {3'546'900, 4'099'201, 1002},
        {3'546'900, 4'947'619, 1300}, {3'546'900, 4'947'620, 1301},
    };
    EXPECT_EQ(turbo_timing::clock_hz, 3'500'000u);
    EXPECT_EQ(turbo_timing::clock_128k_hz, 3'546'900u);
    for (const auto &c : cases)
        EXPECT_EQ(turbo_timing::pause_for(c.busy, c.clock), c.pause) << c.clock << ", " << c.busy;
}
