// read_block on the emulated Z80 against tapes with the tape builder's timing: whole loads, the
// ways a load can end, damaged signals and the tape speeds it copes with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "image.h"

using namespace loader_test;

namespace {

constexpr uint64_t tape_at = 1000; // the tape starts playing here

struct loaded {
    read_result r;
    std::vector<uint8_t> mem; // from dest - 1 to dest + length
    uint64_t last_edge = 0;   // end of the block's last pulse before the pause
};

// Loads the block played from `pulses` into dest. The block area and the byte before it hold
// 0xA5 beforehand, the byte behind it 0x3C.
loaded load(const std::vector<uint32_t> &pulses, uint16_t dest, uint16_t length, uint16_t budget,
            uint64_t start = tape_at, uint64_t max = 40'000'000) {
    zxrig::Machine m;
    set_up(m, reader_stack);
    for (int i = -1; i <= length; ++i)
        m.poke(static_cast<uint16_t>(dest + i), i == length ? 0x3C : 0xA5);
    m.set_tape(pulses, false, start);
    loaded l;
    l.last_edge = start;
    for (size_t i = 0; i + 1 < pulses.size(); ++i)
        l.last_edge += pulses[i];
    l.r = read_on(m, dest, length, budget, max);
    l.mem = m.dump(static_cast<uint16_t>(dest - 1), length + 2u);
    return l;
}

bool carry(const read_result &r) {
    return r.af & 1;
}

// Writes outside [lo, hi] and outside the restore operand (saved_byte).
std::vector<uint16_t> writes_outside(const read_result &r, uint32_t lo, uint32_t hi) {
    std::vector<uint16_t> out;
    for (auto [a, v] : r.writes)
        if ((a < lo || a > hi) && a != saved_byte)
            out.push_back(a);
    return out;
}

} // namespace

TEST(Reader, LoadsWholeBlocks) {
    struct {
        const char *what;
        uint16_t dest, length;
        std::vector<uint8_t> data;
        uint8_t checksum_delta; // not 0: a bad checksum, which stops the loader
    } cases[] = {
        {"plain", 0x6000, 300, pattern(300), 0},
        {"wrong checksum: loads the same, then stops", 0x6000, 300, pattern(300, 7), 0x5A},
        {"one byte", 0x7000, 1, {0x00}, 0},
        {"at 0xFF00, budget high byte 0xFF", 0xFF00, 40, pattern(40, 3), 0},
        {"all ones and zeros", 0x6000, 4, {0xFF, 0x00, 0xFF, 0x00}, 0},
    };
    for (auto &c : cases) {
        auto block = block_bytes(c.data, 0xFF, c.checksum_delta);
        loaded l = load(zxrig::turbo_pulses(block), c.dest, c.length, c.dest);
        const bool good = c.checksum_delta == 0;
        ASSERT_EQ(l.r.returned, good) << c.what;
        ASSERT_EQ(l.r.stopped, !good) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(l.mem.begin() + 1, l.mem.end() - 1), c.data) << c.what;
        EXPECT_EQ(l.mem.front(), 0xA5) << c.what << ": byte before";
        EXPECT_EQ(l.mem.back(), good ? 0x3C : block.back()) << c.what << ": byte behind";
        EXPECT_EQ(l.r.ix, c.dest + c.length + 1) << c.what;
        EXPECT_FALSE(carry(l.r)) << c.what;
        EXPECT_EQ(l.r.iy, 0x5C3A) << c.what;
        // The checksum byte went on the byte behind, then (a good block) the saved byte back.
        auto &w = l.r.writes;
        ASSERT_GE(w.size(), 2u) << c.what;
        using write = std::pair<uint16_t, uint8_t>;
        EXPECT_EQ(w[w.size() - (good ? 2 : 1)], write(c.dest + c.length, block.back())) << c.what;
        if (good) {
            EXPECT_EQ(w.back(), write(c.dest + c.length, 0x3C)) << c.what;
        }
        EXPECT_TRUE(writes_outside(l.r, c.dest, c.dest + c.length).empty()) << c.what;
        // The end: the time-out of the next bit search, about 2.2 ms after the last edge.
        EXPECT_NEAR(double(l.r.end - l.last_edge), 126 * 59 + 400, 400) << c.what;
    }
}

