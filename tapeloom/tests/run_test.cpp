// Whole runs of the tapeloom program: command line, messages, the BASIC and
// loader blocks, and the tape checked against libspectrum, tzxlist and
// zmakebas.
#include "loader_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the built tapeloom program in scratch directories and compares its exit status, its
// messages and the tape file with expected text and bytes. A test writes a template and the files
// it names, runs the program through run_tapeloom or build_tape, then reads the tape back raw,
// through read_tape, or with an outside tool. The four leading blocks, a BASIC header and program
// and a code header and data, come before one turbo block for each template entry, so entry n
// (from 0) is blocks[4 + n]. The usage text here is compared to the letter, so a changed option or
// profile must change it too.
const std::string usage_text =
    "Tool to create a TZX file with a custom loader, from a set of binary files\n"
    "\n"
    "tapeloom, the tape builder of the loom tool kit\n"
    "\n"
    "Usage:  tapeloom -i <template_file.txt> -o <file.tzx> -n <BASIC name>\n"
    "\n"
    "-i: template file. Specify the binary files to include in the TZX:\n"
    "\n"
    "\n"
    "-o output file (TZX)\n"
    "\n"
    "-n BASIC loader file name, max 10 characters\n"
    "\n"
    "-p tape profile, optional: one of\n"
    "   standard  every player and ROM; the default\n"
    "   fast      a real cassette as the source\n"
    "   digital   a PC, phone or tape emulator as the source\n"
    "\n"
    "PACKER: the packer run for compressed entries, as PACKER raw -c -o loomwork.tmp FILE,\n"
    "then exoopt loomwork.tmp tapeloom.tmp (unset: exomizer.exe).\n"
    "Set PACKER=loompack to use the kit's packer; loompack and exoopt must be on PATH.\n"
    "The fast and digital profiles pack with --format quick (PACKER raw -c --format quick\n"
    "-o loomwork.tmp FILE, then exoopt --format quick), which only loompack writes\n"
    "(unset: loompack).\n";

// A template of one small block, and the file it names.
const std::string one_block = "1\na.bin 32768 0 0 32768\n";
// A run of one_block needs this file beside the template, since an entry whose file is missing
// stops the run. The entry jumps to its own address, 32768, which keeps the warning about the last
// block out of the output.
void one_block_file(const Scratch &s) {
    s.write("a.bin", random_bytes(20, 40));
}

// Each refused command line says what is wrong before the usage text, and writes nothing.
TEST(CommandLine, RefusedWithTheReasonAndTheUsageText) {
    // The tail shared by the messages for an unknown option. The option's own word goes in front,
    // so "-x" gives "Unknown option -x: the options are ...".
    const std::string unknown = ": the options are -i, -o and -n, each followed by its value\n";
    // The prefix is everything printed before the usage text, in order: a packer line if there is
    // one, then the unknown, repeated or valueless option, then the missing ones on a single line.
    // The two cases ending in "more" differ just in PACKER and expect the same output: with seven
    // words the packer is not announced, with six it is.
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string prefix;
    } cases[] = {
        {{}, {}, "Missing: -i <template_file.txt>, -o <file.tzx>, -n <BASIC name>\n"},
        {{"-i", "t.txt", "-o", "o.tzx", "-n"},
         {},
         "Option -n has no value: <BASIC name> follows it\n"},
        {{"-i", "t.txt", "-o", "o.tzx", "-n", "GAME", "more"}, {}, "Unknown option more" + unknown},
        {{"-i", "t.txt", "-o", "o.tzx", "-n", "GAME", "more"},
         {{"PACKER", "p"}},
         "Unknown option more" + unknown},
        {{"-i", "t.txt", "-o", "o.tzx", "-i", "u.txt"},
         {},
         "Option -i is given twice\nMissing: -n <BASIC name>\n"},
        {{"-x", "t.txt", "-o", "o.tzx", "-n", "GAME"},
         {},
         "Unknown option -x" + unknown + "Missing: -i <template_file.txt>\n"},
        {{"-in", "t.txt", "-o", "o.tzx", "-n", "GAME"},
         {},
         "Unknown option -in" + unknown + "Missing: -i <template_file.txt>\n"},
        {{"-t", "t.txt", "-o", "o.tzx"},
         {},
         "Unknown option -t" + unknown + "Missing: -i <template_file.txt>, -n <BASIC name>\n"},
        {{"-i", "t.txt", "-o", "o.tzx"}, {}, "Missing: -n <BASIC name>\n"},
        // With six words, the packer's line comes first, as in a run.
        {{"-i", "t.txt", "-o", "o.tzx", "-i", "u.txt"},
         {{"PACKER", "fakepack"}},
         "Using fakepack as a packer\n\nOption -i is given twice\nMissing: -n <BASIC name>\n"},
    };
    for (const Case &c : cases) {
        // A fresh directory for each case, so that an o.tzx found below can come from this run
        // alone.
        Scratch s;
        Outcome r = run_tapeloom(s, c.args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.prefix + usage_text);
        // The reasons and the usage text go to standard output, even though the run fails.
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(s.exists("o.tzx"));
    }
}

