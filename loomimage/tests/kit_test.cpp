// Through the kit: PNG sprite sheets made into .SEV files, tilefold's assembler assembled with
// pasmo, and every cell rebuilt from the assembled records and character data.
#include "support.h"
#include "symbols.h"

#include <gtest/gtest.h>

using namespace imagetest;
using testsupport::Scratch;
using testsupport::spectrum_rgb;

namespace {

// Builds random sheets, sends them through png2sev, the tilefold program and pasmo, and compares
// the binary with the sheets pixel by pixel. A Sprite's name ties the stages together: it names
// the PNG, the .SEV file and the symbol where its records start. Each stage works on files the one
// before left in the same folder, so their order is fixed and a failed one ends the test. The seed
// is fixed too, so a failure can be repeated with the same sheets.
struct Sprite {
    std::string name;
    uint32_t sheet_w, sheet_h, frame_w, frame_h;
    bool transparency;
};

// A sheet of sprite-like frames: a shape in one or two colours on transparent ground (or on
// black), some of its cells repeated across frames so that characters are shared.
Image sprite_sheet(const Sprite &sp, Rng &rng) {
    Image sheet(sp.sheet_w, sp.sheet_h);
    const Rgb ground = {0, 0, 0};
    std::vector<Bytes> shapes;
    for (int i = 0; i < 5; i++) {
        Bytes rows(8);
        // 0x18 sets the pixels at x 3 and 4, so each row has ink in both halves and both colours
        // of a cell show.
        for (uint8_t &r : rows)
            r = uint8_t(rng.next() | 0x18);
        shapes.push_back(rows);
    }
    for (uint32_t y0 = 0; y0 < sp.sheet_h; y0 += 8)
        for (uint32_t x0 = 0; x0 < sp.sheet_w; x0 += 8) {
            // Seven picks over five shapes: 5 and 6 fall back on shapes 0 and 1, though on clear
            // ground 6 leaves the cell empty.
            uint32_t pick = rng.below(7);
            if (pick == 6 && sp.transparency)
                continue; // a clear cell
            const Bytes &shape = shapes[pick % 5];
            // Both colours share one brightness, as a cell that mixes bright and normal is shown
            // without BRIGHT and would fail the exact colour check.
            bool bright = pick % 2;
            Rgb ink = spectrum_rgb(1 + int(rng.below(7)), bright);
            // On black ground a cell keeps to one ink; on clear ground it may have two.
            Rgb second = sp.transparency ? spectrum_rgb(1 + int(rng.below(7)), bright) : ink;
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    bool on = (shape[y] >> (7 - x)) & 1;
                    if (on)
                        sheet.set(x0 + x, y0 + y, x < 4 ? ink : second);
                    else if (!sp.transparency)
                        sheet.set(x0 + x, y0 + y, ground);
                }
        }
    return sheet;
}

TEST(Kit, SpritesFromPngsAssembleToTheirCells) {
    Scratch s("loomimage");
    const std::vector<Sprite> sprites = {
        {"ship", 64, 16, 16, 16, false},
        {"alien", 48, 32, 24, 16, true},
        {"spark", 64, 8, 8, 8, true},
    };
    Rng rng(5);
    std::vector<Image> sheets;
    for (const Sprite &sp : sprites) {
        sheets.push_back(sprite_sheet(sp, rng));
        testsupport::write_png(s.path(sp.name + ".png"), sheets.back());
        auto run =
            loomimage(s, {"png2sev", sp.name + ".png", sp.name + ".sev", "--cell-width",
                          std::to_string(sp.frame_w), "--cell-height", std::to_string(sp.frame_h)});
        ASSERT_EQ(run.status, 0) << sp.name << ": " << run.err;
    }
    auto fold = testsupport::run_program(TILEFOLD, {}, s.dir);
    ASSERT_EQ(fold.status, 0) << fold.out;
    // The assembled addresses start here, so taking org from an address gives its place in the
    // binary: 32768 + 12 is binary[12].
    const unsigned org = 32768;
    s.write("all.asm", "\tORG " + std::to_string(org) +
                           "\n\tINCLUDE \"labels.asm\"\n\tINCLUDE \"data.asm\"\n");
    auto pasmo = testsupport::run_program(PASMO, {"--bin", "all.asm", "all.bin", "all.sym"}, s.dir);
    ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;
    const Bytes binary = read_bytes(s.path("all.bin"));

    size_t checked = 0, empty = 0, all_cells = 0;
    for (size_t k = 0; k < sprites.size(); k++) {
        const Sprite &sp = sprites[k];
        const Image &sheet = sheets[k];
        const uint32_t columns = sp.frame_w / 8, cells = columns * (sp.frame_h / 8);
        const uint32_t per_row = sp.sheet_w / sp.frame_w;
        const uint32_t frames = per_row * (sp.sheet_h / sp.frame_h);
        all_cells += size_t(frames) * cells;
        // Each cell has a record of 3 bytes, the attribute and then the character's address, low
        // byte first; they run frame by frame without gaps.
        size_t record = testsupport::pasmo_symbol(s.path("all.sym"), sp.name) - org;
        for (uint32_t f = 0; f < frames; f++)
            for (uint32_t i = 0; i < cells; i++, record += 3) {
                SCOPED_TRACE(sp.name + " frame " + std::to_string(f) + " cell " +
                             std::to_string(i));
                // For alien, frame 3 and cell 4 give x0 = 1 * 24 + 1 * 8 = 32 and y0 = 1 * 16 + 1
                // * 8 = 24.
                const uint32_t x0 = (f % per_row) * sp.frame_w + (i % columns) * 8;
                const uint32_t y0 = (f / per_row) * sp.frame_h + (i / columns) * 8;
                ASSERT_LT(record + 2, binary.size());
                const uint8_t attribute = binary[record];
                const unsigned pointer = binary[record + 1] | (binary[record + 2] << 8);
                bool any_shows = false;
                for (uint32_t y = 0; y < 8; y++)
                    for (uint32_t x = 0; x < 8; x++)
                        any_shows = any_shows || sheet.at(x0 + x, y0 + y)[3] == 255;
                if (attribute == 0) {
                    EXPECT_FALSE(any_shows) << "an empty cell where the sheet shows pixels";
                    EXPECT_EQ(pointer, 0u);
                    empty++;
                    continue;
                }
                ASSERT_TRUE(any_shows);
                // Comes before the subtraction below, which is unsigned and would wrap for a
                // pointer under org.
                ASSERT_GE(pointer, org);
                ASSERT_LE(pointer - org + 8, binary.size());
                const uint8_t *character = &binary[pointer - org];
                for (uint32_t y = 0; y < 8; y++)
                    for (uint32_t x = 0; x < 8; x++) {
                        const uint8_t *p = sheet.at(x0 + x, y0 + y);
                        bool ink = (character[y] >> (7 - x)) & 1;
                        if (p[3] == 0) {
                            ASSERT_FALSE(ink) << "a transparent pixel is paper";
                            continue;
                        }
                        ASSERT_EQ(cell_colour(attribute, ink), (Rgb{p[0], p[1], p[2]}))
                            << "pixel " << x << "," << y;
                    }
                checked++;
            }
    }
    // Without a clear cell in the sheets the branch for empty ones would go untested.
    EXPECT_GT(empty, 0u);
    // The total is 48 cells: 16 of ship, 24 of alien and 8 of spark.
    EXPECT_EQ(checked + empty, all_cells);
}

} // namespace
