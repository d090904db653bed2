// loomimage: PNG pictures to Spectrum screens and .SEV sprite files, and back.
//
//   loomimage png2scr IN.png OUT.scr
//   loomimage scr2png IN.scr OUT.png
//   loomimage png2sev IN.png OUT.sev --cell-width W --cell-height H [--frames N]
//   loomimage sev2png IN.sev OUT.png
//
// A failure prints one line on standard error naming the file and the problem and
// ends with status 1; the output is written under a temporary name and renamed
// only once it is complete.
#include "files.h"
#include "picture.h"
#include "sev_format.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace loomimage;

namespace {

// The command line.
std::string command, in_file, out_file;
// Zero can stand for "not given" because number() is called with a low bound of 1 or 8 and so
// never stores 0 here.
uint32_t cell_width = 0, cell_height = 0, frame_count = 0; // 0: not given

// The stream is a parameter so that requested help goes to standard output and a usage error to
// standard error. The text is a printf format, so a literal percent sign in it must be doubled.
void usage(FILE *to) {
    std::fprintf(to,
                 "Converts pictures between PNG and the Spectrum's screen and sprite files\n\n"
                 "Usage:  loomimage png2scr IN.png OUT.scr\n"
                 "        loomimage scr2png IN.scr OUT.png\n"
                 "        loomimage png2sev IN.png OUT.sev --cell-width W --cell-height H "
                 "[--frames N]\n"
                 "        loomimage sev2png IN.sev OUT.png\n\n"
                 "png2scr  a 256 x 192 picture as a 6912-byte screen\n"
                 "scr2png  a 6912-byte screen as a picture (FLASH in its first phase)\n"
                 "png2sev  a sheet of W x H frames (multiples of 8), left to right, then top "
                 "to bottom,\n"
                 "         as a sprite file; the first N frames, or all of them (at most "
                 "%u)\n"
                 "sev2png  the frames of a sprite file side by side\n",
                 sev_format::max_frames);
}

// The returned 1 serves twice: a helper's caller tests it as "stop", and main passes it on as the
// exit status. That is why callers write `return fail(...)`.
int fail(const std::string &file, const std::string &problem) {
    std::fprintf(stderr, "loomimage: %s: %s\n", file.c_str(), problem.c_str());
    return 1;
}

// For mistakes in the command line itself, where there is no file to name; the usage text follows
// the message.
int fail_usage(const std::string &problem) {
    std::fprintf(stderr, "loomimage: %s\n\n", problem.c_str());
    usage(stderr);
    return 1;
}

// The input file's bytes, or 1 after saying why there are none.
int read_input(std::vector<uint8_t> &bytes) {
    std::string error;
    // A true result means failure here, and `error` then holds the reason.
    if (loompack::read_whole_file(in_file, bytes, error))
        return fail(in_file, "cannot read it: " + error);
    return 0;
}

// Returns 0 or 1 like read_input and prints nothing on success, since each caller has its own
// summary line with its own counts.
int write_output(const std::vector<uint8_t> &bytes) {
    std::string error;
    if (loompack::write_whole_file(out_file, bytes, error))
        return fail(out_file, "cannot write it: " + error);
    return 0;
}

// The shared last step of scr2png and sev2png. write_png reports through text, where empty means
// success, and this turns it into the 0 or 1 that the commands return.
int write_picture(const Picture &pic) {
    std::string problem = write_png(out_file, pic);
    if (!problem.empty())
        return fail(out_file, problem);
    std::printf("Wrote %s: %u x %u pixels\n", out_file.c_str(), pic.width, pic.height);
    return 0;
}

std::string size_text(uint32_t width, uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// A whole number from `low` to `high` (and a multiple of `step`), digits only.
bool number(const char *s, uint32_t low, uint32_t high, uint32_t step, uint32_t &out) {
    // Five digits at most keep the value below 100000, so the sum cannot overflow 32 bits. Leading
    // zeros count too: "00016" passes, "000016" does not.
    if (!*s || std::strlen(s) > 5)
        return false;
    uint32_t v = 0;
    for (const char *p = s; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + uint32_t(*p - '0');
    }
    // `out` is written only after every test has passed, so a rejected value leaves the old one.
    // With step 8, "24" is accepted and "20" is refused, as 20 % 8 is 4.
    if (v < low || v > high || v % step != 0)
        return false;
    out = v;
    return true;
}

// Options may stand before, between or after the two file names, and a repeated option overwrites
// the earlier value. The command name is checked after the loop, so a bad option is reported
// before an unknown command.
int parse_arguments(int argc, char **argv) {
    if (argc < 2)
        return fail_usage("no command given");
    command = argv[1];
    std::vector<std::string> files;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        uint32_t *target = nullptr;
        uint32_t high = 0, step = 1;
        if (a == "--cell-width")
            target = &cell_width, high = sev_format::max_width, step = 8;
        else if (a == "--cell-height")
            target = &cell_height, high = sev_format::max_height, step = 8;
        else if (a == "--frames")
            target = &frame_count, high = sev_format::max_frames;
        // `step` doubles as the lower bound: 8 for the cell sizes, 1 for the frame count. For an
        // argument that is not one of these options the text is built but not used.
        const std::string rule =
            (step == 8 ? "a multiple of 8 from 8 to " : "a number from 1 to ") +
            std::to_string(high);
        // With another command these three options fall through to the next branch and are refused
        // as unknown.
        if (target && command == "png2sev") {
            if (i + 1 >= argc)
                return fail_usage(a + " takes " + rule);
            // The increment consumes the value, so the loop does not take it for a file name, and
            // argv[i] in the message below is then the value itself.
            if (!number(argv[++i], step, high, step, *target))
                return fail_usage(a + " takes " + rule + ", not " + argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is too short for this test and counts as a file name. A file whose name
            // starts with a dash can be given as "./-name".
            return fail_usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (command != "png2scr" && command != "scr2png" && command != "png2sev" &&
        command != "sev2png")
        return fail_usage("unknown command " + command);
    if (files.size() != 2)
        return fail_usage(command + " takes an input file and an output file");
    in_file = files[0];
    out_file = files[1];
    // png2sev divides by both sizes, so neither may still be 0 when it runs.
    if (command == "png2sev" && (!cell_width || !cell_height))
        return fail_usage("png2sev needs --cell-width and --cell-height");
    return 0;
}

void print_colour_counts(int cells, int reduced, int bright_mixed) {
    std::printf("%d of %d cells had more than two colours and keep the two that cover most "
                "pixels\n",
                reduced, cells);
    if (bright_mixed)
        std::printf("%d %s a bright and a normal colour and %s shown without BRIGHT\n",
                    bright_mixed, bright_mixed == 1 ? "cell mixes" : "cells mix",
                    bright_mixed == 1 ? "is" : "are");
}

int png2scr() {
    Picture pic;
    // The size test runs before the pixels are decoded, so a picture of the wrong size is refused
    // without allocating memory for it.
    std::string problem = read_png(in_file, pic, [](uint32_t w, uint32_t h) {
        if (w == screen_width && h == screen_height)
            return std::string();
        return size_text(w, h) + " pixels; a screen is " + size_text(screen_width, screen_height);
    });
    if (!problem.empty())
        return fail(in_file, problem);
    ScreenCounts counts;
    std::vector<uint8_t> screen = picture_to_screen(pic, counts);
    if (write_output(screen))
        return 1;
    std::printf("Wrote %s: %zu bytes\n", out_file.c_str(), screen.size());
    // There is one attribute byte per cell, so attribute_bytes is also the number of cells: 32 x
    // 24 = 768.
    print_colour_counts(int(attribute_bytes), counts.reduced, counts.bright_mixed);
    return 0;
}

int scr2png() {
    std::vector<uint8_t> screen;
    if (read_input(screen))
        return 1;
    // screen_to_picture gets a bare pointer and reads all 6912 bytes, so the length has to be
    // settled here.
    if (screen.size() != screen_bytes)
        return fail(in_file, std::to_string(screen.size()) + " bytes; a screen is " +
                                 std::to_string(screen_bytes));
    return write_picture(screen_to_picture(screen.data()));
}

// The most pixels a sprite sheet may have (a 64 MiB picture in memory).
constexpr uint64_t max_sheet_pixels = uint64_t(1) << 24;

int png2sev() {
    Picture sheet;
    uint32_t frames = 0;
    std::string problem = read_png(in_file, sheet, [&frames](uint32_t w, uint32_t h) {
        // Widening before the product matters: 65536 x 65536 would wrap to 0 in 32 bits and pass.
        // A sheet of exactly 4096 x 4096 is still allowed.
        if (uint64_t(w) * h > max_sheet_pixels)
            return size_text(w, h) + " pixels, more than a sprite sheet may have (" +
                   std::to_string(max_sheet_pixels) + ")";
        if (w % cell_width || h % cell_height)
            return size_text(w, h) + " pixels is not a whole number of " +
                   size_text(cell_width, cell_height) + " frames";
        // A 64 x 32 sheet cut into 16 x 16 frames holds 4 * 2 = 8.
        uint32_t held = (w / cell_width) * (h / cell_height);
        std::string frames_text =
            std::to_string(held) + " frames of " + size_text(cell_width, cell_height) + " pixels";
        if (frame_count > held)
            return "holds " + frames_text + ", not " + std::to_string(frame_count);
        // Only a missing --frames needs this test, because parse_arguments already limits a given
        // count to max_frames.
        if (!frame_count && held > sev_format::max_frames)
            return "holds " + frames_text + "; a .SEV file holds at most " +
                   std::to_string(sev_format::max_frames) + " (give --frames)";
        // Set through the reference capture once all tests have passed; sheet_to_sev needs it
        // after read_png returns.
        frames = frame_count ? frame_count : held;
        return std::string();
    });
    if (!problem.empty())
        return fail(in_file, problem);
    SheetCounts counts;
    std::vector<uint8_t> sev = sheet_to_sev(sheet, cell_width, cell_height, frames, counts);
    if (write_output(sev))
        return 1;
    std::printf("Wrote %s: %u frames of %s pixels, %s masks; %d of %d cells empty\n",
                out_file.c_str(), frames, size_text(cell_width, cell_height).c_str(),
                counts.masks ? "with" : "without", counts.empty, counts.cells);
    // Empty cells have no colours to reduce, so they are left out of the total.
    print_colour_counts(counts.cells - counts.empty, counts.reduced, counts.bright_mixed);
    return 0;
}

// No length test here: sev_to_picture gets the whole vector and reports what is wrong with it as
// text.
int sev2png() {
    std::vector<uint8_t> sev;
    if (read_input(sev))
        return 1;
    Picture pic;
    std::string problem = sev_to_picture(sev, pic);
    if (!problem.empty())
        return fail(in_file, problem);
    return write_picture(pic);
}

} // namespace

int main(int argc, char **argv) {
    // Help is recognised only as the sole argument; after a command, "-h" is refused as an unknown
    // option.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    // Past this point the command is one of the four known names, which lets the last return stand
    // without a test.
    if (parse_arguments(argc, argv))
        return 1;
    if (command == "png2scr")
        return png2scr();
    if (command == "scr2png")
        return scr2png();
    if (command == "png2sev")
        return png2sev();
    return sev2png();
}
