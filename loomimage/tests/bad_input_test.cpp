// Bad input for each command: one line on standard error naming the file (or the option) and the
// problem, status 1, and no output file, temporary or finished, left in the folder.
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

using namespace imagetest;
using testsupport::Scratch;

namespace {

// Runs the command line tool on a table of failing cases and compares its status, its output
// streams and the folder listing with what is expected. Each Case prepares its folder through
// setup, with png_of for opaque PNGs and sev_of for .SEV bytes. The loop lists the folder after
// setup and again after the run, so inputs are not mistaken for output. A second test covers what
// a listing of names can't show: the contents of an output that was there before.
void png_of(const Scratch &s, const std::string &name, uint32_t w, uint32_t h) {
    Image image(w, h);
    // Byte 3 of each four is alpha. The colours stay as Image made them, as these cases turn on
    // the size or the damage and not on the picture.
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        image.rgba[i] = 255;
    testsupport::write_png(s.path(name), image);
}

// The body length is not worked out from the fields, so a case can ask for a body that doesn't fit
// its header. A cell takes 9 bytes, or 17 with its mask: two masked cells need 34, and the
// missing-mask case passes 2 * 17 - 1 = 33.
Bytes sev_of(uint8_t version, uint16_t mask_mode, uint16_t last_frame, uint16_t width,
             uint16_t height, size_t body) {
    // The fill also lands in the attribute bytes, so no cell counts as empty, which an attribute
    // of 0 would make it.
    return sev_file(version, mask_mode, last_frame, width, height, Bytes(body, 0x47));
}

struct Case {
    const char *name;
    // Runs before the tool starts. An empty one means the arguments alone, or the absence of the
    // input, must cause the failure: --cell-width 12 is refused with its own message although
    // sheet.png does not exist, so options have to be checked before the input is opened.
    std::function<void(const Scratch &)> setup;
    std::vector<std::string> args;
    // A message ending in '(' is compared only as a prefix, for the detail after it is not fixed
    // here; any other must be the whole line. It can't be empty, as the loop calls back() on it.
    std::string message; // the first line on standard error
};

// Limits are tried just past their edge: 6911 and 6913 bytes around 6912, 255 pixels for 256, and
// a sheet 264 wide in frames of 8, which holds 264 / 8 = 33 frames where 32 are allowed. Where the
// output is at fault the input is well formed, so that only the output can fail.
const Case cases[] = {
    // png2scr
    {"png2scr: no such file",
     [](const Scratch &) {},
     {"png2scr", "none.png", "out.scr"},
     "loomimage: none.png: cannot read it: No such file or directory"},
    {"png2scr: not a PNG",
     [](const Scratch &s) { s.write("text.png", "just some text\n"); },
     {"png2scr", "text.png", "out.scr"},
     "loomimage: text.png: not a PNG file"},
    {"png2scr: PNG cut short",
     [](const Scratch &s) {
         png_of(s, "whole.png", 256, 192);
         std::string bytes = s.read("whole.png");
         std::filesystem::remove(s.path("whole.png"));
         // Half a file still begins with the PNG signature, so the expected message is about
         // damage and not the one for text.png.
         s.write("cut.png", bytes.substr(0, bytes.size() / 2));
     },
     {"png2scr", "cut.png", "out.scr"},
     "loomimage: cut.png: a damaged PNG file ("},
    {"png2scr: PNG header damaged",
     [](const Scratch &s) {
         png_of(s, "whole.png", 256, 192);
         std::string bytes = s.read("whole.png");
         std::filesystem::remove(s.path("whole.png"));
         // The signature, chunk length and chunk type fill bytes 0 to 15 and the width 16 to 19,
         // so byte 20 is the top byte of the height. It goes from 0 to 0x55 while the stored CRC
         // stays as it was.
         bytes[20] = char(bytes[20] ^ 0x55); // inside IHDR: its CRC fails
         s.write("bad.png", bytes);
     },
     {"png2scr", "bad.png", "out.scr"},
     "loomimage: bad.png: a damaged PNG file ("},
    {"png2scr: one pixel narrow",
     [](const Scratch &s) { png_of(s, "small.png", 255, 192); },
     {"png2scr", "small.png", "out.scr"},
     "loomimage: small.png: 255 x 192 pixels; a screen is 256 x 192"},
    {"png2scr: with the border",
     [](const Scratch &s) { png_of(s, "big.png", 320, 256); },
     {"png2scr", "big.png", "out.scr"},
     "loomimage: big.png: 320 x 256 pixels; a screen is 256 x 192"},
    {"png2scr: a folder",
     [](const Scratch &s) { s.make_dir("dir.png"); },
     {"png2scr", "dir.png", "out.scr"},
     "loomimage: dir.png: cannot read it: Is a directory"},
    {"png2scr: output folder missing",
     [](const Scratch &s) { png_of(s, "in.png", 256, 192); },
     {"png2scr", "in.png", "no/out.scr"},
     "loomimage: no/out.scr: cannot write it: cannot create a temporary file beside it: No such "
     "file or directory"},
    {"png2scr: output a folder",
     [](const Scratch &s) {
         png_of(s, "in.png", 256, 192);
         s.make_dir("out.scr");
     },
     {"png2scr", "in.png", "out.scr"},
     "loomimage: out.scr: cannot write it: Is a directory"},
    {"png2scr: one file",
     [](const Scratch &) {},
     {"png2scr", "in.png"},
     "loomimage: png2scr takes an input file and an output file"},
    {"no command", [](const Scratch &) {}, {}, "loomimage: no command given"},
    {"unknown command",
     [](const Scratch &) {},
     {"png2tap", "a", "b"},
     "loomimage: unknown command png2tap"},
    {"unknown option",
     [](const Scratch &) {},
     {"png2scr", "--border", "a", "b"},
     "loomimage: unknown option --border"},
    // scr2png
    {"scr2png: one byte short",
     [](const Scratch &s) { s.write("short.scr", Bytes(6911)); },
     {"scr2png", "short.scr", "out.png"},
     "loomimage: short.scr: 6911 bytes; a screen is 6912"},
    {"scr2png: one byte long",
     [](const Scratch &s) { s.write("long.scr", Bytes(6913)); },
     {"scr2png", "long.scr", "out.png"},
     "loomimage: long.scr: 6913 bytes; a screen is 6912"},
    {"scr2png: empty",
     [](const Scratch &s) { s.write("empty.scr", ""); },
     {"scr2png", "empty.scr", "out.png"},
     "loomimage: empty.scr: 0 bytes; a screen is 6912"},
    {"scr2png: no such file",
     [](const Scratch &) {},
     {"scr2png", "none.scr", "out.png"},
     "loomimage: none.scr: cannot read it: No such file or directory"},
    {"scr2png: output folder missing",
     [](const Scratch &s) { s.write("in.scr", Bytes(6912)); },
     {"scr2png", "in.scr", "no/out.png"},
     "loomimage: no/out.png: cannot write it: cannot create a temporary file beside it: No such "
     "file or directory"},
    // png2sev
    {"png2sev: not a whole number of frames",
     [](const Scratch &s) { png_of(s, "sheet.png", 40, 16); },
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "16", "--cell-height", "16"},
     "loomimage: sheet.png: 40 x 16 pixels is not a whole number of 16 x 16 frames"},
    {"png2sev: a row short",
     [](const Scratch &s) { png_of(s, "sheet.png", 32, 12); },
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "16", "--cell-height", "8"},
     "loomimage: sheet.png: 32 x 12 pixels is not a whole number of 16 x 8 frames"},
    {"png2sev: more frames asked for than held",
     [](const Scratch &s) { png_of(s, "sheet.png", 32, 32); },
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "16", "--cell-height", "16", "--frames",
      "5"},
     "loomimage: sheet.png: holds 4 frames of 16 x 16 pixels, not 5"},
    {"png2sev: more than 32 frames",
     [](const Scratch &s) { png_of(s, "sheet.png", 264, 8); },
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height", "8"},
     "loomimage: sheet.png: holds 33 frames of 8 x 8 pixels; a .SEV file holds at most 32 (give "
     "--frames)"},
    {"png2sev: width not a multiple of 8",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "12", "--cell-height", "8"},
     "loomimage: --cell-width takes a multiple of 8 from 8 to 256, not 12"},
    {"png2sev: width too large",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "264", "--cell-height", "8"},
     "loomimage: --cell-width takes a multiple of 8 from 8 to 256, not 264"},
    {"png2sev: height too large",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height", "200"},
     "loomimage: --cell-height takes a multiple of 8 from 8 to 192, not 200"},
    {"png2sev: height 0",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height", "0"},
     "loomimage: --cell-height takes a multiple of 8 from 8 to 192, not 0"},
    {"png2sev: frames 0",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height", "8", "--frames",
      "0"},
     "loomimage: --frames takes a number from 1 to 32, not 0"},
    {"png2sev: frames 33",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height", "8", "--frames",
      "33"},
     "loomimage: --frames takes a number from 1 to 32, not 33"},
    {"png2sev: frames not a number",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height", "8", "--frames",
      "+4"},
     "loomimage: --frames takes a number from 1 to 32, not +4"},
    {"png2sev: option without its value",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height"},
     "loomimage: --cell-height takes a multiple of 8 from 8 to 192"},
    {"png2sev: no frame height",
     [](const Scratch &) {},
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8"},
     "loomimage: png2sev needs --cell-width and --cell-height"},
    {"png2sev: not a PNG",
     [](const Scratch &s) { s.write("sheet.png", Bytes(100, 0x89)); },
     {"png2sev", "sheet.png", "out.sev", "--cell-width", "8", "--cell-height", "8"},
     "loomimage: sheet.png: not a PNG file"},
    {"png2sev: frame options on another command",
     [](const Scratch &) {},
     {"png2scr", "in.png", "out.scr", "--frames", "2"},
     "loomimage: unknown option --frames"},
    // sev2png
    {"sev2png: no .SEV header",
     [](const Scratch &s) {
         Bytes b = sev_of(6, 0, 0, 8, 8, 9);
         // Turns "Sev" into "SeV" and leaves the rest fit to read, so the case also pins that
         // upper and lower case differ here.
         b[2] = 'V';
         s.write("bad.sev", b);
     },
     {"sev2png", "bad.sev", "out.png"},
     "loomimage: bad.sev: not a .SEV file tilefold reads: no .SEV header (\"Sev\" and two zero "
     "bytes)"},
    {"sev2png: version 7",
     [](const Scratch &s) { s.write("v7.sev", sev_of(7, 0, 0, 8, 8, 9)); },
     {"sev2png", "v7.sev", "out.png"},
     "loomimage: v7.sev: not a .SEV file tilefold reads: a version other than 0, 6 or 8"},
    {"sev2png: version 0 with two frames",
     [](const Scratch &s) { s.write("v0.sev", sev_of(0, 1, 1, 8, 8, 18)); },
     {"sev2png", "v0.sev", "out.png"},
     "loomimage: v0.sev: not a .SEV file tilefold reads: version 0 with more than one frame"},
    {"sev2png: mask mode 3",
     [](const Scratch &s) { s.write("m3.sev", sev_of(8, 3, 0, 8, 8, 9)); },
     {"sev2png", "m3.sev", "out.png"},
     "loomimage: m3.sev: not a .SEV file tilefold reads: a mask mode other than 0, 1 or 2"},
    {"sev2png: 33 frames",
     [](const Scratch &s) { s.write("many.sev", sev_of(8, 0, 32, 8, 8, 33 * 9)); },
     {"sev2png", "many.sev", "out.png"},
     "loomimage: many.sev: not a .SEV file tilefold reads: more than 32 frames"},
    {"sev2png: 257 pixels wide",
     [](const Scratch &s) { s.write("wide.sev", sev_of(6, 0, 0, 257, 8, 33 * 9)); },
     {"sev2png", "wide.sev", "out.png"},
     "loomimage: wide.sev: not a .SEV file tilefold reads: frames larger than 256 x 192 pixels"},
    {"sev2png: a mask missing",
     [](const Scratch &s) { s.write("cut.sev", sev_of(8, 2, 0, 16, 8, 2 * 17 - 1)); },
     {"sev2png", "cut.sev", "out.png"},
     "loomimage: cut.sev: not a .SEV file tilefold reads: shorter than its frames"},
    {"sev2png: header cut short",
     [](const Scratch &s) { s.write("tiny.sev", "Sev\0\0"); },
     {"sev2png", "tiny.sev", "out.png"},
     "loomimage: tiny.sev: not a .SEV file tilefold reads: shorter than the 14-byte header"},
    {"sev2png: frames of no width",
     [](const Scratch &s) { s.write("thin.sev", sev_of(6, 0, 0, 0, 8, 0)); },
     {"sev2png", "thin.sev", "out.png"},
     "loomimage: thin.sev: its frames are 0 x 8 pixels: no picture to show"},
    {"sev2png: no such file",
     [](const Scratch &) {},
     {"sev2png", "none.sev", "out.png"},
     "loomimage: none.sev: cannot read it: No such file or directory"},
    {"sev2png: output folder missing",
     [](const Scratch &s) { s.write("in.sev", sev_of(6, 0, 0, 8, 8, 9)); },
     {"sev2png", "in.sev", "no/out.png"},
     "loomimage: no/out.png: cannot write it: cannot create a temporary file beside it: No such "
     "file or directory"},
};

