// The packer step with stand-in packer programs written by the tests.
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string packer_lines(const std::string &packer, const std::string &name, int length) {
    return "Going to execute: " + packer + " raw -c -o loomwork.tmp " + name + "\n" +
           "Going to execute: exoopt loomwork.tmp tapeloom.tmp\n" + name +
           " is a compressed block. Length: " + std::to_string(length) + " bytes\n" +
           "Going to execute: rm -f loomwork.tmp\n" + "Going to execute: rm -f tapeloom.tmp\n";
}

// Each compressed entry is packed three times: for the layout check before the tape is written,
// for the load table and for its turbo block.
TEST(PackerStep, PrintsEveryCommandAndPacksEachEntryThreeTimes) {
    Scratch s;
    s.packer_pair();
    Bytes s1 = random_bytes(30, 20), s2 = random_bytes(40, 21), p = random_bytes(20, 22);
    s.write("s1.bin", s1);
    s.write("s2.bin", s2);
    s.write("p.bin", p);
    // p.bin stops after its address, so bank, compressed and jump keep their 0, and the jump then
    // becomes 33796 as it does for s1.bin.
    Outcome r = build_tape(s, "3\ns1.bin 16384 0 1\np.bin 24576\ns2.bin 49152 4 1 32768\n",
                           {{"PACKER", "fakepack"}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, 28), "Using fakepack as a packer\n\n");
    // The text is cut at PROGRAM: to leave out what the layout check printed. From there the table
    // packs from the last entry back (s2, then s1), and the turbo blocks follow in template order
    // (s1, then s2).
    EXPECT_EQ(r.out.substr(r.out.find("PROGRAM:")),
              "PROGRAM:               GAME \n" + packer_lines("fakepack", "s2.bin", 44) +
                  "p.bin is not a compressed block. Length: 20 bytes\n" +
                  packer_lines("fakepack", "s1.bin", 34) + "CODE:                  GAME 33622\n" +
                  packer_lines("fakepack", "s1.bin", 34) +
                  "                        s1.bin load at 16384, RAM bank: 0 compressed:1, jump "
                  "to: 33796 \n"
                  "                         p.bin load at 24576, RAM bank: 0 compressed:0, jump "
                  "to: 33796 \n" +
                  packer_lines("fakepack", "s2.bin", 44) +
                  "                        s2.bin load at 49152, RAM bank: 4 compressed:1, jump "
                  "to: 32768 \n");
    auto blocks = read_tape(s.read("out.tzx"));
    ASSERT_EQ(blocks.size(), 7u);
    // The PK in front of the data comes from the packer and the EO from exoopt, so the prefix
    // shows that both steps ran, in this order.
    EXPECT_EQ(blocks[4].contents(), concat({text_bytes("EOPK"), s1}));
    EXPECT_EQ(blocks[5].contents(), p);
    EXPECT_EQ(blocks[6].contents(), concat({text_bytes("EOPK"), s2}));
    EXPECT_FALSE(s.exists("loomwork.tmp"));
    EXPECT_FALSE(s.exists("tapeloom.tmp"));
    // Each run got five arguments, the file name last.
    EXPECT_EQ(file_text(s.path("pack_args.log")),
              "5\ns1.bin\n5\ns2.bin\n5\ns2.bin\n5\ns1.bin\n5\ns1.bin\n5\ns2.bin\n");
}

// A blank would end the name in the template line, so the name spells its blanks as ${IFS}, which
// a shell would expand. It must reach the packer unchanged, as a single argument.
TEST(PackerStep, FileNameWithShellCharactersIsOneArgument) {
    Scratch s;
    s.packer_pair();
    const std::string name =
        "a;touch${IFS}pwned1;$(touch${IFS}pwned2)`touch${IFS}pwned3`|x&y>z'\"*.bin";
    Bytes data = random_bytes(25, 23);
    s.write(name, data);
    Outcome r = build_tape(s, "1\n" + name + " 32768 0 1 32768\n", {{"PACKER", "fakepack"}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(packer_lines("fakepack", name, 29)), std::string::npos);
    EXPECT_EQ(file_text(s.path("pack_args.log")),
              "5\n" + name + "\n5\n" + name + "\n5\n" + name + "\n");
    // Had a shell read the name, its touch commands would have left files such as pwned1 here. The
    // list also leaves no room for the temporary files.
    for (const auto &entry : std::filesystem::directory_iterator(s.work())) {
        std::string f = entry.path().filename().string();
        EXPECT_TRUE(f == name || f == "template.txt" || f == "out.tzx" || f == "pack_args.log")
            << f;
    }
    auto blocks = read_tape(s.read("out.tzx"));
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[4].contents(), concat({text_bytes("EOPK"), data}));
}

