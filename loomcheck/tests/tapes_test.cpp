// Tapes played as the real machine would meet them: faster or slower than written, turned into a
// recording by another program, cut short, or with a block laid over an earlier one. Every
// expected verdict is what Fuse 1.6 (with contention, real edges, the same ROM) did with the same
// tape; the figures are in the README.
#include "support.h"

#include "turbo_timing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace loomtest;

namespace {

// A small tape of every kind of block: a compressed one, a plain one, then the program.
std::vector<tape_file> small_tape() {
    return {{"packed.bin", packable(2000, 31), 40000, 0, true},
            {"plain.bin", noise(300, 32), 50000, 3},
            {"prog.bin", parking_program(), 30000, 0, false, 30000}};
}

// Cuts the tape off at its second turbo block: inside it, keeping its flag byte and one more,
// or right before it.
void cut_at_second_block(const std::string &tzx, bool inside) {
    std::vector<uint8_t> bytes = read_file(tzx);
    size_t head = block_offset(bytes, 5);
    ASSERT_EQ(bytes[head], 0x11);
    if (!inside) {
        bytes.resize(head);
    } else {
        bytes.resize(head + 19 + 2);
        bytes[head + 16] = 2, bytes[head + 17] = 0, bytes[head + 18] = 0;
    }
    write_file(tzx, bytes);
}

// Every file's bytes are where the template put them, in its bank.
void expect_files_in_place(const std::vector<tape_file> &files, int machine) {
    for (const auto &f : files)
        EXPECT_EQ(ram(machine == 128 ? f.bank : 0, f.address, f.bytes.size()), f.bytes) << f.name;
}

struct played {
    const char *name;
    int machine;
    double speed;
    bool loads;
};

void PrintTo(const played &p, std::ostream *os) {
    *os << p.name;
}

class Speeds : public testing::TestWithParam<played> {};

// At 80% the tape loads; at 125% the ROM already fails on the BASIC blocks (their leader pairs
// fall short once the port reads are contended), at 70% the turbo sync pulses are too long for
// the reader. Each run ends with its verdict. The speeds are Fuse's, on the signal Fuse plays.
TEST_P(Speeds, VerdictAtSpeed) {
    const played &p = GetParam();
    scratch s;
    std::vector<tape_file> files = small_tape();
    std::string tzx = build_tape(s, files);
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    int status = check(tzx, p.machine, {}, p.speed * fuse_speed(p.machine) / 100);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, p.loads ? 0 : 1) << out;
    EXPECT_NE(out.find(p.loads ? "\nLoaded\n" : "\nNOT loaded\n"), std::string::npos) << out;
    EXPECT_EQ(loomcheck::last_jump_reached, p.loads) << out;
    if (p.loads)
        expect_files_in_place(files, p.machine);
    else
        EXPECT_NE(out.find("Stopped: "), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, Speeds,
    testing::Values(played{"at_80_48k", 48, 80, true}, played{"at_80_128k", 128, 80, true},
                    played{"at_125_48k", 48, 125, false}, played{"at_125_128k", 128, 125, false},
                    played{"at_70_48k", 48, 70, false}, played{"at_70_128k", 128, 70, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The margin at 125% is worked out from the run at 100%: the tape's part of the gap shrinks to
// 100/125 of itself. The same split foretells the margin at 110%, which the machine measures when
// the turbo blocks (pulses and pauses) of the same tape are played at 110%. (At 125% the turbo
// bits themselves are misread, in Fuse too, so that margin cannot be measured.)
TEST(Speeds, MarginAt125FollowsFromTheRun) {
    for (int machine : {48, 128}) {
        SCOPED_TRACE(machine);
        scratch s;
        std::string tzx = build_tape(s, small_tape());
        ASSERT_FALSE(tzx.empty());
        testing::internal::CaptureStdout();
        ASSERT_EQ(check(tzx, machine), 0);
        std::string out = testing::internal::GetCapturedStdout();
        const loomcheck::block_record &r = loomcheck::records[0];
        ASSERT_TRUE(r.next_reader_entry && r.fast_margin) << out;
        double margin = double(r.next_deadline) - double(*r.next_reader_entry);
        double tape_part = (margin - double(*r.fast_margin)) / (1 - 100.0 / 125);
        // The pause and the pilot but its last 515 pulses, in real time: on the 128K every pulse
        // lasts 1.34% more of its T-states (rounded to whole ones).
        const double clock =
            machine == 128 ? double(turbo_timing::clock_128k_hz) / double(turbo_timing::clock_hz)
                           : 1.0;
        EXPECT_NEAR(tape_part, 3500000.0 * clock + (3223 - 515) * std::round(2168.0 * clock), 100)
            << out;

        std::vector<uint8_t> bytes = read_file(tzx);
        scale_turbo_pulses(bytes, 100.0 / 110, true);
        write_file(tzx, bytes);
        testing::internal::CaptureStdout();
        ASSERT_EQ(check(tzx, machine), 0);
        out = testing::internal::GetCapturedStdout();
        const loomcheck::block_record &q = loomcheck::records[0];
        ASSERT_TRUE(q.next_reader_entry) << out;
        double measured = double(q.next_deadline) - double(*q.next_reader_entry);
        EXPECT_NEAR(measured, margin - tape_part * (1 - 100.0 / 110), 5000) << out;
    }
}

// A tape that breaks off ends NOT loaded on both machines, and says why the run stopped: inside
// a block the loader finds it bad and halts at once; before one, the reader waits in silence at
// the tape's end until the run's bound.
class CutShort : public testing::TestWithParam<int> {};

TEST_P(CutShort, EndsNotLoaded) {
    phase_zero_only one_phase;
    const int machine = GetParam();
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "inside the block" : "before the block");
        scratch s;
        std::string tzx = build_tape(s, small_tape());
        ASSERT_FALSE(tzx.empty());
        cut_at_second_block(tzx, inside);
        testing::internal::CaptureStdout();
        int status = check(tzx, machine);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1) << out;
        EXPECT_FALSE(loomcheck::last_jump_reached);
        EXPECT_TRUE(loomcheck::records.at(0).loaded()) << out;
        EXPECT_EQ(loomcheck::records.at(1).stopped, inside) << out;
        if (inside) {
            EXPECT_NE(out.find("cut short: 1 of 300 bytes"), std::string::npos) << out;
            EXPECT_NE(out.find("Stopped: the loader found block 2 bad and halted, the border red"),
                      std::string::npos)
                << out;
            EXPECT_LT(loomcheck::machine->tstates(), loomcheck::machine->tape_end() + 3500000)
                << "ends within a second of the cut";
        } else {
            EXPECT_NE(out.find("Stopped: the tape reader was still waiting for a block 10 s after "
                               "the tape's end"),
                      std::string::npos)
                << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, CutShort, testing::Values(48, 128));

// Turbo pulses (pilot, sync and bits) scaled by a factor. Short ones bring the one bits near the
// reader's threshold, long ones the first sync pulse, and there a bit or a sync that this rig reads
// right may come out wrong on another machine or with the tape elsewhere against the frame; the
// rig counts a block only when every such decision has room to spare. Fuse's verdicts (OpenSE
// ROM, real edges, contention; every block's bytes dumped and compared), on the tape as written
// and with the turbo blocks moved against the frame by 1, 2, 3, 5 and 8 ms more pause before
// them: it fails up to 0.82 on the 48K and up to 0.8175 on the 128K, loads from 0.825 up to
// 1.25, and fails 1.35, wherever the blocks lie. At 0.82 and 0.8225 on the 128K and at 1.3 on
// both machines the verdict turns on where they lie (0.82, 128K: fails as written, loads moved;
// 0.8225, 128K: fails with 2 or 3 ms of silence ahead of the tape, of 36 placings; 1.3, 48K:
// loads as written and moved by 2 ms; 1.3, 128K: loads as written and moved by 5 or 8 ms). A
// verdict that turns on the moment PLAY was pressed is not "Loaded". On the 128K the check
// plays the signal Fuse played (see fuse_speed).
enum class fuse { loads, fails, by_phase };

struct pulses_case {
    const char *name;
    double factor;
    fuse on_48k, on_128k;
};

void PrintTo(const pulses_case &p, std::ostream *os) {
    *os << p.name;
}

class ShortPulses : public testing::TestWithParam<pulses_case> {};

TEST_P(ShortPulses, VerdictAgreesWithTheMachine) {
    const pulses_case &p = GetParam();
    for (int machine : {48, 128}) {
        SCOPED_TRACE(machine);
        const bool loads = (machine == 48 ? p.on_48k : p.on_128k) == fuse::loads;
        scratch s;
        std::vector<tape_file> files = small_tape();
        std::string tzx = build_tape(s, files);
        ASSERT_FALSE(tzx.empty());
        std::vector<uint8_t> bytes = read_file(tzx);
        scale_turbo_pulses(bytes, p.factor);
        write_file(tzx, bytes);
        testing::internal::CaptureStdout();
        int status = check(tzx, machine, {}, fuse_speed(machine));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, loads ? 0 : 1) << out;
        if (loads)
            expect_files_in_place(files, machine);
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, ShortPulses,
                         testing::Values(pulses_case{"x0_800", 0.80, fuse::fails, fuse::fails},
                                         pulses_case{"x0_815", 0.815, fuse::fails, fuse::fails},
                                         pulses_case{"x0_8175", 0.8175, fuse::fails, fuse::fails},
                                         pulses_case{"x0_820", 0.82, fuse::fails, fuse::by_phase},
                                         pulses_case{"x0_8225", 0.8225, fuse::fails,
                                                     fuse::by_phase},
                                         pulses_case{"x0_825", 0.825, fuse::loads, fuse::loads},
                                         pulses_case{"x0_860", 0.86, fuse::loads, fuse::loads},
                                         pulses_case{"x1_100", 1.1, fuse::loads, fuse::loads},
                                         pulses_case{"x1_200", 1.2, fuse::loads, fuse::loads},
                                         pulses_case{"x1_250", 1.25, fuse::loads, fuse::loads},
                                         pulses_case{"x1_300", 1.3, fuse::by_phase, fuse::by_phase},
                                         pulses_case{"x1_350", 1.35, fuse::fails, fuse::fails}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same tape at 0.82: this rig reads every byte of it right, and fails it for the bits that
// fell too near the threshold, saying so.
TEST(ShortPulses, NearTheThresholdIsNamed) {
    scratch s;
    std::string tzx = build_tape(s, small_tape());
    ASSERT_FALSE(tzx.empty());
    std::vector<uint8_t> bytes = read_file(tzx);
    scale_turbo_pulses(bytes, 0.82);
    write_file(tzx, bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(check(tzx, 48), 1);
    std::string out = testing::internal::GetCapturedStdout();
    const loomcheck::block_record &r = loomcheck::records.at(0);
    EXPECT_EQ(r.stored, r.length + 1u) << out;
    EXPECT_EQ(r.parity, 0) << out;
    EXPECT_GT(r.close_calls, 0u) << out;
    EXPECT_NE(out.find("of the reader's decisions fell too near its threshold"), std::string::npos)
        << out;
}

// A program reached through the first entry's jump burns time in contended memory (a DJNZ loop
// of 256 rounds, `rounds` times, at 25000) before it hands back to the driver: the next block's
// pilot is the deadline. Measured in Fuse: 1370 rounds load on both machines, 1390 do not
// (48K: the edge lies between 1381 and 1384, 128K between 1384 and 1390). Without contention the
// loop would take 27% less, and both tapes would load with about 0.35 s to spare.
std::vector<uint8_t> burner(uint16_t rounds) {
    return {0xE5, // PUSH HL
            0x11,
            static_cast<uint8_t>(rounds),
            static_cast<uint8_t>(rounds >> 8), // LD DE,n
            0x06,
            0x00, // LD B,0
            0x10,
            0xFE, // DJNZ $
            0x1B,
            0x7A,
            0xB3, // DEC DE; LD A,D; OR E
            0x20,
            0xF7, // JR NZ,LD B,0
            0xE1, // POP HL
            0xC3,
            0x04,
            0x84}; // JP 33796
}

struct gap_case {
    const char *name;
    uint16_t rounds;
    bool loads;
};

void PrintTo(const gap_case &g, std::ostream *os) {
    *os << g.name;
}

class GapEdge : public testing::TestWithParam<gap_case> {};

TEST_P(GapEdge, ContendedWorkBetweenBlocks) {
    const gap_case &g = GetParam();
    for (int machine : {48, 128}) {
        SCOPED_TRACE(machine);
        scratch s;
        std::vector<tape_file> files = {{"burn.bin", burner(g.rounds), 25000, 0, false, 25000},
                                        {"next.bin", noise(50, 33), 45000},
                                        {"prog.bin", parking_program(), 30000, 0, false, 30000}};
        std::string tzx = build_tape(s, files);
        ASSERT_FALSE(tzx.empty());
        testing::internal::CaptureStdout();
        int status = check(tzx, machine, {}, fuse_speed(machine));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, g.loads ? 0 : 1) << out;
        const loomcheck::block_record &r = loomcheck::records.at(0);
        ASSERT_TRUE(r.next_reader_entry.has_value()) << out;
        EXPECT_EQ(*r.next_reader_entry <= r.next_deadline, g.loads) << out;
        EXPECT_EQ(loomcheck::records.at(1).loaded(), g.loads) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, GapEdge,
                         testing::Values(gap_case{"just_inside", 1370, true},
                                         gap_case{"just_outside", 1390, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The burner with a last LD B,fine; DJNZ $ before its POP HL: a little more, in steps of 13
// T-states (more when contended).
std::vector<uint8_t> fine_burner(uint16_t rounds, uint8_t fine) {
    std::vector<uint8_t> code = burner(rounds);
    code.insert(code.begin() + 13, {0x06, fine, 0x10, 0xFE});
    return code;
}

// The gap's verdict on its own, on both sides of the deadline: the reader for the next block
// entered just before the latest moment its pilot allows, and just after it, where the rig's
// reader still gets the block whole (the deadline holds a pulse and the spread of the reader's
// one-second wait in hand). Only the verdict on the gap can then fail the check, and it must:
// another Spectrum's wait, or the block at another place on the frame, misses it. The burner's
// counts put the reader about 1.5 ms (48K) and 3.7 ms (128K) inside at phase 0 (0.5 ms and more
// at the worst phase), and 0.7 to 0.9 ms outside; the 128K plays the signal Fuse plays, as the
// counts were found on it.
struct deadline_case {
    int machine;
    uint16_t rounds;
    uint8_t fine;
    bool in_time;
};

void PrintTo(const deadline_case &g, std::ostream *os) {
    *os << g.machine << "K, " << g.rounds << " rounds and " << int(g.fine);
}

class GapVerdict : public testing::TestWithParam<deadline_case> {};

TEST_P(GapVerdict, StatusFollowsTheDeadline) {
    const deadline_case &g = GetParam();
    scratch s;
    std::vector<tape_file> files = {
        {"burn.bin", fine_burner(g.rounds, g.fine), 25000, 0, false, 25000},
        {"next.bin", noise(50, 33), 45000},
        {"prog.bin", parking_program(), 30000, 0, false, 30000}};
    std::string tzx = build_tape(s, files);
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    int status = check(tzx, g.machine, {}, fuse_speed(g.machine));
    std::string out = testing::internal::GetCapturedStdout();
    const loomcheck::block_record &r = loomcheck::records.at(0);
    ASSERT_TRUE(r.next_reader_entry.has_value()) << out;
    const int64_t margin = int64_t(r.next_deadline) - int64_t(*r.next_reader_entry);
    // Where the case lies against the deadline at its worst phase, and that the rig's reader got
    // the block anyway.
    ASSERT_EQ(margin >= 0, g.in_time) << margin << "\n" << out;
    ASSERT_GT(margin, g.in_time ? 1000 : -4000) << out;
    ASSERT_TRUE(loomcheck::records.at(1).loaded()) << out;
    EXPECT_EQ(status, g.in_time ? 0 : 1) << out;
    const std::string verdict = g.in_time ? "\nLoaded\n" : "\nNOT loaded\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), verdict.size())), verdict) << out;
}

INSTANTIATE_TEST_SUITE_P(Edge, GapVerdict,
                         testing::Values(deadline_case{48, 1378, 128, true},
                                         deadline_case{48, 1380, 1, false},
                                         deadline_case{128, 1382, 128, true},
                                         deadline_case{128, 1386, 1, false}),
                         [](const auto &info) {
                             return std::to_string(info.param.machine) + "k_" +
                                    (info.param.in_time ? "inside" : "outside");
                         });

// A recording of the tape made by other programs (a WAV by tape2wav, a CSW by tapeconv) carries
// no block structure: the verdict and every byte loaded are those of the TZX, also for a tape that
// does not load.
TEST(Recordings, LoadLikeTheirTzx) {
    phase_zero_only one_phase;
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "whole");
        scratch s;
        std::vector<tape_file> files = small_tape();
        std::string tzx = build_tape(s, files);
        ASSERT_FALSE(tzx.empty());
        if (cut)
            cut_at_second_block(tzx, true);
        std::string out;
        ASSERT_EQ(run({TAPE2WAV, tzx, s.path("tape.wav")}, out), 0) << out;
        ASSERT_EQ(run({TAPECONV, tzx, s.path("tape.csw")}, out), 0) << out;
        for (int machine : {48, 128}) {
            SCOPED_TRACE(machine);
            int expected = check(tzx, machine);
            EXPECT_EQ(expected, cut ? 1 : 0);
            std::vector<std::vector<uint8_t>> loaded;
            for (const auto &f : files)
                loaded.push_back(ram(machine == 128 ? f.bank : 0, f.address, f.bytes.size()));
            for (const char *name : {"tape.wav", "tape.csw"}) {
                SCOPED_TRACE(name);
                EXPECT_EQ(check(s.path(name), machine), expected);
                EXPECT_EQ(loomcheck::records.size(), files.size());
                for (size_t i = 0; i < files.size(); ++i)
                    EXPECT_EQ(ram(machine == 128 ? files[i].bank : 0, files[i].address,
                                  files[i].bytes.size()),
                              loaded[i])
                        << files[i].name;
            }
        }
    }
}

// A later block over an earlier one's bytes is what a template may mean: a note naming both
// blocks and the addresses, and the tape still loads.
TEST(Overlap, LaterBlockOverAnEarlierOneIsANote) {
    phase_zero_only one_phase;
    scratch s;
    std::vector<uint8_t> one = noise(100, 6), two = noise(100, 7);
    std::string tzx = build_tape(s, {{"one.bin", one, 40000},
                                     {"two.bin", two, 40050},
                                     {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    int status = check(tzx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(loomcheck::breaches.empty()) << out;
    EXPECT_NE(out.find("Note: block 2 writes data over block 1's data at 40050..40099 (50 bytes)"),
              std::string::npos)
        << out;
    std::vector<uint8_t> expected(one.begin(), one.begin() + 50);
    expected.insert(expected.end(), two.begin(), two.end());
    EXPECT_EQ(ram(0, 40000, 150), expected);
}

// A compressed block paged into RAM bank 2 on the 128K unpacks over the loader itself, which then
// runs wild and writes all over memory: the run still ends soon, with a bounded report.
TEST(Runaway, EndsWithABoundedReport) {
    phase_zero_only one_phase;
    scratch s;
    std::string tzx = build_tape(
        s, {{"wild.bin", packable(3000, 3), 49152 + 33622 - 32768 - 50, 2, true, 0, 40000},
            {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    int status = check(tzx, 128);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(loomcheck::breaches.empty());
    EXPECT_LE(loomcheck::breaches.size(), loomcheck::max_runs);
    EXPECT_NE(out.find("Stopped: "), std::string::npos) << out.substr(out.size() - 2000);
}

} // namespace
