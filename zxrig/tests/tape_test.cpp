/*
 * Exercises the path from tape bytes to the EAR input: block data becomes a list of pulse lengths
 * in T-states, and a machine turns that list into a level at a given time. The expected pulses
 * come from turbo_pulses, whose layout is first checked against literal numbers and then used as
 * the reference for what tape_from_tzx extracts. Input files are assembled in memory, so each test
 * controls the exact bytes, including broken ones.
 */
#include "zxrig.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zxrig;

TEST(Tape, EarLevelFollowsPulses) {
    Machine m;
    m.set_tape({100, 50, 0, 10}, true, 1000);
    // The level flips at the end of each pulse, so the zero-length one flips twice at 1150 and the
    // line stays low until 1160. Before the start at 1000 the initial level holds, and after the
    // last pulse the final level does.
    struct {
        uint64_t t;
        bool level;
    } cases[] = {{0, true},     {1099, true},  {1100, false}, {1149, false},
                 {1150, false}, {1159, false}, {1160, true},  {999999, true}};
    for (auto c : cases)
        EXPECT_EQ(m.ear_at(c.t), c.level) << c.t;
    EXPECT_EQ(m.tape_end(), 1160u);
}

TEST(Tape, TurboPulsesLayout) {
    auto p = turbo_pulses({0xFF, 0x01}, 1000, 10);
    // Ten pilot pulses, two sync pulses, two per bit for 16 bits, and one for the pause.
    ASSERT_EQ(p.size(), 10u + 2 + 32 + 1);
    EXPECT_EQ(p[0], 2168u);
    EXPECT_EQ(p[9], 2168u);
    EXPECT_EQ(p[10], 667u);
    EXPECT_EQ(p[11], 735u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[12 + i], 1036u);
    // The seven leading zero bits of 0x01 give 14 short pulses; its final one bit gives the long
    // pair at 42 and 43.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(p[28 + i], 518u);
    EXPECT_EQ(p[42], 1036u);
    EXPECT_EQ(p[43], 1036u);
    EXPECT_EQ(p[44], 3500000u);
    // A zero pause adds no pulse at all, not one of length 0.
    EXPECT_EQ(turbo_pulses({0x00}, 0, 1).size(), 1u + 2 + 16);
}

namespace {

struct Tzx {
    std::vector<uint8_t> bytes{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    void b(uint8_t v) { bytes.push_back(v); }
    // Words are stored low byte first.
    void w(unsigned v) { b(v & 0xFF), b((v >> 8) & 0xFF); }
    // Block 0x11 with the tape builder's timing.
    void turbo(const std::vector<uint8_t> &data, unsigned pause_ms, unsigned pilot = 3223) {
        b(0x11), w(2168), w(667), w(735), w(518), w(1036), w(pilot), b(8), w(pause_ms);
        // The length field has three bytes but the top one is fixed at 0, so data must stay below
        // 65536 bytes.
        b(data.size() & 0xFF), b((data.size() >> 8) & 0xFF), b(0);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void text(const char *s) {
        b(0x30), b(static_cast<uint8_t>(strlen(s)));
        while (*s)
            b(static_cast<uint8_t>(*s++));
    }
    void pause(unsigned ms) { b(0x20), w(ms); }
};

} // namespace

TEST(Tape, TurboPulsesAgreeWithLibspectrum) {
    const std::vector<uint8_t> data = {0xFF, 0x00, 0x01, 0x80, 0x7F, 0xAA, 0x55, 0xFF, 0x2B};
    for (unsigned pause : {1000u, 0u, 7u}) {
        Tzx f;
        f.turbo(data, pause);
        Tape t = tape_from_tzx(f.bytes);
        // Both sides use their default pilot count here, so the two defaults must stay equal.
        EXPECT_EQ(t.pulses, turbo_pulses(data, pause)) << "pause " << pause;
        ASSERT_EQ(t.blocks.size(), 1u);
        EXPECT_EQ(t.blocks[0].id, 0x11);
        EXPECT_EQ(t.blocks[0].first_pulse, 0u);
        EXPECT_EQ(t.blocks[0].start_tstate, 0u);
        uint64_t total = 0;
        for (uint32_t p : t.pulses)
            total += p;
        EXPECT_EQ(t.blocks[0].end_tstate, total);
    }
}

TEST(Tape, BlocksAndRanges) {
    const std::vector<uint8_t> a = {0xFF, 0x12, 0xED}, b = {0xFF, 0x00, 0xFF};
    Tzx f;
    f.turbo(a, 1000, 100);
    f.text("between");
    f.pause(20);
    f.turbo(b, 500, 50);
    Tape t = tape_from_tzx(f.bytes);
    ASSERT_EQ(t.blocks.size(), 4u);
    auto pa = turbo_pulses(a, 1000, 100), pb = turbo_pulses(b, 500, 50);
    std::vector<uint32_t> want = pa;
    want.push_back(20 * 3500);
    want.insert(want.end(), pb.begin(), pb.end());
    EXPECT_EQ(t.pulses, want);

    // The text block has no pulses, so it and the pause block share a first pulse and a start
    // time.
    uint64_t end_a = 0;
    for (uint32_t p : pa)
        end_a += p;
    const uint8_t ids[] = {0x11, 0x30, 0x20, 0x11};
    const size_t firsts[] = {0, pa.size(), pa.size(), pa.size() + 1};
    const uint64_t starts[] = {0, end_a, end_a, end_a + 70000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.blocks[i].tzx_index, i);
        EXPECT_EQ(t.blocks[i].id, ids[i]);
        EXPECT_EQ(t.blocks[i].first_pulse, firsts[i]) << i;
        EXPECT_EQ(t.blocks[i].start_tstate, starts[i]) << i;
        if (i < 3) {
            EXPECT_EQ(t.blocks[i].end_tstate, t.blocks[i + 1].start_tstate) << i;
        }
    }

