// loomcheck on command lines and tapes that are wrong: each ends with its
// message on standard output and status 1, and never crashes or hangs on a
// tape whose blocks would play without end.
#include "run_program.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Ten bytes: the seven letters of the signature, the 0x1A mark, and version 1.20 (0x01, then 0x14,
// which is 20). The first block therefore starts at offset 10.
const std::string tzx_header = std::string("ZXTape!\x1A\x01\x14", 10);

// One run of loomcheck that must fail. Paths in the arguments and messages are relative, because
// the program runs inside the case's own scratch folder.
struct Case {
    const char *name;
    std::vector<std::string> args;
    // Puts the case's files in the folder before the run; null where no file is needed or where
    // the missing file is the point.
    std::function<void(const Scratch &)> setup;
    // Looked for anywhere in standard output, so an entry may stop before the part of the wording
    // it does not pin down. One that ends in a newline also fixes where the line ends.
    std::string message;
};

// Test output names the case, not its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// An empty `blocks` gives a file with a good header and nothing behind it. Blocks holding zero
// bytes must come as a std::string with its length given: from the bare literal "\x23\x00\x00"
// only the byte 0x23 would arrive.
void tape(const Scratch &s, const std::string &blocks) {
    s.write("t.tzx", tzx_header + blocks);
}

// The tapes near the end are hand-made TZX blocks. TapeEndsMidBlock stops after the low byte of
// its data length. TapeJumpsToItself is a jump of 0 blocks. TapeLoopsTinyPulses repeats 65535
// times a tone of 65535 pulses of one T-state each: nine bytes that stand for 4294836225 pulses.
const Case cases[] = {
    {"NoArguments", {}, nullptr, "Usage:  loomcheck"},
    {"TwoTapes", {"a.tzx", "b.tzx"}, nullptr, "Usage:  loomcheck"},
    {"MachineUnknown",
     {"--machine", "47", "t.tzx"},
     nullptr,
     "loomcheck: --machine takes 48 or 128"},
    {"UntilHuge", {"--until", "70000", "t.tzx"}, nullptr, "loomcheck: bad address 70000"},
    {"UntilNegative", {"--until", "-1", "t.tzx"}, nullptr, "loomcheck: bad address -1"},
    {"DumpTooLong",
     {"--dump", "16384:65537", "t.tzx"},
     nullptr,
     "loomcheck: bad dump 16384:65537 (ADDR:LEN)"},
    {"DumpWithoutLength",
     {"--dump", "16384", "t.tzx"},
     nullptr,
     "loomcheck: bad dump 16384 (ADDR:LEN)"},
    {"RomsMissing",
     {"--roms", "noroms", "t.tzx"},
     [](const Scratch &s) { tape(s, ""); },
     "loomcheck: cannot read noroms/opense.rom: No such file or directory\nloomcheck: no usable "
     "ROM in noroms"},
    {"RomOfTheWrongSize",
     {"--machine", "128", "--roms", "roms", "t.tzx"},
     [](const Scratch &s) {
         tape(s, "");
         s.make_dir("roms");
         // The right size, so the expected message complains of the stub alone.
         s.write("roms/opense.rom", std::string(16384, '\0'));
         s.write("roms/opense-stub.rom", std::string(100, '\0'));
     },
     "loomcheck: roms/opense-stub.rom holds 100 bytes, not 16384\nloomcheck: no usable ROM in "
     "roms (opense.rom and opense-stub.rom, 16384 bytes)\n"},
    {"TapeMissing",
     {"t.tzx"},
     nullptr,
     "loomcheck: cannot read t.tzx: No such file or directory\n"},
    {"TapeIsADirectory",
     {"t.tzx"},
     [](const Scratch &s) { s.make_dir("t.tzx"); },
     "loomcheck: cannot read t.tzx: Is a directory\n"},
    {"SymbolsMissing",
     {"--symbols", "game.sym", "--until", "start", "t.tzx"},
     [](const Scratch &s) { tape(s, ""); },
     "loomcheck: cannot read game.sym: No such file or directory\n"},
    {"SymbolsNotFromPasmo",
     {"--symbols", "game.sym", "t.tzx"},
     [](const Scratch &s) {
         tape(s, "");
         s.write("game.sym", "start EQU 06000H\n\nmain = 24576\n");
     },
     "loomcheck: game.sym line 3 is no line of a pasmo symbol file (NAME EQU 0nnnnH)\n"},
    {"SymbolOverSixteenBits",
     {"--symbols", "game.sym", "t.tzx"},
     [](const Scratch &s) {
         tape(s, "");
         // 010000H is 65536, one more than an address can hold.
         s.write("game.sym", "far EQU 010000H\n");
     },
     "loomcheck: game.sym line 1 is no line of a pasmo symbol file"},
    {"UntilAnUnknownLabel",
     {"--symbols", "game.sym", "--until", "main", "t.tzx"},
     [](const Scratch &s) {
         tape(s, "");
         // A valid line, tabs included, so the run gets as far as looking up `main`.
         s.write("game.sym", "start\t\tEQU 06000H\n");
     },
     "loomcheck: bad address main: no label main in game.sym (labels are told apart by letter "
     "case)\n"},
    {"RunForTooLong", {"--run-for", "3601", "t.tzx"}, nullptr, "not 3601\n"},
    {"ScreenInAFolderThatIsNot",
     {"--screen", "shots/a.png", "t.tzx"},
     [](const Scratch &s) { tape(s, ""); },
     "loomcheck: cannot write shots/a.png: No such file or directory\n"},
    {"RomIsADirectory",
     {"--roms", "roms", "t.tzx"},
     [](const Scratch &s) {
         tape(s, "");
         // No earlier call makes `roms`, so this relies on make_dir creating the parent folder
         // too.
         s.make_dir("roms/opense.rom");
     },
     "loomcheck: cannot read roms/opense.rom: Is a directory\nloomcheck: no usable ROM in roms"},
    {"TapeEmpty",
     {"t.tzx"},
     [](const Scratch &s) { s.write("t.tzx", ""); },
     "loomcheck: t.tzx is no tape: "},
    {"TapeEndsMidBlock",
     {"t.tzx"},
     [](const Scratch &s) { tape(s, "\x10\xE8\x03\x13"); },
     "loomcheck: t.tzx is no tape: "},
    {"TapeJumpsToItself",
     {"t.tzx"},
     [](const Scratch &s) { tape(s, std::string("\x23\x00\x00", 3)); },
     "loomcheck: t.tzx is no tape: tape does not end"},
    {"TapeToneOfNoPulses",
     {"t.tzx"},
     [](const Scratch &s) { tape(s, std::string("\x12\x00\x01\x00\x00", 5)); },
     "loomcheck: t.tzx is no tape: TZX block 0 is a pure tone of 0 pulses"},
    {"TapePulseSequenceOfNoPulses",
     {"t.tzx"},
     [](const Scratch &s) { tape(s, std::string("\x13\x00", 2)); },
     "loomcheck: t.tzx is no tape: TZX block 0 is a pulse sequence of 0 pulses"},
    {"TapeLoopsTinyPulses",
     {"t.tzx"},
     [](const Scratch &s) { tape(s, std::string("\x24\xFF\xFF\x12\x01\x00\xFF\xFF\x25", 9)); },
     "loomcheck: t.tzx is no tape: tape has too many pulses"},
    {"TapeWithoutBlocks", {"t.tzx"}, [](const Scratch &s) { tape(s, ""); }, "NOT loaded"},
};

