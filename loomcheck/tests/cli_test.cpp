// The loomcheck program itself: its command line, its report and its exit status.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace loomtest;

namespace {

// Checks the command line from three sides: bad arguments must give exit status 1 and a fitting
// message, speed texts must parse to the right number, and a whole run on a freshly built tape
// must report its blocks, jumps and dumps. The first and last start the program and search its
// output; the middle one calls the parser in the test's own process, where the stored setting can
// be read.
TEST(CommandLine, BadArgumentsAreRefused) {
    struct bad {
        std::vector<std::string> args;
        const char *message;
    };
    // Messages are matched as substrings, so "not \n" proves that an empty speed is echoed as
    // nothing before the line end. The ROM case passes the program's own path as the tape, a file
    // that exists, so a missing tape can't be the complaint. 9.99 and 1000.5 lie just outside the
    // range; 1e2 would be 100, but exponents are refused.
    const bad cases[] = {
        {{}, "Usage:"},
        {{"--machine", "16", "tape.tzx"}, "--machine takes 48 or 128"},
        {{"--dump", "16384", "tape.tzx"}, "bad dump"},
        {{"--dump", "16384:x", "tape.tzx"}, "bad dump"},
        {{"--until", "70000", "tape.tzx"}, "bad address"},
        {{"--bogus", "tape.tzx"}, "Usage:"},
        {{"one.tzx", "two.tzx"}, "Usage:"},
        {{"no-such-tape.tzx"}, "cannot read no-such-tape.tzx"},
        {{"--roms", "/no/such/folder", LOOMCHECK}, "no usable ROM"},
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
        std::string args;
        // Quotes keep an empty argument visible in a failure message.
        for (const std::string &a : c.args)
            args += "'" + a + "' ";
        std::string out;
        EXPECT_EQ(run(argv, out), 1) << args;
        EXPECT_NE(out.find(c.message), std::string::npos) << args << "\n" << out;
        // A bad speed must bring the usage text as well as its own message. The first case has no
        // arguments, so emptiness is tested before args[0].
        if (!c.args.empty() && c.args[0] == "--speed") {
            EXPECT_NE(out.find("Usage:"), std::string::npos) << args << "\n" << out;
        }
    }
}

TEST(CommandLine, SpeedIsAPercent) {
    // A value of 0 marks a text that must be refused, here ".5e".
    for (auto [text, value] :
         {std::pair{"80", 80.0}, std::pair{"125", 125.0}, std::pair{"97.5", 97.5},
          std::pair{"10", 10.0}, std::pair{"1000", 1000.0}, std::pair{".5e", 0.0}}) {
        // argv takes pointers to writable characters, so the arguments are arrays and a string
        // copy, not literals.
        char prog[] = "loomcheck", opt[] = "--speed", tape[] = "t.tzx";
        std::string v = text;
        char *argv[] = {prog, opt, v.data(), tape};
        testing::internal::CaptureStdout();
        int status = loomcheck::parse_arguments(4, argv);
        // Ends the capture; the text is dropped, as only the status and the setting matter here.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, value > 0 ? 0 : 1) << text;
        if (value > 0) {
            EXPECT_EQ(loomcheck::settings.speed, value) << text;
        }
    }
}

TEST(CommandLine, ReportsDumpsAndRunsUntilAnAddress) {
    scratch s;
    std::vector<uint8_t> data = noise(40, 21);
    std::string tzx = build_tape(
        s, {{"data.bin", data, 40000}, {"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());

    // 0x9C40 is 40000, and the report is expected to name that dump in decimal.
    std::string out;
    // The parking program loops on its JR at 30001.
    ASSERT_EQ(run({LOOMCHECK, "--machine", "128", "--until", "30001", "--dump", "30000:3", "--dump",
                   "0x9C40:20", tzx},
                  out),
              0)
        << out;
    for (const char *line :
         {"Block 1 (TZX block 4): 40 bytes at 40000..40039, RAM bank 0",
          "Block 2 (TZX block 5): 3 bytes at 30000..30002, RAM bank 0, jump 30000",
          "Last jump reached: 30000", "30001 reached", "Dump 30000:3", "30000: F3 18 FE",
          "Dump 40000:20", "real time", "Loaded"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    char first_row[80];
    // The block holds generated bytes, so the expected start of its dump row is made from the data
    // itself.
    std::snprintf(first_row, sizeof first_row, "40000: %02X %02X %02X", data[0], data[1], data[2]);
    EXPECT_NE(out.find(first_row), std::string::npos) << out;

    // An address the program never reaches: the last jump alone is not enough.
    EXPECT_EQ(run({LOOMCHECK, "--until", "12345", tzx}, out), 1) << out;
    // The same tape now has to fail, because the address asked for decides the verdict.
    EXPECT_NE(out.find("12345 not reached"), std::string::npos) << out;
    EXPECT_NE(out.find("NOT loaded"), std::string::npos) << out;
}

} // namespace