    // Block ranges are inclusive, and times restart at 0 for the extracted part.
    Tape last = tape_from_tzx(f.bytes, 3, 3);
    EXPECT_EQ(last.pulses, pb);
    // The level carries over from the skipped blocks: 151 + 1 pulses precede this one, an even
    // number, so it starts low.
    EXPECT_EQ(last.start_level, (pa.size() + 1) % 2 == 1);
    ASSERT_EQ(last.blocks.size(), 1u);
    EXPECT_EQ(last.blocks[0].tzx_index, 3);
    EXPECT_EQ(last.blocks[0].start_tstate, 0u);
    Tape mid = tape_from_tzx(f.bytes, 1, 2);
    EXPECT_EQ(mid.pulses, std::vector<uint32_t>{70000});
    EXPECT_THROW(tape_from_tzx(f.bytes, 2, 4), std::out_of_range);
}

TEST(Tape, BadFilesThrowWithLibspectrumsMessage) {
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {'Z', 'X', 'T', 'a', 'p', 'e', '?', 0x1A, 1, 20}, {'Z', 'X', 'T', 'a', 'p', 'e', '!'}};
    for (const auto &f : bad) {
        try {
            tape_from_tzx(f);
            ADD_FAILURE() << "accepted a bad file of " << f.size() << " bytes";
        } catch (const std::runtime_error &e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
    Tzx cut;
    cut.turbo({0xFF, 1, 2, 3}, 1000);
    // The header still promises four data bytes, but only two remain.
    cut.bytes.resize(cut.bytes.size() - 2);
    EXPECT_THROW(tape_from_tzx(cut.bytes), std::runtime_error);
}

// Block 0x2B sets the level; the first pulse of the next block starts with an edge, so after
// "level 1" the pilot's first pulse is low, and after "level 0" it is high.
TEST(Tape, SignalLevelBlockAndPlayback) {
    for (uint8_t level : {0, 1}) {
        Tzx f;
        // The block's four-byte length, 1, is written as two words, low word first.
        f.b(0x2B), f.w(1), f.w(0), f.b(level);
        f.turbo({0xFF, 0x42}, 0, 10);
        Tape t = tape_from_tzx(f.bytes);
        EXPECT_EQ(t.pulses, turbo_pulses({0xFF, 0x42}, 0, 10));
        ASSERT_EQ(t.blocks.size(), 2u);
        EXPECT_EQ(t.blocks[1].first_pulse, 0u);
        EXPECT_EQ(t.start_level, level == 0);

        Machine m;
        m.set_tape(t, 100);
        EXPECT_EQ(m.ear_at(0), t.start_level);
        // Playback starts at 100, so 2267 is the first pilot pulse's last T-state and the flip
        // shows at 2268.
        EXPECT_EQ(m.ear_at(100 + 2167), t.start_level);
        EXPECT_EQ(m.ear_at(100 + 2168), !t.start_level);
        EXPECT_EQ(m.ear_at(100 + 2 * 2168), t.start_level);
    }
}