class LoomcheckHostile : public testing::TestWithParam<Case> {};

TEST_P(LoomcheckHostile, EndsWithItsMessageAndStatus) {
    const Case &c = GetParam();
    Scratch s;
    // Calling an empty std::function would throw std::bad_function_call.
    if (c.setup)
        c.setup(s);
    Outcome r = run_program(LOOMCHECK_PATH, c.args, s.dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in:\n"
                                                        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoomcheckHostile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // GoogleTest takes only letters, digits and underscores here, and
                             // each name must be unique in the suite; a new case needs a name that
                             // fits.
                             return std::string(info.param.name);
                         });

// Two tapes joined into one carry a glue block between them, which the
// reader of TZX files drops: loomcheck must still find every block where the
// load table expects it.
TEST(LoomcheckJoinedTapes, GlueBlockNumbersNoBlock) {
    Scratch s;
    // The jump's operand 0xFE is -2, counted from the byte behind the instruction, so the CPU
    // stays at 30001 with interrupts off.
    s.write("prog.bin", std::string("\xF3\x18\xFE", 3)); // DI; JR to itself
    s.write("t.tpl", "1\nprog.bin 30000 0 0 30000\n");
    Outcome built = run_program(TAPELOOM_PATH, {"-i", "t.tpl", "-o", "t.tzx", "-n", "GLUE"}, s.dir);
    ASSERT_EQ(built.status, 0) << built.out;
    std::string tzx = s.read("t.tzx");
    // A second tape's header read as a block: its letter Z is the block ID 0x5A and the other nine
    // bytes are the body. At offset 10 it lies ahead of every real block, so counting it would
    // shift all their numbers by one.
    tzx.insert(10, std::string("\x5AXTape!\x1A\x01\x14", 10));
    s.write("t.tzx", tzx);
    Outcome r = run_program(LOOMCHECK_PATH, {"t.tzx"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.out;
    // The whole line is matched, since the line of a single phase can also hold the word "Loaded".
    EXPECT_NE(r.out.find("\nLoaded\n"), std::string::npos) << r.out;
}

} // namespace
