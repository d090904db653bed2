// The verdict over phases of the frame, the room around the ROM's decisions and the 128K in real
// time. Every expected verdict of a tape at an edge is what Fuse 1.6 (OpenSE ROM, real edges,
// contention, a pause of its deck under the loader cut out to the T-state) did with the same
// signal; the figures are in the README.
#include "support.h"

#include "turbo_timing.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

using namespace loomtest;

namespace {

const char *const rom_file = "/usr/share/spectrum-roms/opense.rom";

// The pulses of a block as the ROM saves it (a data block's pilot), behind a little silence.
std::vector<uint32_t> rom_block_pulses(const std::vector<uint8_t> &data) {
    std::vector<uint32_t> p = {20000};
    p.insert(p.end(), rom_timing::data_pilot_count, rom_timing::pilot_pulse);
    p.push_back(rom_timing::sync1_pulse);
    p.push_back(rom_timing::sync2_pulse);
    for (uint8_t byte : data)
        for (int bit = 7; bit >= 0; --bit) {
            uint32_t len = (byte >> bit) & 1 ? rom_timing::one_pulse : rom_timing::zero_pulse;
            p.push_back(len);
            p.push_back(len);
        }
    p.push_back(20000);
    return p;
}

// The ROM's tape reader is found in the ROM's code, and the ROM, run on the rig, reads its block
// there: every EAR read of the load but the first two (its start, and the BREAK test behind the
// block) comes from the edge loop's IN, and the three tests are passed once a pair of leader
// edges, once a pulse of the sync search and once a bit.
TEST(RomReader, FoundInTheRomAndWhereItReads) {
    std::vector<uint8_t> rom = read_file(rom_file);
    loomcheck::find_rom_reader(rom);
    const loomcheck::rom_reader rr = loomcheck::rom_tape_reader;
    ASSERT_TRUE(rr.found);

    zxrig::Machine m(zxrig::Model::Spectrum48);
    m.set_contention(true);
    m.load_rom(0, rom);
    std::vector<uint8_t> block = {0xFF};
    for (int i = 0; i < 40; ++i)
        block.push_back(static_cast<uint8_t>(i * 37 + 5));
    uint8_t parity = 0;
    for (uint8_t b : block)
        parity ^= b;
    block.push_back(parity);
    m.set_tape(rom_block_pulses(block));
    m.set_reg(regSP, 0x7F00);
    m.set_reg(regIX, 40000);
    m.set_reg(regDE, static_cast<uint16_t>(block.size() - 2));
    m.set_reg(regAF, 0xFF01); // the flag byte, and carry: load

    std::map<uint16_t, int> reads, passes;
    uint16_t previous = 0;
    uint64_t last_read = m.last_port_read();
    m.on_instruction = [&](uint16_t pc) {
        if (m.last_port_read() != last_read)
            ++reads[previous], last_read = m.last_port_read();
        ++passes[pc];
        previous = pc;
    };
    ASSERT_TRUE(m.call(rr.entry, 10 * turbo_timing::clock_hz));
    EXPECT_EQ(m.reg(regAF) & 1, 1) << "the ROM took the block";
    EXPECT_EQ(m.dump(40000, block.size() - 2),
              std::vector<uint8_t>(block.begin() + 1, block.end() - 1));

    const uint16_t in_of_loop = static_cast<uint16_t>(rr.sampled - 2);
    EXPECT_EQ(m.peek(in_of_loop), 0xDB) << "IN A,(n)";
    int others = 0;
    for (auto [pc, n] : reads)
        if (pc != in_of_loop)
            others += n;
    EXPECT_EQ(others, 2);
    EXPECT_GT(reads[in_of_loop], 1000);
    EXPECT_EQ(passes[rr.bit_test], 8 * static_cast<int>(block.size()));
    EXPECT_GE(passes[rr.leader_test], 256);
    EXPECT_GE(passes[rr.sync_test], 1);
}

// Adds `ms` to the pause behind TZX block `n` (0x10 or 0x11).
void lengthen_pause(std::vector<uint8_t> &tzx, int n, int ms) {
    size_t head = block_offset(tzx, n);
    size_t at = head + (tzx[head] == 0x10 ? 1 : 14);
    int v = (tzx[at] | tzx[at + 1] << 8) + ms;
    tzx[at] = static_cast<uint8_t>(v), tzx[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Puts a pause block of `ms` ahead of the tape's first block.
void put_silence_ahead(std::vector<uint8_t> &tzx, int ms) {
    const uint8_t pause[] = {0x20, static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8)};
    tzx.insert(tzx.begin() + 10, pause, pause + 3);
}

// A small tape of a compressed block, a plain one and the program (the same as in tapes_test).
std::vector<tape_file> small_tape() {
    return {{"packed.bin", packable(2000, 31), 40000, 0, true},
            {"plain.bin", noise(300, 32), 50000, 3},
            {"prog.bin", parking_program(), 30000, 0, false, 30000}};
}

// Fuse plays a TZX's T-states one for one on the 128K, 1.34% fast against the real machine; the
// speed that plays the same signal here.
const double fuse_128k = 100.0 * turbo_timing::clock_128k_hz / turbo_timing::clock_hz;

struct edge_case {
    const char *name;
    int machine;
    double speed;        // --speed: the whole tape
    double turbo_factor; // the turbo pulses (pilot, sync, bits) scaled by this
    int pause_block = -1, pause_ms = 0, ahead_ms = 0;
    bool fuse_loads;
};

void PrintTo(const edge_case &c, std::ostream *os) {
    *os << c.name;
}

class AtTheEdges : public testing::TestWithParam<edge_case> {};

// Where Fuse fails the tape, so does the check, at some phase; where it loads with room, the
// check says "Loaded".
TEST_P(AtTheEdges, NoTapeLoomcheckPassesFailsInFuse) {
    const edge_case &c = GetParam();
    scratch s;
    std::string tzx = build_tape(s, small_tape());
    ASSERT_FALSE(tzx.empty());
    std::vector<uint8_t> bytes = read_file(tzx);
    if (c.turbo_factor != 1)
        scale_turbo_pulses(bytes, c.turbo_factor);
    if (c.pause_block >= 0)
        lengthen_pause(bytes, c.pause_block, c.pause_ms);
    if (c.ahead_ms)
        put_silence_ahead(bytes, c.ahead_ms);
    write_file(tzx, bytes);
    testing::internal::CaptureStdout();
    int status = check(tzx, c.machine, {}, c.speed);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.fuse_loads ? 0 : 1) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, AtTheEdges,
    testing::Values(
        // The ROM misses its blocks at 121.4%, at 121.3% with 1 ms of silence ahead of the tape;
        // at 120% it loads them wherever they lie.
        edge_case{"rom_48k_at_121_4", 48, 121.4, 1, -1, 0, 0, false},
        edge_case{"rom_48k_at_121_3_ahead_1", 48, 121.3, 1, -1, 0, 1, false},
        edge_case{"rom_48k_at_120", 48, 120, 1, -1, 0, 0, true},
        edge_case{"rom_128k_at_121_5_behind_header_1", 128, 121.5 * fuse_128k / 100, 1, 2, 1, 0,
                  false},
        // The turbo pulses at 0.822: the first turbo block is bad with 5 ms of silence ahead of
        // the tape, or 8 ms more pause behind the BASIC header; at 0.83 all load.
        edge_case{"turbo_128k_0_822_ahead_5", 128, fuse_128k, 0.822, -1, 0, 5, false},
        edge_case{"turbo_128k_0_822_behind_header_8", 128, fuse_128k, 0.822, 0, 8, 0, false},
        edge_case{"turbo_128k_0_83", 128, fuse_128k, 0.83, -1, 0, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A phase's line in the report of all phases is the run that --phase replays: the same verdict
// and the same least margin. --phase takes 0 to phase_count - 1.
TEST(Phases, OnePhaseReplaysItsLine) {
    scratch s;
    std::string tzx = build_tape(s, small_tape());
    ASSERT_FALSE(tzx.empty());
    std::string all, one;
    ASSERT_EQ(run({LOOMCHECK, tzx}, all), 0) << all;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all, m,
                                  std::regex("\n  phase 3: Loaded; least margin ([0-9]+) "
                                             "T-states \\([0-9.]+ s\\), behind block ([0-9]+)")))
        << all;
    ASSERT_EQ(run({LOOMCHECK, "--phase", "3", tzx}, one), 0) << one;
    EXPECT_NE(one.find("48K Spectrum, at phase 3 of " + std::to_string(loomcheck::phase_count)),
              std::string::npos)
        << one;
    EXPECT_NE(one.find("margin " + m[1].str() + " T-states"), std::string::npos) << one;
    EXPECT_EQ(one.find("  phase 0:"), std::string::npos) << one;
    EXPECT_EQ(run({LOOMCHECK, "--phase", std::to_string(loomcheck::phase_count), tzx}, one), 1);
    EXPECT_NE(one.find("--phase takes a phase from 0 to"), std::string::npos) << one;
}

// Every phase but 0 moves the blocks, and the worst one is replayed in this process: its records
// and its machine are what the check leaves behind.
TEST(Phases, TheWorstPhaseIsTheOneLeftBehind) {
    scratch s;
    std::string tzx = build_tape(s, small_tape());
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    ASSERT_EQ(check(tzx, 128), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("The report of phase ([0-9]+), the worst")))
        << out;
    EXPECT_EQ(loomcheck::played_phase, std::stoi(m[1].str()));
    EXPECT_EQ(loomcheck::records.size(), 3u);
    EXPECT_TRUE(loomcheck::last_jump_reached);
}

} // namespace
