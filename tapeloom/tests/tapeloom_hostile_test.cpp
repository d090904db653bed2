// tapeloom on templates, entry files and output names that are wrong in
// every way a user can get them wrong: each ends with its message and status
// 1 (or is accepted where the format allows it), and a failed run leaves no
// tape, and no file, behind: an output that was there before stays as it was.
#include "run_program.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// none: no output; complete: a whole tape; unchanged: every file in the
// directory, the output among them, as it was before the run.
enum class tape { none, complete, unchanged };

struct Case {
    const char *name;
    std::string template_text; // written to t.tpl unless `setup` makes it otherwise
    std::function<void(const Scratch &)> setup;
    int status;
    std::string message; // a line of standard output
    tape output;
    int entries = 1; // turbo blocks of a complete tape
    std::string tzx = "out.tzx";
    bool needs_permissions = false;
    bool packers = false;         // PACKER and exoopt are the kit's own
    std::string packer_body = ""; // a shell script given as PACKER (with the kit's exoopt)
};

// Test output names the case, not its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Whole blocks of a tape as tapeloom writes them (IDs 0x10 and 0x11 only),
// and whether bytes follow that are no whole block (a block cut short); -1
// when the bytes are no such tape.
int count_blocks(const std::string &tzx, bool &cut) {
    cut = false;
    if (tzx.size() < 10 || tzx.compare(0, 8, "ZXTape!\x1A") != 0)
        return -1;
    size_t pos = 10;
    int blocks = 0;
    auto byte = [&](size_t at) { return size_t(uint8_t(tzx[at])); };
    while (pos < tzx.size()) {
        size_t head = tzx[pos] == 0x10 ? 5 : tzx[pos] == 0x11 ? 19 : 0;
        if (head == 0)
            return -1;
        if (pos + head > tzx.size()) {
            cut = true;
            break;
        }
        size_t length = byte(pos + head - 2) | byte(pos + head - 1) << 8;
        if (head == 19)
            length = byte(pos + 16) | byte(pos + 17) << 8 | byte(pos + 18) << 16;
        if (pos + head + length > tzx.size()) {
            cut = true;
            break;
        }
        pos += head + length;
        blocks++;
    }
    return blocks;
}

std::string entries(int n, const std::string &line) {
    std::string text;
    for (int i = 0; i < n; i++)
        text += line + "\n";
    return text;
}

// Every file of the directory with its bytes (a link as where it points).
std::map<std::string, std::string> files_in(const Scratch &s) {
    std::map<std::string, std::string> files;
    for (const auto &f : std::filesystem::directory_iterator(s.dir)) {
        std::string name = f.path().filename().string();
        if (f.is_symlink())
            files[name] = "-> " + std::filesystem::read_symlink(f.path()).string();
        else if (f.is_regular_file())
            files[name] = s.read(name);
    }
    return files;
}

void plain_files(const Scratch &s) {
    s.write("f.bin", std::string(100, 'x'));
    s.write("empty.bin", "");
    s.make_dir("adir");
    s.write("65533.bin", std::string(65533, 'a'));
    s.write("65534.bin", std::string(65534, 'a'));
    s.write(std::string(131, 'n'), "name at the limit");
    std::string packable;
    for (int i = 0; i < 1000; i++)
        packable += char('a' + i % 7);
    s.write("packable.bin", packable);
    s.write("65537.bin", std::string(65537, 'p'));
}