// The name is passed as ./-o.bin so that the packer cannot take it for its -o option, while the
// length line keeps the template's spelling. packer_lines uses one name for both and does not fit
// here.
TEST(PackerStep, FileNameStartingWithDashIsNoOption) {
    Scratch s;
    s.packer_pair();
    Bytes data = random_bytes(9, 27);
    s.write("-o.bin", data);
    Outcome r = build_tape(s, "1\n-o.bin 32768 0 1 32768\n", {{"PACKER", "fakepack"}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Going to execute: fakepack raw -c -o loomwork.tmp ./-o.bin\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n-o.bin is a compressed block. Length: 13 bytes\n"), std::string::npos);
    EXPECT_EQ(file_text(s.path("pack_args.log")), "5\n./-o.bin\n5\n./-o.bin\n5\n./-o.bin\n");
    EXPECT_EQ(read_tape(s.read("out.tzx"))[4].contents(), concat({text_bytes("EOPK"), data}));
}

// Whatever goes wrong in the packer step, no packed data reaches the tape:
// the length is 0 in both runs and the turbo block fails after head and flag.
TEST(PackerStep, FailuresGiveNoPackedData) {
    struct Case {
        const char *what;
        std::string packer_env;  // value of PACKER
        std::string exoopt_body; // empty: the stand-in exoopt
        std::string file;        // file name in the template
        std::string start_error; // expected "Cannot start" line
        std::string packer_end;  // expected line on how the packer ended
        std::string exoopt_end;  // and exoopt
    } cases[] = {
        {"packer exits 1 after writing", "failpack", "", "s.bin", "",
         "failpack ended with status 1\n", ""},
        {"exoopt exits 3 after writing", "fakepack", "cat \"$1\" > \"$2\"; exit 3", "s.bin", "", "",
         "exoopt ended with status 3\n"},
        {"exoopt exits 0 and writes nothing", "fakepack", "exit 0", "s.bin", "", "", ""},
        {"exoopt killed by a signal", "fakepack", "cat \"$1\" > \"$2\"; kill -9 $$", "s.bin", "",
         "", "exoopt was ended by signal 9 (Killed)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        s.packer_pair();
        s.script("failpack", "printf junk > \"$4\"; exit 1");
        if (!c.exoopt_body.empty())
            s.script("exoopt", c.exoopt_body);
        s.write("s.bin", random_bytes(30, 24));
        // Left over from an earlier run: must never reach the tape.
        s.write("loomwork.tmp", "STALE");
        s.write("tapeloom.tmp", "STALE-STALE");
        Outcome r =
            build_tape(s, "1\n" + c.file + " 32768 0 1 32768\n", {{"PACKER", c.packer_env}});
        EXPECT_EQ(r.status, 1);
        std::string once =
            "Going to execute: " + c.packer_env + " raw -c -o loomwork.tmp " + c.file + "\n" +
            c.start_error + c.packer_end + "Going to execute: exoopt loomwork.tmp tapeloom.tmp\n" +
            c.exoopt_end + c.file + " is a compressed block. Length: 0 bytes\n" +
            "Going to execute: rm -f loomwork.tmp\n" + "Going to execute: rm -f tapeloom.tmp\n";
        EXPECT_EQ(r.out.substr(r.out.find("PROGRAM:")),
                  "PROGRAM:               GAME \n" + once + "CODE:                  GAME 33622\n" +
                      once + "Error writing TZX block\nError writing block  from " + c.file + "\n");
        EXPECT_EQ(r.out.find("STALE"), std::string::npos);
        // The failed run leaves no tape and no file of its own.
        EXPECT_FALSE(s.exists("out.tzx"));
        EXPECT_EQ(s.exists("loomwork.tmp") || s.exists("tapeloom.tmp"), false);
    }
}

// A packer or exoopt that cannot be started says so once and ends the run, in the layout check,
// before anything else is packed and before a tape exists.
TEST(PackerStep, ProgramThatCannotBeStartedStopsTheRun) {
    struct Case {
        const char *what;
        Env env;
        bool with_exoopt;
        std::string command; // the command shown before the message, when one is run
        std::string message;
    } cases[] = {
        {"the default packer",
         {},
         true,
         "exomizer.exe raw -c -o loomwork.tmp s.bin",
         "Cannot start the packer exomizer.exe: No such file or directory; set PACKER=loompack to "
         "use the kit's packer\n"},
        {"a packer that is not there",
         {{"PACKER", "nosuchpacker -x"}},
         true,
         "nosuchpacker -x raw -c -o loomwork.tmp s.bin",
         "Cannot start the packer nosuchpacker: No such file or directory; set PACKER=loompack to "
         "use the kit's packer\n"},
        {"a packer that may not be run",
         {{"PACKER", "noexec"}},
         true,
         "noexec raw -c -o loomwork.tmp s.bin",
         "Cannot start the packer noexec: Permission denied; set PACKER=loompack to use the kit's "
         "packer\n"},
        {"an empty PACKER",
         {{"PACKER", " "}},
         true,
         "",
         "PACKER is empty: set PACKER=loompack to use the kit's packer\n"},
        {"exoopt not on PATH",
         {{"PACKER", "fakepack"}},
         false,
         "exoopt loomwork.tmp tapeloom.tmp",
         "Cannot start exoopt: No such file or directory; it comes with loompack and must be on "
         "PATH\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        s.packer_pair();
        if (!c.with_exoopt)
            std::filesystem::remove(s.bin() + "/exoopt");
        s.write("noexec", "#!/bin/sh\n");
        std::filesystem::copy_file(s.path("noexec"), s.bin() + "/noexec");
        s.write("s.bin", random_bytes(30, 28));
        s.write("t.bin", random_bytes(30, 29));
        // exoopt would be found in /usr/bin or the like if PATH held more than bin/.
        Env env = c.env;
        env.push_back({"PATH", s.bin()});
        Outcome r = build_tape(s, "2\ns.bin 32768 0 1\nt.bin 40000 0 1 40000\n", env);
        EXPECT_EQ(r.status, 1);
        std::string tail =
            (c.command.empty() ? "" : "Going to execute: " + c.command + "\n") + c.message;
        EXPECT_EQ(tail_like(r.out, tail), tail);
        EXPECT_EQ(r.out.find("Cannot start"), r.out.rfind("Cannot start"));
        EXPECT_EQ(r.out.find("t.bin raw"), std::string::npos);
        EXPECT_EQ(r.out.find("PROGRAM:"), std::string::npos);
        EXPECT_FALSE(s.exists("out.tzx"));
        EXPECT_FALSE(s.exists("loomwork.tmp"));
    }
}

// PACKER is split into words at blanks, so env starts fakepack as its argument, yet the output
// shows the value exactly as it was set.
TEST(PackerStep, PackerNamedByPackerOrByDefault) {
    struct Case {
        Env env;
        std::string shown;
    } cases[] = {
        {{{"PACKER", "env fakepack"}}, "env fakepack"}, // a prefix word still works
        {{{"PACKER", "  fakepack "}}, "  fakepack "},   // blanks around the name
        {{}, "exomizer.exe"},                           // the default
    };
    for (const Case &c : cases) {
        Scratch s;
        s.packer_pair();
        // The default name gets a script that hands all its arguments on unchanged, so the default
        // case packs like the others.
        s.script("exomizer.exe", "exec fakepack \"$@\"");
        Bytes data = random_bytes(12, 25);
        s.write("s.bin", data);
        Outcome r = build_tape(s, "1\ns.bin 32768 0 1 32768\n", c.env);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(packer_lines(c.shown, "s.bin", 16)), std::string::npos) << r.out;
        // The line naming the packer opens the output when PACKER is set and is absent when the
        // default is used.
        EXPECT_EQ(r.out.find("Using "), c.env.empty() ? std::string::npos : 0);
        EXPECT_EQ(read_tape(s.read("out.tzx"))[4].contents(), concat({text_bytes("EOPK"), data}));
    }
}

// The load table is built before the block is packed again, so a packer whose output varies would
// leave a length in the table that does not match the block. Such a run must fail.
TEST(PackerStep, SecondRunOfAnotherLengthStopsTheRun) {
    Scratch s;
    s.packer_pair();
    // Adds one more byte on every run.
    s.script("growpack", "n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count\n"
                         "{ printf PK; head -c $n /dev/zero; cat \"$5\"; } > \"$4\"");
    s.write("s.bin", random_bytes(30, 26));
    // The first run gives 30 bytes of data, 2 for PK, 1 zero byte and 2 from exoopt, which makes
    // 35. The count file in the work directory carries the number of runs from one start of the
    // script to the next.
    Outcome r = build_tape(s, "1\ns.bin 32768 0 1 32768\n", {{"PACKER", "growpack"}});
    EXPECT_EQ(r.status, 1);
    // 35 bytes for the layout check, 36 for the table, 37 for the block.
    const std::string tail = packer_lines("growpack", "s.bin", 37) +
                             "s.bin: the block has 37 bytes, but the load table says 36\n";
    EXPECT_EQ(tail_like(r.out, tail), tail);
    EXPECT_FALSE(s.exists("out.tzx"));
}

} // namespace
