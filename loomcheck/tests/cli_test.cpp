// The loomcheck program itself: its command line, its report and its exit status.
#include "support.h"
#include "symbols.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace loomtest;

namespace {

// Each case goes through the whole program by way of run(), and passes when the exit status is 1
// and the output contains the case's message. The tape.tzx named in the cases is not created here,
// so a complaint about an option has to come out without a readable tape behind it.
TEST(CommandLine, BadArgumentsAreRefused) {
    // message is looked up as a substring, so it may be just the telling part. Where it closes
    // with \n it also pins the end of the line: "not 2s\n" fails if anything follows the refused
    // value.
    struct bad {
        std::vector<std::string> args;
        const char *message;
    };
    // Several values sit just past a limit: 0x10000 is one above 16 bits, 3600.5 is above 3600
    // seconds, 9.99 and 1000.5 lie on either side of 10 to 1000. LOOMCHECK serves as a file that
    // surely exists but is neither tape nor symbol file. The two --screen cases take both ways
    // through output_writable: "/" is caught by stat as a directory, while the missing folder
    // makes the first probe's fopen fail with ENOENT, which ends the loop at once.
    const bad cases[] = {
        {{}, "Usage:"},
        {{"--machine", "16", "tape.tzx"}, "--machine takes 48 or 128"},
        {{"--dump", "16384", "tape.tzx"}, "bad dump"},
        {{"--dump", "16384:x", "tape.tzx"}, "bad dump"},
        {{"--until", "70000", "tape.tzx"}, "bad address"},
        {{"--bogus", "tape.tzx"}, "Usage:"},
        {{"one.tzx", "two.tzx"}, "Usage:"},
        {{"no-such-tape.tzx"}, "cannot read no-such-tape.tzx: No such file or directory\n"},
        {{"--roms", "/no/such/folder", LOOMCHECK},
         "loomcheck: cannot read /no/such/folder/opense.rom: No such file or directory\n"
         "loomcheck: no usable ROM in /no/such/folder"},
        {{"--until", "start", "tape.tzx"},
         "loomcheck: bad address start: no such number, and a label needs --symbols FILE.sym\n"},
        {{"--dump", "start:4", "tape.tzx"},
         "loomcheck: bad dump start:4 (ADDR:LEN): no such number, and a label needs --symbols"},
        {{"--until", "0x10000", "tape.tzx"}, "loomcheck: bad address 0x10000\n"},
        {{"--symbols", "no-such.sym", "tape.tzx"},
         "loomcheck: cannot read no-such.sym: No such file or directory\n"},
        {{"--symbols", LOOMCHECK, "tape.tzx"}, "line 1 is no line of a pasmo symbol file"},
        {{"--run-for", "0", "tape.tzx"},
         "loomcheck: --run-for takes seconds above 0, at most 3600, as digits with at most one "
         "decimal point, not 0\n"},
        {{"--run-for", "3600.5", "tape.tzx"}, "not 3600.5\n"},
        {{"--run-for", "2s", "tape.tzx"}, "not 2s\n"},
        {{"--run-for", "-1", "tape.tzx"}, "not -1\n"},
        {{"--screen", "/no/such/folder/shot.png", "tape.tzx"},
         "loomcheck: cannot write /no/such/folder/shot.png: No such file or directory\n"},
        {{"--screen", "/", "tape.tzx"}, "loomcheck: cannot write /: Is a directory\n"},
        {{"--speed", "0", "tape.tzx"}, "--speed takes a percent from 10 to 1000, not 0"},
        {{"--speed", "-80", "tape.tzx"}, "not -80"},
        {{"--speed", "fast", "tape.tzx"}, "not fast"},
        {{"--speed", "1e2", "tape.tzx"}, "not 1e2"},
        {{"--speed", "12.5.3", "tape.tzx"}, "not 12.5.3"},
        {{"--speed", ".", "tape.tzx"}, "not ."},
        {{"--speed", "", "tape.tzx"}, "not \n"},
        {{"--speed", "9.99", "tape.tzx"}, "not 9.99"},
        {{"--speed", "1000.5", "tape.tzx"}, "not 1000.5"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {LOOMCHECK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Quoted for the failure text only, so that the empty --speed value shows up as ''.
        std::string args;
        for (const std::string &a : c.args)
            args += "'" + a + "' ";
        std::string out;
        EXPECT_EQ(run(argv, out), 1) << args;
        EXPECT_NE(out.find(c.message), std::string::npos) << args << "\n" << out;
        // A refused speed must print the usage as well as its own message. The check looks at the
        // first argument, so a new speed case has to start with --speed to get it.
        if (!c.args.empty() && c.args[0] == "--speed") {
            EXPECT_NE(out.find("Usage:"), std::string::npos) << args << "\n" << out;
        }
    }
}

// Calls parse_arguments inside the test process, unlike the test above, because the parsed number
// is read back from the global settings.
TEST(CommandLine, SpeedIsAPercent) {
    // A value of 0.0 marks a text that must be refused. 10 and 1000 are the ends of the range and
    // must both be accepted.
    for (auto [text, value] :
         {std::pair{"80", 80.0}, std::pair{"125", 125.0}, std::pair{"97.5", 97.5},
          std::pair{"10", 10.0}, std::pair{"1000", 1000.0}, std::pair{".5e", 0.0}}) {
        char prog[] = "loomcheck", opt[] = "--speed", tape[] = "t.tzx";
        // argv takes pointers to writable char, hence the arrays above and this string copy, which
        // has to outlive the call.
        std::string v = text;
        char *argv[] = {prog, opt, v.data(), tape};
        testing::internal::CaptureStdout();
        int status = loomcheck::parse_arguments(4, argv);
        // Ends the capture begun before the call; googletest allows one stdout capture at a time,
        // so leaving this out would break the next round. The text itself is not needed.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, value > 0 ? 0 : 1) << text;
        if (value > 0) {
            // Exact comparison works because these percentages, 97.5 included, have exact binary
            // values.
            EXPECT_EQ(loomcheck::settings.speed, value) << text;
        }
    }
}

TEST(CommandLine, ReportsDumpsAndRunsUntilAnAddress) {
    scratch s;
    std::vector<uint8_t> data = noise(40, 21);
    // The noise block is plain data at 40000; the second block is the program, loaded at 30000 and
    // entered there, which makes 30000 the last jump.
    std::string tzx = build_tape(
        s, {{"data.bin", data, 40000}, {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());

    std::string out;
    // The parking program loops on its JR at 30001.
    ASSERT_EQ(run({LOOMCHECK, "--machine", "128", "--until", "30001", "--dump", "30000:3", "--dump",
                   "0x9C40:20", tzx},
                  out),
              0)
        << out;
    // Numbers are reported in decimal however they were typed: 0x9C40:20 comes back as 40000:20.
    // The bytes F3 18 FE are DI and a JR with offset -2, which lands on itself at 30001.
    for (const char *line :
         {"Block 1 (TZX block 4): 40 bytes at 40000..40039, RAM bank 0",
          "Block 2 (TZX block 5): 3 bytes at 30000..30002, RAM bank 0, jump 30000",
          "Last jump reached: 30000", "30001 reached", "Dump 30000:3", "30000: F3 18 FE",
          "Dump 40000:20", "real time", "Loaded"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The expected row is built from the noise actually put on the tape, in the dump's two-digit
    // upper-case hexadecimal.
    char first_row[80];
    std::snprintf(first_row, sizeof first_row, "40000: %02X %02X %02X", data[0], data[1], data[2]);
    EXPECT_NE(out.find(first_row), std::string::npos) << out;

    // An address the program never reaches: the last jump alone is not enough.
    EXPECT_EQ(run({LOOMCHECK, "--until", "12345", tzx}, out), 1) << out;
    EXPECT_NE(out.find("12345 not reached"), std::string::npos) << out;
    // An unreached address must change the verdict as well as the exit status, though the tape's
    // blocks are the same ones that loaded above.
    EXPECT_NE(out.find("NOT loaded"), std::string::npos) << out;
}

// A program assembled by pasmo, its labels read from pasmo's own symbol file: at `start` it waits
// about 1 s (two rounds of 65536 passes of 26 T-states, in memory the ULA does not hold up),
// then sets `flag` and parks at `park`.
const char waiting_program[] = "\torg 40000\n"
                               "start:\tdi\n"
                               "\tld d,2\n"
                               "round:\tld bc,0\n"
                               "pass:\tdec bc\n"
                               "\tld a,b\n"
                               "\tor c\n"
                               "\tjr nz,pass\n"
                               "\tdec d\n"
                               "\tjr nz,round\n"
                               "\tld a,55h\n"
                               "\tld (flag),a\n"
                               "park:\tjr park\n"
                               "flag:\tdefb 0\n";

// The wait takes 2 * 65536 * 26 = 3407872 T-states, about 0.97 s at 3.5 MHz. Stops at 0.5 s and
// 1.5 s therefore fall clearly before and after the program sets flag; changing the loop means
// choosing these times anew.
TEST(CommandLine, RunForAndLabelsFromPasmosSymbolFile) {
    scratch s;
    // The temporary stream closes at the end of this statement, so the source is complete on disk
    // before pasmo opens it.
    std::ofstream(s.path("wait.asm")) << waiting_program;
    std::string out;
    // The file names are relative, so pasmo has to run in the scratch folder.
    ASSERT_EQ(run({PASMO, "--bin", "wait.asm", "wait.bin", "wait.sym"}, out, s.dir.string()), 0)
        << out;
    std::string tzx =
        build_tape(s, {{"wait.bin", read_file(s.path("wait.bin")), 40000, 0, false, 40000}});
    ASSERT_FALSE(tzx.empty());
    const std::string sym = s.path("wait.sym");
    // Looked up instead of written out, so the expected addresses follow when the program's length
    // changes. As it stands, park is 40019 (9C53) and flag 40021.
    const uint16_t flag = testsupport::pasmo_symbol(sym, "flag");
    const uint16_t park = testsupport::pasmo_symbol(sym, "park");
    char pc_hex[16];
    std::snprintf(pc_hex, sizeof pc_hex, "PC=%04X", park);
    // Joined as dump + set, these require the row of bytes to come directly under its heading. 00
    // is the byte loaded from the tape, 55 the one the program stores.
    const std::string at_park = pc_hex, dump = "Dump " + std::to_string(flag) + ":1\n",
                      not_set = std::to_string(flag) + ": 00\n",
                      set = std::to_string(flag) + ": 55\n";
    // The cases also vary the order of options: one gives --dump flag:1 ahead of --symbols, so a
    // label must resolve even when its symbol file is named later.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        // Without --run-for the run stops at the last jump: nothing of the program has run.
        {{"--symbols", sym, "--dump", "flag:1"}, 0, {dump + not_set, "PC=9C40"}},
        {{"--run-for", "0.5", "--symbols", sym, "--dump", "flag:1"},
         0,
         {"Stopped 0.50 s after the last jump (--run-for)\n", dump + not_set}},
        {{"--dump", "flag:1", "--run-for", "1.5", "--symbols", sym},
         0,
         {"Stopped 1.50 s after the last jump (--run-for)\n", dump + set, at_park}},
        // --until a label: it must be reached before the stop, which comes at --run-for's end.
        {{"--symbols", sym, "--until", "park", "--run-for", "2"},
         0,
         {std::to_string(park) + " reached\n", "Stopped 2.00 s after the last jump", at_park}},
        // --until not reached by then: the check fails.
        {{"--symbols", sym, "--until", "park", "--run-for", "0.5"},
         1,
         {std::to_string(park) + " not reached\n", "Stopped 0.50 s after the last jump",
          "NOT loaded"}},
        {{"--symbols", sym, "--until", "Park"},
         1,
         {"loomcheck: bad address Park: no label Park in " + sym +
          " (labels are told apart by letter case)\n"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {LOOMCHECK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(tzx);
        std::string args;
        for (const std::string &a : c.args)
            args += a + " ";
        EXPECT_EQ(run(argv, out), c.status) << args << "\n" << out;
        for (const std::string &line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << args << "\n" << line << "\n" << out;
    }
    // The time the program ran, from the last jump to the stop: the report's own figures.
    ASSERT_EQ(run({LOOMCHECK, tzx}, out), 0);
    // Skips the nine characters of "Emulated " and lets stod read the number up to the first
    // character that is no part of it. The report's wording and this offset must change together.
    double at_jump = std::stod(out.substr(out.find("Emulated ") + 9));
    ASSERT_EQ(run({LOOMCHECK, "--run-for", "1.5", tzx}, out), 0);
    double at_stop = std::stod(out.substr(out.find("Emulated ") + 9));
    // Both runs load the same tape, so subtracting cancels the loading time and leaves what ran
    // after the last jump.
    EXPECT_NEAR(at_stop - at_jump, 1.5, 0.01) << out;
}

} // namespace
