// Tape files are known by their contents, never by their names: every kind libspectrum reads is
// read, and a compressed file is refused before libspectrum could try to unpack it.
#include "support.h"

#include <gtest/gtest.h>

using namespace loomtest;

namespace {

struct kind_case {
    const char *name;
    std::string command; // a shell command line: makes "file.tzx" from "tape.tzx" in the folder
    const char *report;  // what loomcheck says of it
};

void PrintTo(const kind_case &k, std::ostream *os) {
    *os << k.name;
}

class Kinds : public testing::TestWithParam<kind_case> {};

// Every file is called "file.tzx", whatever it holds.
TEST_P(Kinds, KnownByContents) {
    phase_zero_only one_phase;
    const kind_case &k = GetParam();
    scratch s;
    std::string tzx = build_tape(s, {{"data.bin", noise(200, 41), 40000},
                                     {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());
    std::string out;
    ASSERT_EQ(run_shell(k.command, out, s.dir.string()), 0) << out;
    int status = run({LOOMCHECK, s.path("file.tzx")}, out);
    EXPECT_NE(out.find(k.report), std::string::npos) << out;
    EXPECT_EQ(status, std::string(k.report).find("Loaded") == 0 ? 0 : 1) << out;
}

// TAP, CSW and WAV as other programs write them: the TAP holds the turbo blocks at the ROM's
// speed, which the turbo reader cannot read, but the ROM still loads the loader from it.
INSTANTIATE_TEST_SUITE_P(
    Files, Kinds,
    testing::Values(
        kind_case{"tzx", "cp tape.tzx file.tzx", "Loaded"},
        kind_case{"wav", "'" TAPE2WAV "' tape.tzx t.wav && mv t.wav file.tzx", "Loaded"},
        kind_case{"csw", "'" TAPECONV "' tape.tzx t.csw && mv t.csw file.tzx", "Loaded"},
        kind_case{"tap", "'" TAPECONV "' tape.tzx t.tap && mv t.tap file.tzx", "(TAP): 6 blocks"},
        kind_case{"tap_a_byte_short",
                  "'" TAPECONV "' tape.tzx t.tap && head -c -1 t.tap > file.tzx",
                  "is no tape: not a tape of any kind read here"},
        kind_case{"gzip", "gzip -c tape.tzx > file.tzx", "is no tape: a gzip file"},
        kind_case{"bzip2", "bzip2 -c tape.tzx > file.tzx", "is no tape: a bzip2 file"},
        kind_case{"zip", "printf 'PK\\003\\004' > file.tzx && cat tape.tzx >> file.tzx",
                  "is no tape: a zip file"},
        kind_case{"pzx_without_blocks", "printf 'PZXT\\010\\000\\000\\000' > file.tzx",
                  "is no tape: "}),
    [](const auto &info) { return std::string(info.param.name); });

// The TAP's blocks load through the ROM, and its turbo data, now at the ROM's speed, cannot be
// read: every bit reads as a 1, and the program jumped to is not there.
TEST(Kinds, TapWithTurboBlocksAtRomSpeedIsNotLoaded) {
    scratch s;
    std::string tzx = build_tape(s, {{"data.bin", noise(200, 41), 40000},
                                     {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());
    std::string out;
    ASSERT_EQ(run({TAPECONV, tzx, s.path("tape.tap")}, out), 0) << out;
    testing::internal::CaptureStdout();
    int status = check(s.path("tape.tap"));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(loomcheck::tape_kind, zxrig::TapeKind::tap);
    EXPECT_TRUE(loomcheck::loader_started) << out;
    EXPECT_EQ(ram(0, 40000, 200), std::vector<uint8_t>(200, 0xFF));
    EXPECT_NE(out.find("NOT loaded"), std::string::npos) << out;
}

} // namespace
