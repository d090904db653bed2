// tilefold on sprite files that are empty, cut short, claim sizes beyond the
// format, are larger than it reads or are no files at all, on names that make
// no assembler label, and on output names it cannot create: each ends with its
// message and status, and "data.asm" exists only when the run wrote it
// completely.
#include "run_program.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends `v` low byte first, the order of the header's two-byte fields: 256 becomes 00 01. Bits
// above the sixteenth are dropped, so a caller has to stay within 65535 for the file to claim the
// number given.
void word(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Six leading bytes and four words make the 14 header bytes: version at byte 5, mask mode at 6,
// last frame at 8, width at 10, height at 12. Nothing is checked here, so a case can claim any
// size, and the header alone does not add the cells it promises.
Bytes header(uint8_t version, unsigned mask_mode, unsigned last_frame, unsigned width,
             unsigned height) {
    Bytes b = {0x53, 0x65, 0x76, 0, 0, version};
    word(b, mask_mode);
    word(b, last_frame);
    word(b, width);
    word(b, height);
    return b;
}

// A version 6 file without masks whose cells hold distinct characters,
// numbered from `first`, all with attribute 7.
Bytes distinct_cells(unsigned first, unsigned frames, unsigned width, unsigned height) {
    // The header stores the number of the last frame, so `frames` must be at least 1; 0 would wrap
    // round and be written as 65535.
    Bytes b = header(6, 0, frames - 1, width, height);
    // Sides are rounded up to whole cells. Two frames of 16 x 16 give 2 x 2 x 2 = 8 cells of 9
    // bytes, 72 bytes behind the header and 86 in all.
    unsigned cells = frames * ((width + 7) / 8) * ((height + 7) / 8);
    for (unsigned c = 0; c < cells; c++) {
        unsigned n = first + c;
        // The number fills three bytes, so cells stay distinct below 2 to the 24th, also across
        // files when their ranges do not meet. The fixed ends and the zeros between keep one such
        // character from overlapping another: the first byte A5 would have to meet the other's
        // tail while 5A meets this one's head, and no length from 1 to 7 allows both.
        Bytes pixels = {0xA5, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), 0, 0, 0, 0x5A};
        b.insert(b.end(), pixels.begin(), pixels.end());
        // The attribute follows its eight pixel bytes, and it is not 0 because 0 marks an empty
        // cell.
        b.push_back(7);
    }
    return b;
}

// What a run must leave: `none` means no regular file "data.asm" and no closing line in the
// output, `complete` means both are there.
enum class data { none, complete };

// One row of the table below: how to fill the directory, then what the run must show. The rows are
// filled by position and may stop early, so a new member belongs at the end with a default value,
// or the existing rows shift.
struct Case {
    const char *name;
    std::function<void(const Scratch &)> setup;
    int status;
    // Matched as a substring, so an empty message is found in whatever was printed and checks
    // nothing.
    std::string message; // in standard output
    bool labels_exist;
    data output;
    // Set when the case relies on a file mode stopping a read, which does not hold for root; the
    // case is then skipped.
    bool needs_permissions = false;
    // Also a substring; when it is empty "labels.asm" is not read at all.
    std::string labels_text = "";       // in "labels.asm"
    std::vector<std::string> args = {}; // tilefold's command line
};

// Makes `name` a file of `size` bytes that begins with `start`, the rest a hole.
void sparse_file(const Scratch &s, const std::string &name, const Bytes &start, off_t size) {
    // The start has to be written first, as truncate then lengthens the existing file with bytes
    // that read as zero.
    s.write(name, start);
    // A failure here leaves only this helper, not the setup that called it, but the test is still
    // marked as failed.
    ASSERT_EQ(truncate(s.path(name).c_str(), size), 0);
}

