// The README's first game, as a new user follows it: its game.asm, its template and its commands
// are taken from the README itself and run, with the kit's programs on PATH, on two pictures
// drawn here. The tape must load on both machines, and the picture of the 48K's screen must show
// the ship that the game drew, where it drew it.
#include "png_io.h"
#include "run_program.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using testsupport::Image;

// The block of README text in the fence that follows the line "<!-- first game: NAME -->".
std::string readme_block(const std::string &name) {
    std::ifstream f(std::string(SOURCE_DIR) + "/README.md");
    std::string line, block;
    const std::string marker = "<!-- first game: " + name + " -->";
    bool marked = false, inside = false;
    while (std::getline(f, line)) {
        if (inside) {
            if (line.rfind("```", 0) == 0)
                return block;
            block += line + "\n";
        } else if (marked && line.rfind("```", 0) == 0) {
            inside = true;
        } else if (line == marker) {
            marked = true;
        }
    }
    throw std::runtime_error("README.md has no block for " + name);
}

// The ship, cyan on black; '#' is a lit pixel.
const char *const ship[16] = {
    "......##........", "......##........", ".....####.......", ".....####.......",
    "....######......", "....##..##......", "...###..###.....", "...########.....",
    "..##########....", "..##.####.##....", ".##..####..##...", ".##..####..##...",
    "###..#..#..###..", "##...#..#...##..", "#.....##.....#..", "......##........",
};
constexpr int cyan = 5;
// Where game.asm draws it: column 15, row 11 of the screen, inside the picture's 32-pixel border.
constexpr uint32_t ship_x = 32 + 15 * 8, ship_y = 32 + 11 * 8;

TEST(FirstGame, FromPicturesToATapeThatLoads) {
    testsupport::Scratch work("firstgame");
    Image sprite(16, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            sprite.set(x, y, testsupport::spectrum_rgb(ship[y][x] == '#' ? cyan : 0, false));
    testsupport::write_png(work.path("ship.png"), sprite, testsupport::PngKind::rgb);
    Image screen(256, 192);
    for (uint32_t y = 0; y < 192; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            screen.set(x, y, testsupport::spectrum_rgb((x / 16 + y / 16) % 2 ? 2 : 6, false));
    testsupport::write_png(work.path("screen.png"), screen, testsupport::PngKind::rgb);
    work.write("game.asm", readme_block("game.asm"));
    work.write("game.tpl", readme_block("game.tpl"));
    work.write("commands.sh", readme_block("commands"));

    const testsupport::Outcome r = testsupport::run_program(
        "/bin/sh", {"-e", "-x", "commands.sh"}, work.dir, 600,
        {{"PATH", std::string(PROGRAM_DIRS) + ":/usr/bin:/bin"}, {"PACKER", std::nullopt}});
    const std::string transcript = r.out + r.err;
    ASSERT_EQ(r.status, 0) << transcript;
    size_t loaded = 0;
    for (size_t at = 0; (at = r.out.find("\nLoaded\n", at)) != std::string::npos; ++at)
        ++loaded;
    EXPECT_EQ(loaded, 2u) << transcript;
    EXPECT_NE(r.out.find("Stopped 1.00 s after the last jump (--run-for)"), std::string::npos)
        << transcript;

    // The picture at the stop: the ship in the middle, and nothing else lit, border included.
    const Image shot = testsupport::read_png(work.path("game.png"));
    ASSERT_EQ(shot.width, 320u);
    ASSERT_EQ(shot.height, 256u);
    int wrong = 0;
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) {
            bool in_ship = x >= ship_x && x < ship_x + 16 && y >= ship_y && y < ship_y + 16;
            bool lit = in_ship && ship[y - ship_y][x - ship_x] == '#';
            auto want = testsupport::spectrum_rgb(lit ? cyan : 0, false);
            const uint8_t *p = shot.at(x, y);
            if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2])
                ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the ship on black";
}

} // namespace
