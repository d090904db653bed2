// --screen: the picture of what the Spectrum shows at the stop, checked against loomimage's own
// picture of the screen bytes the tape loaded and against the border colour the program wrote.
#include "png_io.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace loomtest;

namespace {

struct ScreenCase {
    const char *what;
    int machine;
    bool shadow; // the program sets bit 3 of port 0x7FFD: the screen in bank 7 is shown
    uint8_t border;
};

// At 30000: the border colour to port 0xFE, on the 128K the screen bit (with bank 0 and the
// BASIC ROM) to port 0x7FFD, then DI and JR to itself. Returns the program and its JR's address.
std::pair<std::vector<uint8_t>, uint16_t> screen_program(const ScreenCase &c) {
    std::vector<uint8_t> p = {0x3E, c.border, 0xD3, 0xFE}; // LD A,n; OUT (0FEh),A
    if (c.shadow)
        // LD BC,7FFDh; LD A,18h; OUT (C),A
        p.insert(p.end(), {0x01, 0xFD, 0x7F, 0x3E, 0x18, 0xED, 0x79});
    p.push_back(0xF3); // DI
    uint16_t jr = uint16_t(30000 + p.size());
    p.push_back(0x18); // JR $
    p.push_back(0xFE);
    return {p, jr};
}

TEST(Screen, ThePictureIsTheLoadedScreenInItsBorder) {
    const ScreenCase cases[] = {
        {"48K", 48, false, 5},
        {"128K, the normal screen", 128, false, 2},
        {"128K, the screen in bank 7", 128, true, 6},
    };
    for (const ScreenCase &c : cases) {
        SCOPED_TRACE(c.what);
        scratch s;
        // Two screens of runs and repeats (so that they pack), FLASH and BRIGHT among their
        // attributes; the second one goes to bank 7 on the 128K.
        const std::vector<uint8_t> normal = packable(6912, 31), shadow = packable(6912, 32);
        auto [program, jr] = screen_program(c);
        std::vector<tape_file> files = {{"normal.scr", normal, 16384, 0, true}};
        if (c.machine == 128)
            files.push_back({"shadow.scr", shadow, 49152, 7, true});
        files.push_back({"prog.bin", program, 30000, 0, false, 30000});
        std::string tzx = build_tape(s, files);
        ASSERT_FALSE(tzx.empty());

        std::string out;
        ASSERT_EQ(run({LOOMCHECK, "--phase", "0", "--machine", std::to_string(c.machine), "--until",
                       std::to_string(jr), "--screen", s.path("shot.png"), tzx},
                      out),
                  0)
            << out;
        EXPECT_NE(out.find("Screen written to " + s.path("shot.png")), std::string::npos) << out;
        const std::string shown = c.shadow ? "shadow.scr" : "normal.scr";
        ASSERT_EQ(run({LOOMIMAGE, "scr2png", s.path(shown), s.path("expected.png")}, out), 0)
            << out;

        const testsupport::Image shot = testsupport::read_png(s.path("shot.png"));
        const testsupport::Image expected = testsupport::read_png(s.path("expected.png"));
        ASSERT_EQ(shot.width, 320u);
        ASSERT_EQ(shot.height, 256u);
        const auto border = testsupport::spectrum_rgb(c.border, false);
        size_t border_pixels = 0, display_pixels = 0;
        for (uint32_t y = 0; y < 256; y++)
            for (uint32_t x = 0; x < 320; x++) {
                const uint8_t *p = shot.at(x, y);
                ASSERT_EQ(p[3], 255);
                bool inside = x >= 32 && x < 288 && y >= 32 && y < 224;
                const uint8_t *want = inside ? expected.at(x - 32, y - 32) : border.data();
                ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2])
                    << (inside ? "display" : "border") << " pixel (" << x << ", " << y << ")";
                (inside ? display_pixels : border_pixels)++;
            }
        EXPECT_EQ(display_pixels, 256u * 192u);
        EXPECT_EQ(border_pixels, 320u * 256u - 256u * 192u);
    }
}

TEST(Screen, AFileThatCannotBeWrittenOrIsTheTapeFailsTheRun) {
    scratch s;
    std::string tzx = build_tape(s, {{"prog.bin", parking_program(), 30000, 0, false, 30000}});
    ASSERT_FALSE(tzx.empty());
    std::string out;
    // Found before the run: nothing is played, and no verdict comes before the refusal.
    EXPECT_EQ(run({LOOMCHECK, "--screen", s.path("no/shot.png"), tzx}, out), 1) << out;
    EXPECT_EQ(out,
              "loomcheck: cannot write " + s.path("no/shot.png") + ": No such file or directory\n");
    std::filesystem::create_directory(s.path("shot.png"));
    EXPECT_EQ(run({LOOMCHECK, "--screen", s.path("shot.png"), tzx}, out), 1) << out;
    EXPECT_EQ(out, "loomcheck: cannot write " + s.path("shot.png") + ": Is a directory\n");
    // The check leaves nothing behind in the folder of a picture that can be written.
    EXPECT_EQ(run({LOOMCHECK, "--phase", "0", "--screen", s.path("ok.png"), tzx}, out), 0) << out;
    for (const auto &f : std::filesystem::directory_iterator(s.dir))
        EXPECT_EQ(f.path().filename().string().find(".probe"), std::string::npos) << f.path();
    // Nor is the tape ever written over.
    const std::vector<uint8_t> before = read_file(tzx);
    EXPECT_EQ(run({LOOMCHECK, "--screen", tzx, tzx}, out), 1) << out;
    EXPECT_NE(out.find("loomcheck: --screen " + tzx + " is the tape itself"), std::string::npos)
        << out;
    EXPECT_EQ(read_file(tzx), before);
}

} // namespace