const Case cases[] = {
    {"EmptyTemplate", "", nullptr, 1,
     "Template file t.tpl has no block count: its first line that is no comment must give the "
     "number of blocks, 1 or more",
     tape::none},
    {"OnlyAZeroCount", "0\n", nullptr, 1, "Template file t.tpl has no block count", tape::none},
    // Mistakes a user makes in a template: the line, the field and what was found.
    {"NoCountLine", "f.bin 24576 0 0 24576\n", nullptr, 1,
     "Template line 1: the block count is \"f.bin\", not a decimal number", tape::none},
    {"LetterOForAZero", "1\nf.bin 24576 O 0 24576\n", nullptr, 1,
     "Template line 2: the RAM bank is \"O\", not a decimal number\n", tape::none},
    {"AddressInHexadecimal", "# game\n1\nf.bin 0x6000 0 0 24576\n", nullptr, 1,
     "Template line 3: the address is \"0x6000\", a hexadecimal number; the template takes "
     "decimal numbers only (0x6000 is 24576)\n",
     tape::none},
    {"JumpInHexadecimal", "1\nf.bin 24576 0 0 $6000\n", nullptr, 1,
     "Template line 2: the jump address is \"$6000\", a hexadecimal number", tape::none},
    {"FewerEntryLinesThanTheCount", "3\nf.bin 24576 0 0 0\nf.bin 32768 0 0 32768\n", nullptr, 1,
     "Template line 1: the block count is 3, but only 2 entry lines follow\n", tape::none},
    // Warnings only: the tape is written.
    {"EntryLineBeyondTheCount", "1\nf.bin 24576 0 0 24576\nf.bin 32768 0 0 32768\n", nullptr, 0,
     "Warning: template line 3 is an entry line beyond the block count of 1: it does not go on "
     "the tape\n",
     tape::complete},
    {"ExtraWordsOnAnEntryLine", "1\nf.bin 24576 0 0 24576 the game\n", nullptr, 0,
     "Warning: template line 2: \"the game\" after the jump address is ignored\n", tape::complete},
    {"TemplateMissing", "", [](const Scratch &s) { remove(s.path("t.tpl").c_str()); }, 1,
     "Error opening template file t.tpl", tape::none},
    {"TemplateIsADirectory", "",
     [](const Scratch &s) {
         remove(s.path("t.tpl").c_str());
         s.make_dir("t.tpl");
     },
     1, "Error reading template file t.tpl", tape::none},
    {"TemplateUnreadable", "1\nf.bin 24576 0 0 24576\n",
     [](const Scratch &s) { chmod(s.path("t.tpl").c_str(), 0); }, 1,
     "Error opening template file t.tpl", tape::none, 1, "out.tzx", true},
    {"TemplateIsADanglingLink", "",
     [](const Scratch &s) {
         remove(s.path("t.tpl").c_str());
         EXPECT_EQ(symlink("gone.tpl", s.path("t.tpl").c_str()), 0);
     },
     1, "Error opening template file t.tpl", tape::none},
    {"CountHuge", "99999999999\nf.bin\n", nullptr, 1,
     "Template line 1: the block count 99999999999 is out of range, it must be 0 to 256",
     tape::none},
    {"CountNegative", "-5\nf.bin\n", nullptr, 1,
     "Template line 1: the block count -5 is out of range, it must be 0 to 256", tape::none},
    {"CountOverTheLoaderTable", "77\n" + entries(77, "f.bin 24576 0 0 24576"), nullptr, 1,
     "The template uses 77 blocks, the loader's table holds at most 76", tape::none},
    {"CountAtTheLoaderTable", "76\n" + entries(76, "f.bin 24576 0 0 24576"), nullptr, 0,
     "CODE:", tape::complete, 76},
    {"EntryLinesOverTheTable", "1\n" + entries(257, "f.bin 24576 0 0 24576"), nullptr, 1,
     "Template line 258: more than 256 entry lines, the limit is 256", tape::none},
    {"NameAtTheLimit", "1\n" + std::string(131, 'n') + " 24576 0 0 24576\n", nullptr, 0,
     "load at 24576", tape::complete},
    {"NameOverTheLimit", "1\n" + std::string(132, 'n') + " 24576 0 0 24576\n", nullptr, 1,
     "Template line 2: the file name is 132 characters long, the limit is 131", tape::none},
    {"NumbersHuge", "1\nf.bin 99999999999 0 0 -99999999999\n", nullptr, 1,
     "Block 1 (f.bin): address 2147483647 is out of range, it must be 0 to 65535", tape::none},
    {"AddressOverTheTop", "1\nf.bin 70000 0 0 24576\n", nullptr, 1,
     "Block 1 (f.bin): address 70000 is out of range, it must be 0 to 65535", tape::none},
    {"JumpOverTheTop", "1\nf.bin 24576 0 0 70000\n", nullptr, 1,
     "Block 1 (f.bin): jump address 70000 is out of range, it must be 0 to 65535", tape::none},
    {"CompressedBlockRunsPastTheTop", "1\nf.bin 65500 0 1 24576\n", nullptr, 1,
     "Block 1 (f.bin): 100 bytes at 65500 run past 65535", tape::none},
    {"BlockEndsAtTheTop", "1\nf.bin 65436 0 0 24576\n", nullptr, 0, "load at 65436",
     tape::complete},
    {"TemplateWithAByteOrderMark",
     "\xEF\xBB\xBF"
     "1\nf.bin 24576 0 0 24576\n",
     nullptr, 0, "load at 24576", tape::complete},
    {"BankOverSeven", "1\nf.bin 24576 8 0 24576\n", nullptr, 1,
     "Block 1 (f.bin): RAM bank 8 is out of range, it must be 0 to 7", tape::none},
    {"BankNegative", "1\nf.bin 24576 -1 0 24576\n", nullptr, 1,
     "Block 1 (f.bin): RAM bank -1 is out of range, it must be 0 to 7", tape::none},
    {"EntryIsADirectory", "1\nadir 24576 0 0 24576\n", nullptr, 1,
     "Block 1 (adir): this is a directory, not a file", tape::none},
    {"CompressedEntryIsADirectory", "1\nadir 24576 0 1 24576\n", nullptr, 1,
     "Block 1 (adir): this is a directory, not a file", tape::none},
    {"EntryFileEmpty", "1\nempty.bin 24576 0 0 24576\n", nullptr, 1,
     "Template line 2: empty.bin is empty, a block needs at least 1 byte\nCannot read file "
     "empty.bin\n",
     tape::none},
    {"SecondEntryFileMissing", "2\nf.bin 24576 0 0 0\nmissing.bin 32768 0 0 32768\n", nullptr, 1,
     "Template line 3: cannot open missing.bin: No such file or directory\nCannot read file "
     "missing.bin\n",
     tape::none, 2},
    {"EntryFileUnreadable", "1\nf.bin 24576 0 0 24576\n",
     [](const Scratch &s) { chmod(s.path("f.bin").c_str(), 0); }, 1,
     "Template line 2: cannot open f.bin: Permission denied\nCannot read file f.bin\n", tape::none,
     1, "out.tzx", true},
    // A block that long leaves no room for the ROM and the loader, wherever it lies.
    {"FileAtTheBlockLimit", "1\n65533.bin 0 0 0 24576\n", nullptr, 1,
     "Block 1 (65533.bin) writes data into the ROM at ", tape::none},
    {"FileOverTheBlockLimit", "1\n65534.bin 0 0 0 24576\n", nullptr, 1,
     "Block 1 (65534.bin): the file is 65534 bytes long, a block holds at most 65533", tape::none},
    {"TemplateEndsMidEntry", "1\nf.bin 24576 0", nullptr, 0, "Randomize: 33796", tape::complete},
    {"TemplateEndsBeforeItsEntries", "2\nf.bin 24576 0 0 0\n", nullptr, 1,
     "Template line 1: the block count is 2, but only 1 entry line follows\n", tape::none, 2},
    {"CompressedEntryPacks", "1\npackable.bin 24576 0 1 24576\n", nullptr, 0,
     "packable.bin is a compressed block. Length: ", tape::complete, 1, "out.tzx", false, true},
    // Refused before the packer runs.
    {"CompressedEntryEmpty", "1\nempty.bin 24576 0 1 24576\n", nullptr, 1,
     "Template line 2: empty.bin is empty, a block needs at least 1 byte\nCannot read file "
     "empty.bin\n",
     tape::none, 1, "out.tzx", false, true},
    {"CompressedEntryMissing", "1\nmissing.bin 24576 0 1 24576\n", nullptr, 1,
     "Template line 2: cannot open missing.bin: No such file or directory\nCannot read file "
     "missing.bin\n",
     tape::none, 1, "out.tzx", false, true},
    {"CompressedEntryOverTheTop", "1\n65537.bin 0 0 1 24576\n", nullptr, 1,
     "Block 1 (65537.bin): 65537 bytes at 0 run past 65535", tape::none, 1, "out.tzx", false, true},
    {"PackerExitsWithStatus3", "1\nf.bin 24576 0 1 24576\n", nullptr, 1,
     "/pk ended with status 3\n", tape::none, 1, "out.tzx", false, false, "exit 3"},
    {"PackerKilledByASignal", "1\nf.bin 24576 0 1 24576\n", nullptr, 1,
     "/pk was ended by signal 9 (Killed)\n", tape::none, 1, "out.tzx", false, false, "kill -9 $$"},
    {"OutputIsTheTemplate", "1\nf.bin 24576 0 0 24576\n", nullptr, 1,
     "The output file t.tpl is the template file t.tpl", tape::unchanged, 1, "t.tpl"},
    {"OutputIsTheTemplateSpelledOtherwise", "1\nf.bin 24576 0 0 24576\n", nullptr, 1,
     "The output file ./t.tpl is the template file t.tpl", tape::unchanged, 1, "./t.tpl"},
    {"OutputIsAnEntry", "2\npackable.bin 24576 0 0 24576\nf.bin 32768 0 0 32768\n", nullptr, 1,
     "The output file f.bin is the file of block 2 (f.bin)", tape::unchanged, 1, "f.bin"},
    {"OutputIsAHardLinkOfAnEntry", "1\nf.bin 24576 0 1 24576\n",
     [](const Scratch &s) { EXPECT_EQ(link(s.path("f.bin").c_str(), s.path("g.bin").c_str()), 0); },
     1, "The output file g.bin is the file of block 1 (f.bin)", tape::unchanged, 1, "g.bin"},
    {"OutputIsALinkToAnEntry", "1\nf.bin 24576 0 0 24576\n",
     [](const Scratch &s) { EXPECT_EQ(symlink("f.bin", s.path("g.bin").c_str()), 0); }, 1,
     "The output file g.bin is the file of block 1 (f.bin)", tape::unchanged, 1, "g.bin"},
    {"FailedRunOverAGoodTape", "2\nf.bin 24576 0 0 0\nmissing.bin 32768 0 0 32768\n",
     [](const Scratch &s) { s.write("out.tzx", "an earlier tape"); }, 1,
     "Cannot read file missing.bin", tape::unchanged, 2},
    {"FailedPackerOverAGoodTape", "1\nf.bin 24576 0 1 24576\n",
     [](const Scratch &s) { s.write("out.tzx", "an earlier tape"); }, 1,
     "/pk ended with status 3\n", tape::unchanged, 1, "out.tzx", false, false, "exit 3"},
    {"OutputIsAFullDevice", "1\nf.bin 24576 0 0 24576\n", nullptr, 1,
     "Error closing output file /dev/full", tape::unchanged, 1, "/dev/full"},
    // Where the loader lies while a block loads: the refusals come before the tape exists.
    {"LayoutIntoTheRom", "1\nf.bin 16300 0 0 24576\n", nullptr, 1,
     "Block 1 (f.bin) writes data into the ROM at 16300..16383 (84 bytes)\n", tape::none},
    // A block that would wrap round into the ROM is refused by its range first.
    {"LayoutRunsPast65535IntoTheRom", "1\nf.bin 65500 0 0 24576\n", nullptr, 1,
     "Block 1 (f.bin): 100 bytes at 65500 run past 65535", tape::none},
    {"LayoutOverTheLoaderImage", "1\nf.bin 33600 0 0 24576\n", nullptr, 1,
     "Block 1 (f.bin) writes data over the loader image at 33622..33699 (78 bytes)\n", tape::none},
    // Block 1's entry is the table's second: its jump (34042..34044) and the entry below it are
    // still to be used.
    {"LayoutOverTableEntriesNotYetHandled", "2\nf.bin 34034 0 0 0\nf.bin 40000 0 0 40000\n",
     nullptr, 1,
     "Block 1 (f.bin) writes data over load table entries not yet handled at 34034..34044 "
     "(11 bytes)\n",
     tape::none},
    {"LayoutOverTheStack", "1\nf.bin 24500 0 0 40000\n", nullptr, 1,
     "Block 1 (f.bin) writes data over the machine stack in use at 24537..24575 (39 bytes)\n",
     tape::none},
    {"LayoutChecksumOverTheStack", "1\nf.bin 24437 0 0 40000\n", nullptr, 1,
     "Block 1 (f.bin) writes checksum byte over the machine stack in use at 24537\n", tape::none},
    // The loader checks a block before the byte behind it is put back: the checksum byte may not
    // land on that check (33781..33791) nor on the stop it ends in (33834..33838).
    {"LayoutChecksumOverTheCheck", "1\nf.bin 33681 0 0 40000\n", nullptr, 1,
     "Block 1 (f.bin) writes checksum byte over the loader's check of a block at 33781\n",
     tape::none},
    {"LayoutChecksumOverTheStop", "1\nf.bin 33734 0 0 40000\n", nullptr, 1,
     "Block 1 (f.bin) writes checksum byte over the loader's check of a block at 33834\n",
     tape::none},
    // On the 128K bank 2 at 49152 is the RAM at 32768.
    {"LayoutBankTwoOverTheLoaderImage", "1\nf.bin 50006 2 0 40000\n", nullptr, 1,
     "Block 1 (f.bin) writes data over the loader image at 50006..50105 (100 bytes) in RAM "
     "bank 2\n",
     tape::none},
    {"LayoutUnpackedOverTheWorkTable", "1\npackable.bin 32000 0 1 40000\n", nullptr, 1,
     "Block 1 (packable.bin) writes unpacked data over the unpacker's work table at "
     "32768..32923 (156 bytes)\n",
     tape::none, 1, "out.tzx", false, true},
    // Plain data may lie there: nothing unpacks while it loads.
    {"LayoutDataOverTheWorkTable", "1\nf.bin 32768 0 0 40000\n", nullptr, 0,
     "CODE:", tape::complete},
    // The packed data lands from 34037 on; its unpacking from 34040 overtakes its reading.
    {"LayoutUnpackedOverUnreadPackedData", "1\npackable.bin 34040 0 1 40000\n", nullptr, 1,
     "Block 1 (packable.bin) writes unpacked data over its packed data not yet read at ",
     tape::none, 1, "out.tzx", false, true},
    {"LayoutOverAnEarlierBlockWarns", "2\nf.bin 40000 0 0 0\nf.bin 40050 0 0 40000\n", nullptr, 0,
     "Warning: block 2 (f.bin) writes data over block 1's data at 40050..40099 (50 bytes)\n",
     tape::complete, 2},
    {"OutputInAMissingDirectory", "1\nf.bin 24576 0 0 24576\n", nullptr, 1,
     "Error opening output file nodir/out.tzx", tape::none, 1, "nodir/out.tzx"},
    {"OutputIsADirectory", "1\nf.bin 24576 0 0 24576\n",
     [](const Scratch &s) { s.make_dir("outdir"); }, 1, "Error opening output file outdir",
     tape::none, 1, "outdir"},
};