TEST(Reader, EndsAtTheBudget) {
    auto data = pattern(50, 11);
    for (uint8_t delta : {0, 1}) {
        auto block = block_bytes(data, 0xFF, delta);
        loaded l = load(zxrig::turbo_pulses(block), 0x6000, 50, 50);
        ASSERT_TRUE(l.r.stopped) << "one byte short of a complete load";
        // Returns at once after the checksum byte, without waiting for the time-out.
        EXPECT_LT(l.r.end - l.last_edge, 1000u);
        EXPECT_EQ(l.r.ix, 0x6000 + 50);
        EXPECT_EQ(carry(l.r), delta == 0) << "checksum delta " << int(delta);
        EXPECT_EQ(l.mem.back(), 0x3C) << "the checksum byte is not stored";
        EXPECT_EQ(l.mem[50], data[49]) << "the last byte stored keeps its value";
        EXPECT_TRUE(writes_outside(l.r, 0x6000, 0x6000 + 50).empty());
    }
    // One more than the length: the checksum is stored, the load ends by time-out.
    loaded l = load(zxrig::turbo_pulses(block_bytes(data)), 0x6000, 50, 51);
    EXPECT_TRUE(l.r.returned);
    EXPECT_EQ(l.r.ix, 0x6000 + 51);
    EXPECT_GT(l.r.end - l.last_edge, 7000u);
    EXPECT_EQ(l.mem.back(), 0x3C);
}

TEST(Reader, WrongFlagByteStoresNothing) {
    auto block = block_bytes(pattern(100), 0x00);
    loaded l = load(zxrig::turbo_pulses(block), 0x6000, 100, 0x6000);
    ASSERT_TRUE(l.r.stopped);
    EXPECT_FALSE(carry(l.r));
    EXPECT_EQ(l.r.ix, 0x6000);
    // Nothing written but the byte behind, with its own value: the byte below the block
    // keeps its value too.
    EXPECT_TRUE(writes_outside(l.r, 0x6000 + 100, 0x6000 + 100).empty());
    EXPECT_EQ(l.mem.front(), 0xA5);
    EXPECT_EQ(l.mem.back(), 0x3C);
    // Right after the flag byte: 16 edges of at most 2 x 1036 T-states after the sync.
    uint64_t flag_end = tape_at + 3223ull * 2168 + 667 + 735 + 8 * 2 * 1036;
    EXPECT_LT(l.r.end, flag_end + 1000);
}

TEST(Reader, SpaceBreaksOff) {
    auto block = block_bytes(pattern(200));
    auto pulses = zxrig::turbo_pulses(block);
    uint64_t data_start = tape_at + 3223ull * 2168 + 667 + 735;
    struct {
        const char *what;
        uint64_t press;
        uint64_t answer; // the reader returns within this many T-states of the press
    } cases[] = {
        {"before the tape", 100, 1000},
        {"during the one-second wait: noticed after it", tape_at + 2168 * 10, 3'600'000},
        {"in the leader check", tape_at + 2168 * 1900, 300},
        {"in the sync search", tape_at + 2168 * 3000, 300},
        {"inside the data", data_start + 100 * 16 * 777, 300},
    };
    for (auto &c : cases) {
        zxrig::Machine m;
        set_up(m, reader_stack);
        m.set_tape(pulses, false, tape_at);
        m.press_space_at(c.press);
        read_result r = read_on(m, 0x6000, 200, 0x6000);
        ASSERT_TRUE(r.stopped) << c.what;
        EXPECT_GT(r.end, c.press) << c.what;
        EXPECT_LT(r.end - c.press, c.answer) << c.what;
        EXPECT_FALSE(carry(r)) << c.what;
        EXPECT_TRUE(writes_outside(r, 0x6000, 0x6000 + 200).empty()) << c.what;
        if (c.press < data_start) {
            EXPECT_TRUE(writes_outside(r, 0x6000 + 200, 0x6000 + 200).empty())
                << c.what << ": nothing stored";
        }
    }
}