// A request for help wins over whatever else is on the line: the last case has six words and a
// packer set, yet no "Using fakepack" line and no complaint about "x" appears, and the status is 0
// where a refused line gives 1.
TEST(CommandLine, HelpPrintsTheUsageText) {
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"--help"},
                                               {"-i", "t.txt", "--help"},
                                               {"-h", "x", "-o", "o.tzx", "-n", "G"}}) {
        Scratch s;
        Outcome r = run_tapeloom(s, args, {{"PACKER", "fakepack"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_FALSE(s.exists("o.tzx"));
    }
}

TEST(CommandLine, OptionsInAnyOrderAndCase) {
    struct Case {
        std::vector<std::string> args;
        // The names the run must take from the words in args, whatever their order or letter case.
        std::string template_name, tzx_name, basic_name;
    } cases[] = {
        {{"-N", "GAME", "-O", "o.tzx", "-I", "t.txt"}, "t.txt", "o.tzx", "GAME"},
        {{"-n", "X", "-i", "t.txt", "-o", "o.tzx"}, "t.txt", "o.tzx", "X"},
        // the value after -i is a file named "-o"
        {{"-i", "-o", "-o", "o.tzx", "-n", "-n"}, "-o", "o.tzx", "-n"},
    };
    for (const Case &c : cases) {
        Scratch s;
        // The template is stored under the name the case gives after -i, so the third case really
        // reads a file called "-o". A parser that took that word for an option would fail to find
        // its template.
        s.write(c.template_name, one_block);
        one_block_file(s);
        Outcome r = run_tapeloom(s, c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        // The comparison stops at "Number of blocks", where the template's own content begins.
        // With no PACKER given, the first line is already the template's name.
        EXPECT_EQ(r.out.substr(0, r.out.find("Number of blocks")),
                  "Template file name: " + c.template_name + "\nTZX output file name: " +
                      c.tzx_name + "\nBASIC program name: " + c.basic_name + "\n");
        EXPECT_TRUE(s.exists(c.tzx_name));
    }
}

// Three runs share one directory, each getting a step further: the template cannot be opened, then
// it opens but cannot be read, then it is good and the output cannot be created.
TEST(CommandLine, FailuresBeforeAnyBlock) {
    Scratch s;
    s.write("t.txt", one_block);
    one_block_file(s);
    Outcome r = run_tapeloom(s, {"-i", "none.txt", "-o", "o.tzx", "-n", "G"});
    EXPECT_EQ(r.status, 1);
    // Compared whole, so nothing may be printed after the failure; the system's reason comes
    // before the program's own line.
    EXPECT_EQ(r.out, "Template file name: none.txt\nTZX output file name: o.tzx\nBASIC program "
                     "name: G\nCannot open none.txt: No such file or directory\nError opening "
                     "template file none.txt\n");
    EXPECT_FALSE(s.exists("o.tzx"));

    // A template that opens but cannot be read is no empty template.
    std::filesystem::create_directory(s.path("dir.txt"));
    // On Linux a directory can be opened for reading and fails at the first read, which is what
    // parts this case from the one above.
    r = run_tapeloom(s, {"-i", "dir.txt", "-o", "o.tzx", "-n", "G"});
    EXPECT_EQ(r.status, 1);
    const std::string unread =
        "\nCannot read dir.txt: Is a directory\nError reading template file dir.txt\n";
    EXPECT_EQ(tail_like(r.out, unread), unread);
    EXPECT_FALSE(s.exists("o.tzx"));

    r = run_tapeloom(s, {"-i", "t.txt", "-o", "nodir/o.tzx", "-n", "G"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nCannot create nodir/o.tzx: No such file or directory\nError opening "
                         "output file nodir/o.tzx\n"),
              std::string::npos);
    // The run must not create the missing directory on the way to its failure.
    EXPECT_FALSE(s.exists("nodir"));
}

// A PACKER that is set but empty differs from one that is unset: the line is still printed, with
// nothing between the two blanks.
TEST(CommandLine, EmptyPackerIsAnnouncedWithTwoBlanks) {
    Scratch s;
    one_block_file(s);
    Outcome r = build_tape(s, one_block, {{"PACKER", ""}});
    EXPECT_EQ(r.status, 0);
    // The 26 characters are 18 for "Using  as a packer", two line ends, and "Templa", which shows
    // that the template's line follows straight after.
    EXPECT_EQ(r.out.substr(0, 26), "Using  as a packer\n\nTempla");
}

// The tape of a template with two plain entries, line by line and byte by byte.
TEST(Tape, PlainTemplateTranscriptAndBlocks) {
    Scratch s;
    // The sizes are picked for the length field, which also counts the flag and checksum bytes:
    // 100 gives 102, or 66 00 00, and 254 gives 256, or 00 01 00, which carries into the second
    // byte.
    Bytes a = random_bytes(100, 1), b = random_bytes(254, 2);
    s.write("a.bin", a);
    s.write("abcdefghijklmnopqrstuvwxyz0123456789ABCD.bin", b);
    // The first entry's jump of 0 is reported as 33796, the address that goes back to the loader
    // for the next block; the second keeps its own 32768.
    Outcome r = build_tape(s, "# two blocks\n2\na.bin 24576 0 0 0\n"
                              "abcdefghijklmnopqrstuvwxyz0123456789ABCD.bin 32768 3 0 32768\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    // The "not a compressed block" lines name the last entry first, while the CODE list follows
    // the template. File names there are right-aligned in 30 columns, and the 44-character one is
    // printed whole.
    EXPECT_EQ(r.out, "Template file name: template.txt\n"
                     "TZX output file name: out.tzx\n"
                     "BASIC program name: GAME\n"
                     "Number of blocks: 2\n"
                     "\nFile name: a.bin\nAddress: 24576\nRAM bank: 0\nCompressed: 0\n"
                     "Randomize: 33796\n"
                     "\nFile name: abcdefghijklmnopqrstuvwxyz0123456789ABCD.bin\nAddress: "
                     "32768\nRAM bank: 3\nCompressed: 0\nRandomize: 32768\n"
                     "PROGRAM:               GAME \n"
                     "abcdefghijklmnopqrstuvwxyz0123456789ABCD.bin is not a compressed block. "
                     "Length: 254 bytes\n"
                     "a.bin is not a compressed block. Length: 100 bytes\n"
                     "CODE:                  GAME 33622\n"
                     "                         a.bin load at 24576, RAM bank: 0 compressed:0, "
                     "jump to: 33796 \n"
                     "abcdefghijklmnopqrstuvwxyz0123456789ABCD.bin load at 32768, RAM bank: 3 "
                     "compressed:0, jump to: 32768 \n");

    Bytes tzx = s.read("out.tzx");
    // Cuts n bytes out of the tape. The caller keeps offset + n within the tape, as the slice is
    // taken without a check.
    auto at = [&](size_t offset, size_t n) {
        return Bytes(tzx.begin() + offset, tzx.begin() + offset + n);
    };
    // The TZX signature "ZXTape!" with its end-of-text byte, then version 1.20.
    EXPECT_EQ(at(0, 10), (Bytes{0x5A, 0x58, 0x54, 0x61, 0x70, 0x65, 0x21, 0x1A, 0x01, 0x14}));
    // The BASIC header block for GAME, checksum 0x0E.
    EXPECT_EQ(at(10, 24),
              (Bytes{0x10, 0xE8, 0x03, 0x13, 0x00, 0x00, 0x00, 'G',  'A',  'M',  'E',  ' ',
                     ' ',  ' ',  ' ',  ' ',  ' ',  0x2A, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x0E}));
    // The program block: the 42 bytes, checksum 0xE2.
    EXPECT_EQ(at(34, 6), (Bytes{0x10, 0xE8, 0x03, 0x2C, 0x00, 0xFF}));
    EXPECT_EQ(at(40, 42), Bytes(basic_loader, basic_loader + 42));
    EXPECT_EQ(tzx[82], 0xE2);
    // The code header: type 3, data length 428, 33622, 32768.
    EXPECT_EQ(at(83, 6), (Bytes{0x10, 0xE8, 0x03, 0x13, 0x00, 0x00}));
    // Low bytes come first: AC 01 is 428, 56 83 is 33622 and 00 80 is 32768. The header's checksum
    // at 106 is left to the libspectrum pass below.
    EXPECT_EQ(at(89, 17), (Bytes{0x03, 'G', 'A', 'M', 'E', ' ', ' ', ' ', ' ', ' ', ' ', 0xAC, 0x01,
                                 0x56, 0x83, 0x00, 0x80}));
    // AE 01 is 430, the 428 code bytes with flag and checksum, which is the 430 that turbo1 adds
    // to reach the next block.
    EXPECT_EQ(at(107, 6), (Bytes{0x10, 0xE8, 0x03, 0xAE, 0x01, 0xFF}));
    // First turbo block: 100 bytes give length bytes 66 00 00 and 121 bytes in the file.
    size_t turbo1 = 107 + 5 + 430;
    // The fields in order are pilot 2168, syncs 667 and 735, bits 518 and 1036, 3223 pilot pulses,
    // 8 bits used in the last byte, pause 1000 and a three-byte length. They take 19 bytes, so a
    // block of 102 fills 121.
    EXPECT_EQ(at(turbo1, 20), (Bytes{0x11, 0x78, 0x08, 0x9B, 0x02, 0xDF, 0x02, 0x06, 0x02, 0x0C,
                                     0x04, 0x97, 0x0C, 0x08, 0xE8, 0x03, 0x66, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(at(turbo1 + 20, 100), a);
    // Second: 254 bytes give 00 01 00.
    size_t turbo2 = turbo1 + 121;
    // The length field starts 16 bytes into a turbo block, and the flag FF follows it.
    EXPECT_EQ(at(turbo2 + 16, 4), (Bytes{0x00, 0x01, 0x00, 0xFF}));
    // The size leaves no room for anything behind the second block: 19 bytes of fields and 256 of
    // data end the file.
    EXPECT_EQ(tzx.size(), turbo2 + 19 + 256);

    // libspectrum reads the same tape, every checksum passing.
    auto blocks = read_tape(tzx);
    ASSERT_EQ(blocks.size(), 6u);
    // Blocks 0 to 3 are of the standard type 0x10 and the entries of the turbo type 0x11. The flag
    // is 00 for the two headers, 0 and 2, and FF for data.
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].type, i < 4 ? 0x10 : 0x11);
        EXPECT_TRUE(blocks[i].checksum_ok());
        EXPECT_EQ(blocks[i].pause, 1000u);
        EXPECT_EQ(blocks[i].data[0], i == 0 || i == 2 ? 0x00 : 0xFF);
    }
    for (int i : {4, 5}) {
        EXPECT_EQ(blocks[i].pilot, 2168u);
        EXPECT_EQ(blocks[i].pilot_pulses, 3223u);
        EXPECT_EQ(blocks[i].sync1, 667u);
        EXPECT_EQ(blocks[i].sync2, 735u);
        EXPECT_EQ(blocks[i].bit0, 518u);
        EXPECT_EQ(blocks[i].bit1, 1036u);
        EXPECT_EQ(blocks[i].bits_in_last_byte, 8u);
    }
    // The tape holds the entries in template order, although the messages about their lengths came
    // out the other way round.
    EXPECT_EQ(blocks[4].contents(), a);
    EXPECT_EQ(blocks[5].contents(), b);
}

// The loader's bytes are checked against a listing that zmakebas tokenises by itself. A change to
// basic_loader needs the same change in this listing; its USR address, 33792, must stay the
// loader's entry point.
TEST(Tape, BasicProgramMatchesZmakebas) {
    Scratch s;
    s.write("loader.bas", "10 BORDER NOT PI: INK NOT PI: PAPER NOT PI: CLEAR VAL \"24576\": "
                          "LOAD \"\"CODE: PRINT USR VAL \"33792\"\n");
    // The -r option writes the bare program without a tape header, so the file can be compared
    // with the 42 bytes directly, its length included.
    testsupport::Outcome z = testsupport::run_program(
        "zmakebas", {"-r", "-o", s.path("loader.raw"), s.path("loader.bas")}, s.work());
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(s.read("loader.raw"), Bytes(basic_loader, basic_loader + 42));
}

TEST(Tape, TzxlistPassesEveryChecksum) {
    Scratch s;
    s.write("a.bin", random_bytes(300, 3));
    ASSERT_EQ(build_tape(s, "1\na.bin 32768 0 0 32768\n").status, 0);
    testsupport::Outcome t = testsupport::run_program("tzxlist", {s.path("out.tzx")}, s.work());
    std::string listing = t.out + t.err;
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(listing.find("Program: \"GAME      \" LINE 0"), std::string::npos) << listing;
    // One entry makes 420 code bytes where the two-entry tape above has 428: the load table takes
    // 8 bytes an entry.
    EXPECT_NE(listing.find("Bytes: \"GAME      \" CODE  33622, 420"), std::string::npos);
    // The 300 bytes of a.bin with flag and checksum.
    EXPECT_NE(listing.find("Data length: 302 bytes"), std::string::npos);
    EXPECT_EQ(listing.find("FAIL"), std::string::npos);
}

// The name on the tape is exactly ten bytes, padded with blanks or cut. The printed one is
// right-aligned in 18 columns and not cut: the 21-letter name appears whole, and an empty name is
// accepted.
TEST(Tape, NameRule) {
    struct Case {
        std::string name, field, printed;
    } cases[] = {
        {"GAME", "GAME      ", "PROGRAM:               GAME \n"},
        {"ABCDEFGHIJ", "ABCDEFGHIJ", "PROGRAM:         ABCDEFGHIJ \n"},
        {"ABCDEFGHIJKLMNOPQRSTU", "ABCDEFGHIJ", "PROGRAM: ABCDEFGHIJKLMNOPQRSTU \n"},
        {"", "          ", "PROGRAM:                    \n"},
    };
    for (const Case &c : cases) {
        Scratch s;
        s.write("t.txt", one_block);
        one_block_file(s);
        Outcome r = run_tapeloom(s, {"-i", "t.txt", "-o", "o.tzx", "-n", c.name});
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
        auto blocks = read_tape(s.read("o.tzx"));
        ASSERT_EQ(blocks.size(), 5u);
        // Both headers carry the name. It follows the flag and type bytes, so it fills bytes 2 to
        // 11 of the data.
        for (int i : {0, 2})
            EXPECT_EQ(std::string(blocks[i].data.begin() + 2, blocks[i].data.begin() + 12),
                      c.field);
        // The name must not find its way into the BASIC program, whose LOAD "" takes any name.
        EXPECT_EQ(blocks[1].contents(), Bytes(basic_loader, basic_loader + 42));
    }
}

// A template without blocks would make a tape on which the loader waits for ever.
TEST(Tape, EmptyTemplateIsRefused) {
    Scratch s;
    Outcome r = build_tape(s, "# nothing but comments\n#\n");
    EXPECT_EQ(r.status, 1);
    const std::string refused = "\nTemplate file template.txt has no block count: its first line "
                                "that is no comment must give the number of blocks, 1 or more\n";
    EXPECT_EQ(tail_like(r.out, refused), refused);
    EXPECT_FALSE(s.exists("out.tzx"));
}

// An entry file that cannot be read is named with its template line and the system's reason,
// before anything is packed or written; an earlier tape stays as it was.
TEST(Tape, UnreadableEntryFileStopsTheRunBeforeAnyBlock) {
    Scratch s;
    s.write("a.bin", random_bytes(10, 4));
    s.write("c.bin", random_bytes(10, 5));
    // A good run first, to leave a tape that the failing run could damage.
    ASSERT_EQ(build_tape(s, "1\nc.bin 26000 0 0 26000\n").status, 0);
    const Bytes earlier = s.read("out.tzx");
    Outcome r = build_tape(s, "3\na.bin 24576\nb.bin 25000\nc.bin 26000 0 0 26000\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("PROGRAM:"), std::string::npos);
    const std::string refused =
        "\nTemplate line 3: cannot open b.bin: No such file or directory\nCannot read file b.bin\n";
    EXPECT_EQ(tail_like(r.out, refused), refused);
    EXPECT_EQ(s.read("out.tzx"), earlier);
    std::vector<std::string> names;
    for (const auto &f : std::filesystem::directory_iterator(s.work()))
        names.push_back(f.path().filename().string());
    // Directory order is not fixed, so the names are sorted. The full list shows that neither a
    // work file nor a half-written tape is left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "c.bin", "out.tzx", "template.txt"}));

    // Mode 0 keeps a reader out only where permissions are enforced, which is not so for root.
    if (testsupport::permissions_apply()) {
        chmod(s.path("c.bin").c_str(), 0);
        // The entry is marked as compressed, so a run that packed before checking its files would
        // print "Going to execute".
        r = build_tape(s, "1\nc.bin 26000 0 1 26000\n", {{"PACKER", "fakepack"}});
        EXPECT_EQ(r.status, 1);
        const std::string denied =
            "\nTemplate line 2: cannot open c.bin: Permission denied\nCannot read file c.bin\n";
        EXPECT_EQ(tail_like(r.out, denied), denied);
        EXPECT_EQ(r.out.find("Going to execute"), std::string::npos);
    }
}

// On Linux, /dev/full can be opened but refuses written data for lack of space, so the failure
// shows up whenever the buffer is flushed.
TEST(Tape, FullDeviceIsAFailure) {
    Scratch s;
    s.write("small.bin", random_bytes(50, 6));
    s.write("big.bin", random_bytes(20000, 7));
    // Small enough to stay in the stream's buffer: only the close fails.
    s.write("t1.txt", "1\nsmall.bin 32768 0 0 32768\n");
    Outcome r = run_tapeloom(s, {"-i", "t1.txt", "-o", "/dev/full", "-n", "G"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tail_like(r.out, "\nError closing output file /dev/full\n"),
              "\nError closing output file /dev/full\n");
    // A block larger than the buffer fails in the writer itself.
    s.write("t2.txt", "1\nbig.bin 40000 0 0 40000\n");
    // The 20000 bytes reach the device while the block is being written, so the message names the
    // block's file and not the close.
    r = run_tapeloom(s, {"-i", "t2.txt", "-o", "/dev/full", "-n", "G"});
    EXPECT_EQ(r.status, 1);
    const std::string failed = "\nError writing TZX block\nError writing block  from big.bin\n";
    EXPECT_EQ(tail_like(r.out, failed), failed);
}

TEST(Tape, WarnsWhenTheLastBlockGoesBackToTheLoader) {
    Scratch s;
    s.write("a.bin", random_bytes(10, 8));
    const std::string warning = "Warning: the last block jumps to 33796, but the loader needs the "
                                "last block to jump to the loaded program\n";
    // The last entry stops after its address, and the jump it leaves out becomes 33796. That is
    // worth a warning but is no failure: the status is 0 and the tape has its four leading blocks
    // and both entries.
    Outcome r = build_tape(s, "2\na.bin 32768 0 0 32768\na.bin 40000\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tail_like(r.out, warning), warning);
    EXPECT_EQ(read_tape(s.read("out.tzx")).size(), 6u);

    // The same two entries swapped: a jump back to the loader is what an earlier block needs, so
    // it draws no warning.
    r = build_tape(s, "2\na.bin 40000\na.bin 32768 0 0 32768\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Warning"), std::string::npos);
}

} // namespace

namespace {

TEST(Tape, ByteOrderMarkGivesTheSameTape) {
    Scratch s;
    s.write("a.bin", random_bytes(40, 31));
    ASSERT_EQ(build_tape(s, "# game\n1\na.bin 32768 0 0 32768\n").status, 0);
    const Bytes plain = s.read("out.tzx");
    // The mark stands in front of the "#". Unless it is skipped, the first line no longer begins
    // as a comment and would be taken for the block count.
    ASSERT_EQ(build_tape(s, "\xEF\xBB\xBF# game\n1\na.bin 32768 0 0 32768\n").status, 0);
    EXPECT_EQ(s.read("out.tzx"), plain);
}

// A link as the output stays a link; the file it names gets the tape and
// keeps its permissions.
TEST(Tape, OutputThroughALinkReplacesItsTarget) {
    Scratch s;
    s.write("a.bin", random_bytes(40, 32));
    // The old content shows whether the tape replaces the file completely, and the 0640 set next
    // would show a new file put in its place with default permissions.
    s.write("real.tzx", "old");
    chmod(s.path("real.tzx").c_str(), 0640);
    // The link's target is relative, so it is resolved from the directory that holds the link.
    ASSERT_EQ(symlink("real.tzx", s.path("out.tzx").c_str()), 0);
    ASSERT_EQ(build_tape(s, "1\na.bin 32768 0 0 32768\n").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(s.path("out.tzx")));
    auto blocks = read_tape(s.read("real.tzx"));
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[4].contents(), s.read("a.bin"));
    struct stat st;
    ASSERT_EQ(stat(s.path("real.tzx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Runs at once in one directory share its two work files. Every entry packs
// to the same length, so that packed data of another run would pass the
// length check: each tape must be the one its run makes alone.
TEST(Tape, ConcurrentRunsInOneDirectoryNeverMix) {
    Scratch s;
    // This has to come first: slowpack hands its arguments on to fakepack.
    s.packer_pair();
    // Slow enough that runs overlap inside the packer step.
    s.script("slowpack", "sleep 0.02; exec fakepack \"$@\"");
    const Env env = {{"PACKER", "slowpack"}};
    constexpr int runs = 3, rounds = 20;
    Bytes alone[runs];
    for (int k = 0; k < runs; k++) {
        std::string n = std::to_string(k);
        // Each file is 200 copies of one letter, a, b or c, so the inputs differ in content but
        // not in size.
        s.write("e" + n + ".bin", Bytes(200, uint8_t('a' + k)));
        s.write("t" + n + ".txt", "1\ne" + n + ".bin 32768 0 1 32768\n");
        Outcome r = run_tapeloom(s, {"-i", "t" + n + ".txt", "-o", "alone.tzx", "-n", "G"}, env);
        ASSERT_EQ(r.status, 0) << r.out;
        // The reference tape, made while no other run is active. The references must differ from
        // one another, or a tape holding another run's data would pass below.
        alone[k] = s.read("alone.tzx");
        for (int j = 0; j < k; j++)
            ASSERT_NE(alone[k], alone[j]);
    }
    int mixed = 0;
    for (int round = 0; round < rounds; round++) {
        Outcome results[runs];
        std::vector<std::thread> threads;
        // The run number k is captured by value because the loop goes on changing it. The rest is
        // shared by reference and outlives the threads, which are joined within the round.
        for (int k = 0; k < runs; k++)
            threads.emplace_back([&, k] {
                std::string n = std::to_string(k);
                // Each thread writes its own element of results and its own output file, which
                // leaves the work files as what the runs contend for.
                results[k] = run_tapeloom(
                    s, {"-i", "t" + n + ".txt", "-o", "r" + n + ".tzx", "-n", "G"}, env);
            });
        // All runs must have ended before their results and tapes are read.
        for (std::thread &t : threads)
            t.join();
        for (int k = 0; k < runs; k++) {
            std::string n = std::to_string(k);
            EXPECT_EQ(results[k].status, 0) << results[k].out;
            // Mixed tapes are counted and the rounds go on, so the final message gives their share
            // of all 60.
            if (s.read("r" + n + ".tzx") != alone[k])
                mixed++;
        }
    }
    EXPECT_EQ(mixed, 0) << "of " << runs * rounds << " tapes";
    // The last run to finish must leave neither work file behind.
    EXPECT_FALSE(s.exists("loomwork.tmp"));
    EXPECT_FALSE(s.exists("tapeloom.tmp"));
}

} // namespace