// Test output names the case, not its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const Case cases[] = {
    {"NoSpriteFiles", [](const Scratch &) {}, 0, "", true, data::none},
    {"EmptyFile", [](const Scratch &s) { s.write("a.sev", ""); }, 0,
     "Leidos 0 bytes\nCerrando a.sev\nInvalid file, ignoring\nThe file ends after 0 bytes, inside "
     "the 14-byte header\n",
     true, data::none},
    {"ShorterThanTheHeader",
     [](const Scratch &s) {
         Bytes b = header(6, 0, 0, 8, 8);
         // One byte short: the high byte of the height is missing.
         b.resize(13);
         s.write("a.sev", b);
     },
     0, "Invalid file, ignoring\nThe file ends after 13 bytes, inside the 14-byte header\n", true,
     data::none},
    {"EndsInsideAFrame",
     [](const Scratch &s) {
         Bytes b = distinct_cells(0, 2, 16, 16);
         // The whole file would be 14 + 8 x 9 = 86 bytes, so 85 is the longest length that must
         // still be refused.
         b.pop_back();
         s.write("a.sev", b);
     },
     0,
     "Invalid file, ignoring\nThe file ends after 85 bytes: 2 frames of 4 cells need 86 bytes with "
     "the header\n",
     true, data::none},
    {"MasksBeyondTheEnd",
     [](const Scratch &s) {
         Bytes b = distinct_cells(0, 1, 8, 8);
         // Byte 6 is the low byte of the mask mode. The file has 14 + 9 = 23 bytes, and a mask of
         // 8 more for its one cell makes the 31 in the message.
         b[6] = 2; // masks claimed, none there
         s.write("a.sev", b);
     },
     0,
     "Invalid file, ignoring\nThe file ends after 23 bytes: 1 frame of 1 cell and masks need 31 "
     "bytes with the header\n",
     true, data::none},
    {"HugeNumbers",
     [](const Scratch &s) {
         // Mask mode, last frame, width and height are all beyond their limits; the expected
         // message shows that the mask mode is the one reported.
         Bytes b = header(8, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
         b.resize(50000, 0xFF);
         s.write("a.sev", b);
     },
     0, "Invalid file, ignoring\nMask mode (bytes 6-7) is 65535: it must be 0, 1 or 2\n", true,
     data::none},
    {"WidthOverTheLimit", [](const Scratch &s) { s.write("a.sev", header(6, 0, 0, 257, 8)); }, 0,
     "Invalid file, ignoring\nWidth (bytes 10-11) is 257 pixels: at most 256\n", true, data::none},
    {"HeightOverTheLimit", [](const Scratch &s) { s.write("a.sev", header(6, 0, 0, 8, 193)); }, 0,
     "Invalid file, ignoring\nHeight (bytes 12-13) is 193 pixels: at most 192\n", true, data::none},
    {"FramesOverTheLimit", [](const Scratch &s) { s.write("a.sev", header(6, 0, 32, 8, 8)); }, 0,
     "Invalid file, ignoring\nLast frame (bytes 8-9) is 32: at most 31, for 32 frames (it is the "
     "number of frames minus one)\n",
     true, data::none},
    {"VersionSeven", [](const Scratch &s) { s.write("a.sev", header(7, 0, 0, 8, 8)); }, 0,
     "Invalid file, ignoring\nVersion (byte 5) is 7: versions 0, 6 and 8 are read\n", true,
     data::none},
    {"VersionZeroWithMasks", [](const Scratch &s) { s.write("a.sev", header(0, 2, 0, 8, 8)); }, 0,
     "Invalid file, ignoring\nMask mode (bytes 6-7) is 2: version 0 takes only 1\n", true,
     data::none},
    {"VersionZeroWithTwoFrames", [](const Scratch &s) { s.write("a.sev", header(0, 1, 1, 8, 8)); },
     0,
     "Invalid file, ignoring\nLast frame (bytes 8-9) is 1: version 0 holds one frame, so it must "
     "be 0\n",
     true, data::none},
    {"NoSevHeader",
     [](const Scratch &s) {
         Bytes b = distinct_cells(0, 1, 8, 8);
         // The rest of the file is valid, so only the changed signature byte can cause the
         // refusal.
         b[3] = 0x21;
         s.write("a.sev", b);
     },
     0,
     "Invalid file, ignoring\nBytes 0 to 4 are 53 65 76 21 00, not 53 65 76 00 00 (\"Sev\" and "
     "two zero bytes)\n",
     true, data::none},
    {"SizesAtTheLimits", [](const Scratch &s) { s.write("a.sev", distinct_cells(0, 1, 256, 192)); },
     0, "Size: 256 x 192 pixels, 32 x 24 chars\n", true, data::complete},
    {"SixtyThousandBytes",
     [](const Scratch &s) {
         // Eight full-screen frames (55310 bytes) and 4690 bytes more: the
         // last frame's cells lie beyond byte 50000.
         Bytes b = distinct_cells(0, 8, 256, 192);
         // Each frame has 32 x 24 = 768 cells, all distinct, so frame 7 starts with character 7 x
         // 768 = 5376, the label looked for below. The surplus bytes must not make the file
         // invalid.
         b.resize(60000, 0xEE);
         s.write("a.sev", b);
     },
     0, "Leidos 60000 bytes\nCerrando a.sev\nVersion: 0.6\n", true, data::complete, false,
     "\n; Frame: 7\nDEFB 7\nDEFW CHAR05376\n"},
    {"AtTheSizeLimit",
     [](const Scratch &s) { sparse_file(s, "a.sev", distinct_cells(0, 1, 8, 8), 16 << 20); }, 0,
     "Leidos 16777216 bytes\nCerrando a.sev\nVersion: 0.6\n", true, data::complete, false,
     "a:\n\n\n; Frame: 0\nDEFB 7\nDEFW CHAR00000\n"},
    {"OverTheSizeLimit",
     [](const Scratch &s) {
         // One byte more than the 16777216 that the case above has accepted.
         sparse_file(s, "a.sev", distinct_cells(0, 1, 8, 8), (16 << 20) + 1);
         // A second, valid file shows that the refused one is passed over and the run goes on to
         // write its output.
         s.write("b.sev", distinct_cells(1, 1, 8, 8));
     },
     0,
     "Abriendo a.sev\nCerrando a.sev\n"
     "File too large: 16777217 bytes, at most 16777216 are read; ignoring\n\nAbriendo b.sev\n",
     true, data::complete, false, "b:\n"},
    {"EndlessStream",
     [](const Scratch &s) { EXPECT_EQ(symlink("/dev/zero", s.path("a.sev").c_str()), 0); }, 0,
     "Abriendo a.sev\nCerrando a.sev\nFile too large: more than 16777216 bytes; ignoring\n", true,
     data::none},
    {"NameIsOnlyTheExtension",
     [](const Scratch &s) { s.write(".SEV", distinct_cells(0, 1, 8, 8)); }, 0, "", true,
     data::none},
    {"SpriteNameIsADirectory", [](const Scratch &s) { s.make_dir("dir.sev"); }, 1,
     "Abriendo dir.sev\nError al abrir el archivo\n", true, data::none},
    {"SpriteFileUnreadable",
     [](const Scratch &s) {
         s.write("a.sev", distinct_cells(0, 1, 8, 8));
         // Mode 0 takes away every read permission, though root reads the file all the same; hence
         // the `true` that ends this row.
         chmod(s.path("a.sev").c_str(), 0);
     },
     1, "Error al abrir el archivo\n", true, data::none, true},
    {"SpriteFileIsADanglingLink",
     [](const Scratch &s) { EXPECT_EQ(symlink("gone", s.path("a.sev").c_str()), 0); }, 1,
     "Abriendo a.sev\nError al abrir el archivo\n", true, data::none},
    {"LabelsCannotBeCreated",
     [](const Scratch &s) {
         s.write("a.sev", distinct_cells(0, 1, 8, 8));
         // A directory of that name cannot be opened for writing, even by root, so this needs no
         // permissions. It also satisfies `labels_exist`.
         s.make_dir("labels.asm");
     },
     1, "Error al crear labels.asm", true, data::none},
    {"DataCannotBeCreated",
     [](const Scratch &s) {
         s.write("a.sev", distinct_cells(0, 1, 8, 8));
         // The directory blocks the output file only after the scan has written "labels.asm". The
         // test does not take it for a "data.asm", since it asks for a regular file.
         s.make_dir("data.asm");
     },
     1, "Error al crear data.asm", true, data::none},
    {"MoreCharactersThanTheStore",
     [](const Scratch &s) {
         // Eight files of 4608 distinct characters each: 36864 in all.
         for (unsigned f = 0; f < 8; f++)
             s.write("s" + std::to_string(f) + ".sev", distinct_cells(f * 4608, 6, 256, 192));
     },
     1, "Too many distinct characters: the store holds 32768\n", true, data::none},
    // The command line: help and refusals write nothing.
    {"Help",
     [](const Scratch &s) { s.write("a.sev", distinct_cells(0, 1, 8, 8)); },
     0,
     "tilefold: turns the .SEV sprite files of the working directory into Z80 assembler\n",
     false,
     data::none,
     false,
     "",
     {"--help"}},
    {"ShortHelp",
     [](const Scratch &) {},
     0,
     "\n  labels.asm  for each sprite file a label",
     false,
     data::none,
     false,
     "",
     {"-h"}},
    {"AnArgument",
     [](const Scratch &s) { s.write("a.sev", distinct_cells(0, 1, 8, 8)); },
     1,
     "tilefold takes no arguments, but it was given sprites: run it in the folder of the "
     "sprites (tilefold --help tells what it does); nothing written\n",
     false,
     data::none,
     false,
     "",
     {"sprites"}},
    {"HelpAndMore",
     [](const Scratch &) {},
     1,
     "tilefold takes no arguments, but it was given -h",
     false,
     data::none,
     false,
     "",
     {"-h", "x"}},
};