class TapeloomHostile : public testing::TestWithParam<Case> {};

TEST_P(TapeloomHostile, EndsWithItsMessageAndStatus) {
    const Case &c = GetParam();
    if (c.needs_permissions && !permissions_apply())
        GTEST_SKIP() << "running as root: file permissions do not stop reads";
    Scratch s;
    plain_files(s);
    s.write("t.tpl", c.template_text);
    if (c.setup)
        c.setup(s);
    RunEnvironment env;
    if (c.packers || !c.packer_body.empty()) {
        std::string packer = LOOMPACK_PATH;
        if (!c.packer_body.empty()) {
            packer = s.path("pk");
            s.write("pk", "#!/bin/sh\n" + c.packer_body + "\n");
            chmod(packer.c_str(), 0755);
        }
        std::string exoopt = EXOOPT_PATH;
        const char *path = getenv("PATH");
        env = {{"PACKER", packer},
               {"PATH", exoopt.substr(0, exoopt.rfind('/')) + ":" + (path ? path : "")}};
    }
    std::map<std::string, std::string> before = files_in(s);
    Outcome r =
        run_program(TAPELOOM_PATH, {"-i", "t.tpl", "-o", c.tzx, "-n", "GAME"}, s.dir, 60, env);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in:\n"
                                                        << r.out;
    if (!c.packers && c.packer_body.empty()) { // the packers report on their own error stream
        EXPECT_EQ(r.err, "");
    }
    if (c.tzx == "outdir") {
        struct stat st;
        EXPECT_TRUE(stat(s.path("outdir").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        return;
    }
    bool exists = s.exists(c.tzx);
    bool cut = false;
    int blocks = exists ? count_blocks(s.read(c.tzx), cut) : -1;
    switch (c.output) {
    case tape::none:
        EXPECT_FALSE(exists);
        break;
    case tape::unchanged:
        EXPECT_EQ(files_in(s), before);
        break;
    case tape::complete:
        EXPECT_EQ(blocks, 4 + c.entries);
        EXPECT_FALSE(cut);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TapeloomHostile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