// Paths are relative to dir and include folders and what lies in them, so a stray file at any
// depth shows. A set makes two listings comparable whatever order the iterator takes. Sizes and
// contents are not part of it.
std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(e.path(), dir).string());
    return names;
}

// The checks are EXPECTs, so one failing case doesn't keep the rest from running; the trace tells
// which case failed, as they all share the same lines.
TEST(BadInput, OneLineNamingTheFileStatusOneAndNoOutput) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use the same names, such as whole.png and out.scr, so each gets a Scratch
        // of its own.
        Scratch s("loomimage");
        c.setup(s);
        // Has to come after setup and before the run: earlier, the inputs would look like files
        // the tool left; later, its leftovers would pass.
        const std::set<std::string> before = listing(s.dir);
        auto run = loomimage(s, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // Takes the first line, or all the text if there is no newline, and cuts it to the length
        // of the message. Text shorter than the message stays short and fails to match.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')).substr(0, c.message.size()), c.message)
            << run.err;
        // The newline must sit right after the message, so extra words at the end of the line
        // fail, and so does a missing newline, for which find gives npos. For "loomimage: unknown
        // option --border" it is at index 34.
        if (c.message.back() != '(') {
            EXPECT_EQ(run.err.find('\n'), c.message.size()) << run.err;
        }
        // Equality works both ways: a new file fails, and so does an input the tool removed.
        EXPECT_EQ(listing(s.dir), before);
    }
}

// A failed run leaves an older output as it was.
TEST(BadInput, AnEarlierOutputStaysAsItWas) {
    Scratch s("loomimage");
    // Plain text and not the 6912 bytes of a screen, so a rewritten file can't match it.
    s.write("out.scr", "the screen of an earlier run");
    png_of(s, "small.png", 128, 96);
    auto run = loomimage(s, {"png2scr", "small.png", "out.scr"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(s.read("out.scr"), "the screen of an earlier run");
}

} // namespace