class TilefoldHostile : public testing::TestWithParam<Case> {};

// Runs one row: fills a directory of its own, runs the program there, then compares status, output
// and files. The checks are EXPECTs, so one failure does not hide the later ones.
TEST_P(TilefoldHostile, EndsWithItsMessageAndStatus) {
    const Case &c = GetParam();
    if (c.needs_permissions && !permissions_apply())
        GTEST_SKIP() << "running as root: file permissions do not stop reads";
    Scratch s;
    c.setup(s);
    Outcome r = run_program(TILEFOLD_PATH, c.args, s.dir);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in:\n"
                                                        << r.out;
    // Errors too are reported on standard output, so this holds for refused runs as well.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.exists("labels.asm"), c.labels_exist);
    if (!c.labels_text.empty()) {
        EXPECT_NE(s.read("labels.asm").find(c.labels_text), std::string::npos)
            << "expected \"" << c.labels_text << "\" in labels.asm";
    }
    struct stat st;
    // The && keeps `st` from being read when stat has failed and left it unfilled.
    bool data_file = stat(s.path("data.asm").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (c.output == data::none) {
        EXPECT_FALSE(data_file);
        EXPECT_EQ(r.out.find("Numero final de bytes"), std::string::npos);
    } else {
        // A complete data.asm is followed by the closing line.
        EXPECT_TRUE(data_file);
        EXPECT_NE(r.out.find("Numero final de bytes"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TilefoldHostile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // The case name becomes part of the test name, so it must be unique
                             // in the table and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// A sprite file's name gives its label as it is; a label that an assembler
// does not take is named in one warning line, and the files, assembled,
// show which labels pasmo takes.
TEST(TilefoldLabels, WarnsOfALabelNoAssemblerTakes) {
    // "big-man" fails on its hyphen and "1up" on its leading digit; "_1up" passes because a digit
    // may follow the underscore.
    const struct {
        const char *label;
        bool warns;
    } cases[] = {{"big-man", true}, {"1up", true}, {"Hero_2", false}, {"_1up", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        std::string name = std::string(c.label) + ".sev";
        s.write(name, distinct_cells(0, 1, 8, 8));
        Outcome r = run_program(TILEFOLD_PATH, {}, s.dir);
        // A bad label is only warned of; the run still succeeds and writes its files.
        EXPECT_EQ(r.status, 0) << r.out;
        std::string warning = "Warning: " + name + " gives the label \"" + c.label +
                              "\", which an assembler does not take (a letter or _, then "
                              "letters, digits and _)\n";
        size_t at = r.out.find(warning);
        if (c.warns) {
            EXPECT_NE(at, std::string::npos) << r.out;
            // Searching from one past the match finds a second warning but not the same one again.
            // If the first was not found, npos + 1 wraps to 0 and the whole output is searched.
            EXPECT_EQ(r.out.find("Warning", at + 1), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
        }
        // rfind with position 0 can match only at the very start, so the file must open with the
        // label unchanged, also when it was warned of.
        EXPECT_EQ(s.read("labels.asm").rfind(std::string(c.label) + ":\n\n", 0), 0u);
#ifdef TILEFOLD_PASMO
        // The label is used as well as defined, so that a label read as
        // something else (a number) shows too.
        s.write("all.asm", "\tORG 32768\n\tINCLUDE \"labels.asm\"\n\tINCLUDE \"data.asm\"\n"
                           "\tDEFW " +
                               std::string(c.label) + "\n");
        Outcome pasmo = run_program(TILEFOLD_PASMO, {"--bin", "all.asm", "all.bin"}, s.dir);
        // The assembler has to fail for exactly the labels that the program warns of.
        EXPECT_EQ(pasmo.status != 0, c.warns) << pasmo.out << pasmo.err;
#endif
    }
}

} // namespace