TEST(Reader, SilenceBeforeThePilot) {
    // Two seconds of silence: the reader loops on time-outs until the pilot begins.
    auto data = pattern(64, 5);
    loaded l =
        load(zxrig::turbo_pulses(block_bytes(data)), 0x6000, 64, 0x6000, 7'000'000ull + tape_at);
    ASSERT_TRUE(l.r.returned);
    EXPECT_EQ(std::vector<uint8_t>(l.mem.begin() + 1, l.mem.end() - 1), data);
    EXPECT_EQ(l.mem.back(), 0x3C);
}

TEST(Reader, GlitchInThePilot) {
    auto data = pattern(64, 9);
    auto clean = zxrig::turbo_pulses(block_bytes(data));
    // Pilot pulse 500 falls in the one-second wait, 1900 in the leader check, 3000 in the
    // sync search.
    for (int at : {500, 1900, 3000}) {
        auto pulses = clean;
        pulses[at] = 300;
        loaded l = load(pulses, 0x6000, 64, 0x6000, tape_at, 30'000'000);
        std::vector<uint8_t> got(l.mem.begin() + 1, l.mem.end() - 1);
        if (at == 500) {
            EXPECT_TRUE(l.r.returned);
            EXPECT_EQ(got, data) << "glitch in the wait has no effect";
        } else if (at == 1900) {
            // A new one-second wait: the rest of the pilot is too short, the block is missed
            // and the reader is still looking when the tape has long ended.
            EXPECT_FALSE(l.r.returned);
            EXPECT_TRUE(writes_outside(l.r, 0x6000 + 64, 0x6000 + 64).empty());
        } else {
            // Taken for the first sync pulse: pilot pulses are read as bits, and the block
            // does not pass.
            EXPECT_NE(got, data);
            EXPECT_TRUE(l.r.stopped);
        }
    }
}

TEST(Reader, IncompleteLoadsKeepTheBytesAround) {
    // The signal breaks off after `keep` pulses of the block's bytes (16 a byte after the two
    // sync pulses). The bytes completed are stored, nothing else changes: neither the byte
    // below the block, nor the byte behind it, nor the last byte stored.
    auto data = pattern(40, 13);
    auto full = zxrig::turbo_pulses(block_bytes(data), 0);
    size_t data_pulse = 3223 + 2;
    for (size_t keep : {0, 5, 15, 16, 16 + 9, 16 * 4 + 3, 16 * 40}) {
        std::vector<uint32_t> pulses(full.begin(), full.begin() + data_pulse + keep);
        pulses.push_back(3'500'000); // silence
        loaded l = load(pulses, 0x6000, 40, 0x6000);
        ASSERT_TRUE(l.r.stopped) << keep;
        size_t stored = keep / 16 > 1 ? keep / 16 - 1 : 0;
        std::vector<uint8_t> want(42, 0xA5);
        std::copy(data.begin(), data.begin() + stored, want.begin() + 1);
        want.back() = 0x3C;
        EXPECT_EQ(l.mem, want) << keep;
        EXPECT_EQ(l.r.ix, 0x6000 + stored) << keep;
        EXPECT_TRUE(writes_outside(l.r, 0x6000, 0x6000 + 40).empty()) << keep;
    }
}

TEST(Reader, TapeSpeedRange) {
    // The slowest and the fastest tape (every pulse scaled) that still loads a block.
    auto data = pattern(256, 17);
    auto block = block_bytes(data);
    auto base = zxrig::turbo_pulses(block, 0);
    auto loads_at = [&](double speed) {
        std::vector<uint32_t> p;
        for (uint32_t x : base)
            p.push_back(static_cast<uint32_t>(std::lround(x / speed)));
        p.push_back(3'500'000);
        loaded l = load(p, 0x6000, 256, 0x6000, tape_at, 25'000'000);
        return l.r.returned && std::equal(data.begin(), data.end(), l.mem.begin() + 1);
    };
    ASSERT_TRUE(loads_at(1.0));
    auto edge = [&](double ok, double bad) {
        while (std::fabs(ok - bad) > 0.001) {
            double mid = (ok + bad) / 2;
            (loads_at(mid) ? ok : bad) = mid;
        }
        return ok;
    };
    double slow = edge(1.0, 0.5), fast = edge(1.0, 1.5);
    std::printf("tape speed: loads from %.1f%% to %.1f%% of nominal\n", slow * 100, fast * 100);
    EXPECT_LT(slow, 0.97);
    EXPECT_GT(fast, 1.03);
}
