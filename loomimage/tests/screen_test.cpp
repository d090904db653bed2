// png2scr and scr2png: the screen's bytes in the display file's line order with the attribute
// bytes behind, checked against the published layout and colours; the colour rule for cells
// that hold more than two colours or colours off the palette.
#include "support.h"

#include <gtest/gtest.h>

using namespace imagetest;
using testsupport::PngKind;
using testsupport::Scratch;
using testsupport::spectrum_rgb;

namespace {

// A screen of random pixel bytes and attribute bytes (FLASH and BRIGHT included), with whole
// rows of cells that are all paper or all ink and cells whose ink is their paper.
Bytes random_screen(uint64_t seed) {
    Rng rng(seed);
    Bytes screen(6912);
    for (size_t i = 0; i < 6144; i++)
        screen[i] = uint8_t(rng.next());
    for (uint32_t x = 0; x < 256; x++)
        for (uint32_t y = 0; y < 8; y++) {
            screen[pixel_offset(x, 8 + y)] = 0x00;
            screen[pixel_offset(x, 16 + y)] = 0xFF;
        }
    for (size_t i = 6144; i < 6912; i++) {
        screen[i] = uint8_t(rng.next());
        if (i % 7 == 0)
            screen[i] = uint8_t((screen[i] & 0xC7) | ((screen[i] & 7) << 3)); // ink = paper
    }
    return screen;
}

TEST(Screen, ScreensOfTwoColourCellsComeBackPixelExact) {
    Scratch s("loomimage");
    const Bytes screen = random_screen(1);
    s.write("in.scr", screen);
    auto run = loomimage(s, {"scr2png", "in.scr", "shown.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image shown = testsupport::read_png(s.path("shown.png"));
    ASSERT_TRUE(same_visible(shown, show_screen(screen)));

    // From the picture back to a screen, and that screen shows the same picture.
    run = loomimage(s, {"png2scr", "shown.png", "again.scr"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Wrote again.scr: 6912 bytes\n"
                       "0 of 768 cells had more than two colours and keep the two that cover "
                       "most pixels\n");
    const Bytes again = read_bytes(s.path("again.scr"));
    ASSERT_EQ(again.size(), 6912u);
    EXPECT_TRUE(same_visible(show_screen(again), shown));
    for (size_t i = 6144; i < 6912; i++)
        ASSERT_EQ(again[i] & 0x80, 0) << "FLASH set in attribute " << i - 6144;
    run = loomimage(s, {"scr2png", "again.scr", "again.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_visible(testsupport::read_png(s.path("again.png")), shown));
}

// Every kind of PNG a paint program saves is read, with the values the file holds: here a picture
// of black, white and bright white cells, as grey, palette, RGB, RGBA and 16-bit files.
TEST(Screen, EveryKindOfPngIsRead) {
    Scratch s("loomimage");
    Rng rng(2);
    Image picture(256, 192);
    for (uint32_t cy = 0; cy < 24; cy++)
        for (uint32_t cx = 0; cx < 32; cx++) {
            Rgb ink = spectrum_rgb(7, (cx + cy) % 2 == 0);
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++)
                    picture.set(cx * 8 + x, cy * 8 + y, rng.below(2) ? ink : Rgb{0, 0, 0});
        }
    for (auto [kind, name] :
         {std::pair{PngKind::grey, "grey"}, std::pair{PngKind::palette, "palette"},
          std::pair{PngKind::rgb, "rgb"}, std::pair{PngKind::rgba, "rgba"},
          std::pair{PngKind::rgb16, "rgb16"}}) {
        std::string png = std::string(name) + ".png", scr = std::string(name) + ".scr";
        testsupport::write_png(s.path(png), picture, kind);
        auto run = loomimage(s, {"png2scr", png, scr});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_TRUE(same_visible(show_screen(read_bytes(s.path(scr))), picture)) << name;
    }
}

struct ColourCase {
    const char *what;
    std::vector<std::pair<int, Rgb>> paint; // pixel counts (64 in all) and their colours
    std::vector<Rgb> shown;                 // the colour each of them is shown in
    bool reduced, bright_mixed;
};

const Rgb black{0, 0, 0}, blue{0, 0, 0xD7}, red{0xD7, 0, 0}, green{0, 0xD7, 0}, cyan{0, 0xD7, 0xD7},
    yellow{0xD7, 0xD7, 0}, white{0xD7, 0xD7, 0xD7};
const Rgb bright_red{0xFF, 0, 0}, bright_cyan{0, 0xFF, 0xFF}, bright_yellow{0xFF, 0xFF, 0},
    bright_green{0, 0xFF, 0};

const ColourCase colour_cases[] = {
    {"three colours: the third takes the nearer of the two kept",
     {{40, red}, {20, blue}, {4, cyan}},
     {red, blue, blue},
     true,
     false},
    {"a tie for the second colour: the lower colour number is kept",
     {{40, black}, {12, cyan}, {12, blue}},
     {black, blue, blue},
     true,
     false},
    {"four colours",
     {{30, white}, {20, black}, {10, yellow}, {4, green}},
     {white, black, white, black},
     true,
     false},
    {"bright colours with black are BRIGHT",
     {{32, bright_cyan}, {32, black}},
     {bright_cyan, black},
     false,
     false},
    {"off the palette: the nearest normal colours",
     {{32, {200, 10, 10}}, {32, {10, 10, 190}}},
     {red, blue},
     false,
     false},
    {"off the palette: a bright colour and black",
     {{32, {250, 240, 5}}, {32, {20, 20, 20}}},
     {bright_yellow, black},
     false,
     false},
    {"greys go to white or black",
     {{48, {120, 120, 120}}, {16, {100, 100, 100}}},
     {white, black},
     false,
     false},
    {"a bright and a normal colour: shown without BRIGHT",
     {{32, bright_red}, {32, blue}},
     {red, blue},
     false,
     true},
    {"one colour", {{64, bright_green}}, {bright_green}, false, false},
};

TEST(Screen, ColourRule) {
    Scratch s("loomimage");
    Image picture(256, 192); // black but for the cells of the cases
    for (uint32_t y = 0; y < 192; y++)
        for (uint32_t x = 0; x < 256; x++)
            picture.set(x, y, black);
    int reduced = 0, mixed = 0;
    const size_t n = std::size(colour_cases);
    // Each case is one cell, its colours scattered over the cell's pixels.
    auto cell_pixel = [](size_t c, int i) {
        int scattered = (i * 37) % 64;
        return std::pair{uint32_t(c * 16 + scattered % 8), uint32_t(40 + scattered / 8)};
    };
    for (size_t c = 0; c < n; c++) {
        int i = 0;
        for (auto [count, rgb] : colour_cases[c].paint)
            for (int k = 0; k < count; k++, i++) {
                auto [x, y] = cell_pixel(c, i);
                picture.set(x, y, rgb);
            }
        ASSERT_EQ(i, 64) << colour_cases[c].what;
        reduced += colour_cases[c].reduced;
        mixed += colour_cases[c].bright_mixed;
    }
    testsupport::write_png(s.path("cells.png"), picture, PngKind::rgb);
    auto run = loomimage(s, {"png2scr", "cells.png", "cells.scr"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Wrote cells.scr: 6912 bytes\n" + std::to_string(reduced) +
                  " of 768 cells had more than two colours and keep the two that cover "
                  "most pixels\n" +
                  std::to_string(mixed) +
                  " cell mixes a bright and a normal colour and is shown without BRIGHT\n");
    const Bytes screen = read_bytes(s.path("cells.scr"));
    const Image shown = show_screen(screen);
    // A cell of one colour is that colour as ink on black paper, all pixels ink; an all black
    // one is paper, with white ink so that its attribute byte is not 0.
    auto [one_x, one_y] = cell_pixel(n - 1, 0);
    EXPECT_EQ(screen[attribute_offset(one_x, one_y)], 0x44); // BRIGHT, green ink, black paper
    EXPECT_EQ(screen[attribute_offset(255, 191)], 0x07);
    for (uint32_t y = 0; y < 8; y++) {
        EXPECT_EQ(screen[pixel_offset(one_x, (one_y & ~7u) + y)], 0xFF);
        EXPECT_EQ(screen[pixel_offset(255, 184 + y)], 0x00);
    }
    for (size_t c = 0; c < n; c++) {
        const ColourCase &cc = colour_cases[c];
        int i = 0;
        for (size_t part = 0; part < cc.paint.size(); part++)
            for (int k = 0; k < cc.paint[part].first; k++, i++) {
                auto [x, y] = cell_pixel(c, i);
                const uint8_t *p = shown.at(x, y);
                ASSERT_EQ((Rgb{p[0], p[1], p[2]}), cc.shown[part])
                    << cc.what << ": colour " << part << ", pixel " << i;
            }
    }
}

} // namespace
