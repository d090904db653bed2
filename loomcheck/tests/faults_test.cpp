// Tapes that must not be called loaded: layouts that break the loader's memory plan, damaged
// turbo blocks, and an unpacking that takes longer than the gap before the next block.
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace loomtest;

namespace {

struct bad_layout {
    const char *name;
    int machine;
    std::vector<tape_file> files;
    int entry;          // the block that breaks the plan
    const char *what;   // the breach expected
    uint16_t first_low; // its first address lies in first_low..first_high
    uint16_t first_high;
};

// The tape builder refuses every one of these layouts: each block is built at 40000 or 41000 and
// put in its place in the load table afterwards.
std::vector<bad_layout> bad_layouts() {
    const std::vector<uint8_t> prog = parking_program();
    return {
        {"one_byte_into_the_image",
         48,
         {{"edge.bin", noise(401, 1), 33622 - 400, 0, false, 0, 40000},
          {"prog.bin", prog, 30000, 0, false, 30000}},
         0,
         "data over the loader image",
         33622,
         33622},
        {"over_the_machine_stack",
         48,
         {{"low.bin", noise(100, 2), 24520, 0, false, 0, 40000},
          {"prog.bin", prog, 30000, 0, false, 30000}},
         0,
         "data over the machine stack in use",
         24520,
         24575},
        {"unpacking_over_the_work_table",
         48,
         {{"work.pak", packable(500, 3), 32700, 0, true, 0, 40000},
          {"prog.bin", prog, 30000, 0, false, 30000}},
         0,
         "unpacked data over the unpacker's work table",
         32768,
         32768},
        {"over_table_entries_not_yet_handled",
         48,
         {{"table.bin", noise(20, 4), 34034, 0, false, 0, 41000},
          {"x.bin", noise(10, 5), 40000},
          {"prog.bin", prog, 30000, 0, false, 30000}},
         0,
         "data over load table entries not yet handled",
         34034,
         34034},
        // RAM bank 2 paged in at 49152 is the RAM at 32768, where the loader image lies.
        {"bank_2_seen_over_the_image",
         128,
         {{"bank2.bin", noise(100, 9), 49152 + (33622 - 32768), 2, false, 0, 40000},
          {"prog.bin", prog, 30000, 0, false, 30000}},
         0,
         "data over the loader image",
         49152 + (33622 - 32768),
         49152 + (33622 - 32768)},
        // The packed data lands at 34045; unpacking from 34100 catches up with it.
        {"unpacking_over_its_own_packed_data",
         48,
         {{"self.pak", packable(3000, 8), 34100, 0, true, 0, 40000},
          {"prog.bin", prog, 30000, 0, false, 30000}},
         0,
         "unpacked data over its packed data not yet read",
         34100,
         36000},
    };
}

void PrintTo(const bad_layout &l, std::ostream *os) {
    *os << l.name;
}

class Breaches : public testing::TestWithParam<bad_layout> {};

TEST_P(Breaches, AreNamedWithBlockAndAddress) {
    phase_zero_only one_phase;
    const bad_layout &l = GetParam();
    scratch s;
    std::string tzx = build_tape(s, l.files);
    ASSERT_FALSE(tzx.empty());
    EXPECT_EQ(check(tzx, l.machine), 1);
    bool found = false;
    for (const auto &b : loomcheck::breaches)
        if (b.what == l.what) {
            found = true;
            EXPECT_GE(b.first, l.first_low);
            EXPECT_LE(b.first, l.first_high);
            EXPECT_EQ(b.entry, l.entry);
        }
    EXPECT_TRUE(found) << "no breach \"" << l.what << "\"";
}

INSTANTIATE_TEST_SUITE_P(Layouts, Breaches, testing::ValuesIn(bad_layouts()),
                         [](const auto &info) { return std::string(info.param.name); });

struct damage {
    const char *name;
    size_t offset; // from the flag byte of the first turbo block: the byte changed, or where the
    uint8_t value; // block is cut off when `cut` is set
    const char *report;
    bool cut = false;
};

void PrintTo(const damage &d, std::ostream *os) {
    *os << d.name;
}

class Damaged : public testing::TestWithParam<damage> {};

TEST_P(Damaged, TurboBlockIsReportedNotLoaded) {
    phase_zero_only one_phase;
    const damage &d = GetParam();
    scratch s;
    std::vector<uint8_t> data = noise(600, 11);
    std::string tzx = build_tape(
        s, {{"data.bin", data, 40000}, {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());
    std::vector<uint8_t> bytes = read_file(tzx);
    size_t flag = block_offset(bytes, 4) + 19;
    ASSERT_EQ(bytes[flag], 0xFF);
    if (d.cut) {
        // The block ends early (the file stays a valid TZX): its signal breaks off mid-way.
        size_t end = flag + 602;
        bytes.erase(bytes.begin() + static_cast<long>(flag + d.offset),
                    bytes.begin() + static_cast<long>(end));
        bytes[flag - 3] = static_cast<uint8_t>(d.offset);
        bytes[flag - 2] = static_cast<uint8_t>(d.offset >> 8);
        bytes[flag - 1] = 0;
    } else {
        bytes[flag + d.offset] = d.value;
    }
    write_file(tzx, bytes);

    testing::internal::CaptureStdout();
    int status = check(tzx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << out;
    ASSERT_FALSE(loomcheck::records.empty());
    EXPECT_FALSE(loomcheck::records[0].loaded());
    // The loader itself stays within its bounds: the saved byte never lands outside the block.
    EXPECT_TRUE(loomcheck::breaches.empty()) << out;
    EXPECT_NE(out.find(d.report), std::string::npos) << out;
    EXPECT_NE(out.find("NOT loaded"), std::string::npos) << out;
    // The loader finds the block bad and halts for good: the run ends there, before the program's
    // block has played, not at its time bound.
    EXPECT_TRUE(loomcheck::records[0].stopped);
    EXPECT_NE(out.find("  the loader found the block bad and stopped\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nStopped: the loader found block 1 bad and halted, the border red (PC="),
              std::string::npos)
        << out;
    EXPECT_TRUE(z80ex_doing_halt(loomcheck::machine->cpu()));
    EXPECT_EQ(loomcheck::machine->reg(regIFF1), 0);
    EXPECT_LT(loomcheck::machine->tstates(), loomcheck::machine->tape_end());
}

INSTANTIATE_TEST_SUITE_P(Blocks, Damaged,
                         testing::Values(damage{"data_byte", 300, 0x5A, "checksum error"},
                                         damage{"flag_byte", 0, 0x00, "no bytes stored"},
                                         damage{"cut_short", 301, 0, "cut short: 300 of 600",
                                                true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A packed stream that takes long to unpack for its size: every match is one byte long and
// carries a 15-bit offset field (offset 1). Widths: length entry 0 and offset entry 48 get 0 and
// 15 bits, the rest 0.
std::vector<uint8_t> slow_stream(int matches) {
    std::vector<uint8_t> out(26, 0);
    out[24] = 0xF0;      // entry 48's width in the high half of the 25th byte
    out.push_back(0xAA); // the first literal
    std::vector<bool> bits;
    for (int i = 0; i < matches; ++i) {
        bits.push_back(false);              // a match
        bits.push_back(true);               // length index 0: length 1
        bits.insert(bits.end(), 2, false);  // selector 0: offset entry 48
        bits.insert(bits.end(), 15, false); // offset 1 + 0
    }
    bits.push_back(false);
    bits.insert(bits.end(), 16, false); // the end token
    bits.push_back(true);
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t j = 0; j < 8 && i + j < bits.size(); ++j)
            b |= bits[i + j] ? 0x80 >> j : 0;
        out.push_back(b);
    }
    return out;
}

// The gap behind a block (its pause and the part of the next pilot the reader can miss) is about
// 1.67 s. On our loader each of these matches takes about 1,500 T-states to unpack: 1,500 of them
// fit into the gap, 4,500 do not.
class Gap : public testing::TestWithParam<int> {};

TEST_P(Gap, UnpackingTooSlowForTheGapIsReported) {
    const int matches = GetParam();
    const bool in_time = matches < 3000;
    scratch s;
    // A packer pair that passes the stream through unchanged: the "file" is the packed stream.
    std::ofstream(s.path("passpack")) << "#!/bin/sh\ncp \"$5\" \"$4\"\n";
    std::ofstream(s.path("exoopt")) << "#!/bin/sh\ncp \"$1\" \"$2\"\n";
    std::filesystem::permissions(s.path("passpack"), std::filesystem::perms::owner_all);
    std::filesystem::permissions(s.path("exoopt"), std::filesystem::perms::owner_all);
    std::string tzx = build_tape(s,
                                 {{"slow.pak", slow_stream(matches), 49152, 0, true},
                                  {"next.bin", noise(50, 12), 45000},
                                  {"prog.bin", parking_program(), 30000, 0, false, 30000}},
                                 s.path("passpack"), s.dir.string());
    ASSERT_FALSE(tzx.empty());
    // tapeloom lengthens the pause behind a block this slow; the check has to find the gap too
    // short with the standard 1000 ms pause put back.
    std::vector<uint8_t> bytes = read_file(tzx);
    size_t pause = block_offset(bytes, 4) + 14;
    if (!in_time) {
        EXPECT_GT(bytes[pause] | bytes[pause + 1] << 8, 1000);
    }
    bytes[pause] = 1000 & 0xFF;
    bytes[pause + 1] = 1000 >> 8;
    write_file(tzx, bytes);

    testing::internal::CaptureStdout();
    int status = check(tzx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, in_time ? 0 : 1) << out;
    ASSERT_EQ(loomcheck::records.size(), 3u);
    const loomcheck::block_record &slow = loomcheck::records[0];
    EXPECT_TRUE(slow.loaded());
    EXPECT_EQ(slow.unpacked, matches + 1u);
    ASSERT_TRUE(slow.next_reader_entry.has_value());
    EXPECT_EQ(*slow.next_reader_entry <= slow.next_deadline, in_time) << out;
    EXPECT_EQ(out.find("too late") == std::string::npos, in_time) << out;
    EXPECT_EQ(loomcheck::records[1].loaded(), in_time) << out;
    EXPECT_EQ(loomcheck::last_jump_reached, in_time);
}

INSTANTIATE_TEST_SUITE_P(Matches, Gap, testing::Values(1500, 4500));

} // namespace

namespace {

// With no entry that leaves the loader, the driver walks on below the table into its own image.
TEST(LastEntry, MustStartAProgram) {
    phase_zero_only one_phase;
    scratch s;
    std::string tzx = build_tape(s, {{"a.bin", noise(20, 13), 40000}});
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    int status = check(tzx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(loomcheck::records.at(0).loaded());
    EXPECT_FALSE(loomcheck::last_jump_reached);
    EXPECT_NE(out.find("jumps back into the loader (33796)"), std::string::npos) << out;
}

// A program that halts with interrupts off on purpose, reached through an entry's jump before
// the last one, is not the loader's stop: the run goes on to its time bound and says so.
TEST(LastEntry, ProgramThatHaltsIsNotTheLoadersStop) {
    phase_zero_only one_phase;
    scratch s;
    const std::vector<uint8_t> di_halt{0xF3, 0x76};
    std::string tzx = build_tape(s, {{"halt.bin", di_halt, 40000, 0, false, 40000},
                                     {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    int status = check(tzx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(loomcheck::records.at(0).loaded()) << out;
    EXPECT_FALSE(loomcheck::records.at(0).stopped);
    EXPECT_EQ(out.find("bad and halted"), std::string::npos) << out;
    EXPECT_NE(out.find("Stopped: the loader had not made its last jump 10 s after the tape's end "
                       "(PC=9C41)"),
              std::string::npos)
        << out;
}

} // namespace
