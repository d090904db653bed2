// png2sev and sev2png: sprite sheets cut into frames, with and without masks, and back; and every
// kind of .SEV file that tilefold takes shown as a picture.
#include "support.h"

#include <gtest/gtest.h>

using namespace imagetest;
using testsupport::Scratch;
using testsupport::spectrum_rgb;

namespace {

// paint_cell callers pick a kind by casting a random 0 to 2, so the enumerators must stay three in
// number and count from zero.
enum class CellKind { opaque, clear, partly_clear };

// Paints the 8x8 cell at (x0, y0) in two Spectrum colours that one attribute byte can hold
// (sometimes both the same). A clear cell is all transparent; a partly clear one has random
// transparent pixels, whose colour (a third one) must not count.
void paint_cell(Image &image, uint32_t x0, uint32_t y0, CellKind kind, Rng &rng) {
    // One draw serves the whole cell, because an attribute byte has a single BRIGHT bit for ink
    // and paper together.
    bool bright = rng.below(2);
    // When the draw from four gives 0, b copies a, so cells of one colour turn up often as well as
    // by chance.
    int a = int(rng.below(8)), b = rng.below(4) ? int(rng.below(8)) : a;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++) {
            bool clear =
                kind == CellKind::clear || (kind == CellKind::partly_clear && rng.below(3) == 0);
            if (kind == CellKind::partly_clear && x == 0 && y == 0)
                clear = false; // at least one opaque pixel
            // Alpha below 128 is transparent, 128 and up opaque.
            const uint8_t clear_alpha[] = {0, 60, 127}, opaque_alpha[] = {128, 200, 255, 255};
            // Only partly clear cells get opaque alphas below 255; a sheet of opaque cells alone
            // has full alpha everywhere.
            if (clear)
                image.set(x0 + x, y0 + y, {uint8_t(rng.next()), 0x80, 0x33},
                          clear_alpha[rng.below(3)]);
            else
                image.set(x0 + x, y0 + y, spectrum_rgb(rng.below(2) ? a : b, bright),
                          kind == CellKind::opaque ? 255 : opaque_alpha[rng.below(4)]);
        }
}

struct SheetCase {
    const char *what;
    uint32_t sheet_w, sheet_h, frame_w, frame_h;
    int frames_option; // 0: not given
    // True mixes the three cell kinds and expects mask mode 2; false paints opaque cells only and
    // expects mode 0, with no masks stored.
    bool transparency;
};

// Frame sizes are multiples of 8 and divide the sheet sizes exactly, which the integer divisions
// in the test rely on. The third case has 3 frames per row, so its 4 frames run on into the second
// row.
const SheetCase sheet_cases[] = {
    {"opaque frames in one row", 48, 16, 16, 16, 0, false},
    {"transparent cells and pixels, two rows", 32, 16, 16, 8, 0, true},
    {"--frames takes the first frames, left to right, then down", 24, 16, 8, 8, 4, false},
    {"frames of the largest size", 256, 192, 256, 192, 0, true},
};

// Packs a painted sheet with png2sev, checks the header and size, turns the file back into a
// picture with sev2png, and finally checks the attribute, mask and pixel bits directly, since the
// round trip alone would not catch a wrong layout that both directions share.
TEST(Sev, SheetsComeBackFrameByFrame) {
    // Each case gets its own fixed seed, so a failure repeats with the same picture.
    uint64_t seed = 10;
    for (const SheetCase &c : sheet_cases) {
        SCOPED_TRACE(c.what);
        Scratch s("loomimage");
        Rng rng(seed++);
        Image sheet(c.sheet_w, c.sheet_h);
        // Recorded while painting, so the later attribute check knows which cells have no opaque
        // pixel at all.
        std::vector<std::pair<uint32_t, uint32_t>> clear_cells; // top left pixels
        for (uint32_t y = 0; y < c.sheet_h; y += 8)
            for (uint32_t x = 0; x < c.sheet_w; x += 8) {
                CellKind kind = CellKind::opaque;
                if (c.transparency)
                    kind = CellKind(rng.below(3));
                paint_cell(sheet, x, y, kind, rng);
                if (kind == CellKind::clear)
                    clear_cells.push_back({x, y});
            }
        testsupport::write_png(s.path("sheet.png"), sheet);
        std::vector<std::string> args = {"png2sev",
                                         "sheet.png",
                                         "out.sev",
                                         "--cell-width",
                                         std::to_string(c.frame_w),
                                         "--cell-height",
                                         std::to_string(c.frame_h)};
        if (c.frames_option)
            args.insert(args.end(), {"--frames", std::to_string(c.frames_option)});
        auto run = loomimage(s, args);
        ASSERT_EQ(run.status, 0) << run.err;

        const uint32_t per_row = c.sheet_w / c.frame_w;
        const uint32_t frames =
            c.frames_option ? uint32_t(c.frames_option) : per_row * (c.sheet_h / c.frame_h);
        const uint32_t cells = (c.frame_w / 8) * (c.frame_h / 8);
        const Bytes sev = read_bytes(s.path("out.sev"));
        const SevHeader h = sev_header(sev);
        EXPECT_EQ(h.mask_mode, c.transparency ? 2 : 0);
        // The header stores the index of the last frame, one less than the count.
        EXPECT_EQ(h.last_frame, frames - 1);
        EXPECT_EQ(h.width, c.frame_w);
        EXPECT_EQ(h.height, c.frame_h);
        // A cell takes 8 pixel bytes and an attribute, plus 8 mask bytes with transparency. Frames
        // of 16x8 have 2 cells, so 34 bytes each; four of them behind the 14-byte header make 150
        // bytes.
        const uint32_t frame_bytes = cells * (c.transparency ? 17 : 9);
        ASSERT_EQ(sev.size(), 14 + size_t(frames) * frame_bytes);
        // Comparing with position 0 demands that the output starts with this text, not merely
        // contains it.
        EXPECT_EQ(run.out.find("Wrote out.sev: " + std::to_string(frames) + " frames of "), 0u)
            << run.out;
        EXPECT_NE(run.out.find("\n0 of "), std::string::npos) << run.out;

        // The frames side by side, as the sheet has them.
        Image expected(frames * c.frame_w, c.frame_h);
        for (uint32_t f = 0; f < frames; f++)
            for (uint32_t y = 0; y < c.frame_h; y++)
                for (uint32_t x = 0; x < c.frame_w; x++) {
                    // Frame f sits in column f % per_row and row f / per_row of the sheet. With 3
                    // per row and 8x8 frames, frame 3 starts at (0, 8).
                    const uint8_t *p =
                        sheet.at((f % per_row) * c.frame_w + x, (f / per_row) * c.frame_h + y);
                    // Alpha is flattened to 0 or 255 here because same_visible compares alpha
                    // exactly, while the sheet holds values such as 60 and 200.
                    expected.set(f * c.frame_w + x, y, {p[0], p[1], p[2]}, p[3] >= 128 ? 255 : 0);
                }
        run = loomimage(s, {"sev2png", "out.sev", "back.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_visible(testsupport::read_png(s.path("back.png")), expected));

        // A clear cell is an empty one (attribute 0); a mask bit is set where a pixel shows.
        for (uint32_t f = 0; f < frames; f++)
            for (uint32_t i = 0; i < cells; i++) {
                // Cells run left to right, then down, within their frame. In the 32x16 sheet of
                // 16x8 frames, cell 1 of frame 3 starts at (24, 8).
                uint32_t x0 = (f % per_row) * c.frame_w + (i % (c.frame_w / 8)) * 8;
                uint32_t y0 = (f / per_row) * c.frame_h + (i / (c.frame_w / 8)) * 8;
                size_t cell_at = 14 + size_t(f) * frame_bytes + 9 * i;
                bool clear = std::find(clear_cells.begin(), clear_cells.end(), std::pair{x0, y0}) !=
                             clear_cells.end();
                // This works both ways: an opaque cell painted in colour 0 alone, without BRIGHT,
                // must still get a nonzero attribute, or it would count as empty.
                EXPECT_EQ(sev[cell_at + 8] == 0, clear) << "frame " << f << " cell " << i;
                if (!c.transparency)
                    continue;
                // A frame's masks start after all its cells and have no attribute bytes between
                // them, hence steps of 8 instead of 9. With 2 cells, the mask of cell 1 is at byte
                // 26 of the frame.
                size_t mask_at = 14 + size_t(f) * frame_bytes + 9 * cells + 8 * i;
                for (uint32_t y = 0; y < 8; y++)
                    for (uint32_t x = 0; x < 8; x++) {
                        bool shows = sheet.at(x0 + x, y0 + y)[3] >= 128;
                        // Bit 7 is the leftmost pixel.
                        ASSERT_EQ((sev[mask_at + y] >> (7 - x)) & 1, shows ? 1 : 0)
                            << "frame " << f << " cell " << i << " pixel " << x << "," << y;
                        if (!shows) {
                            ASSERT_EQ((sev[cell_at + y] >> (7 - x)) & 1, 0)
                                << "a transparent pixel is paper";
                        }
                    }
            }
    }
}

// The picture a .SEV file shows, worked out from the README's layout: cells of 8 pixel bytes
// and an attribute byte, masks behind a frame's cells, frames cut to their width and height.
Image expected_frames(const Bytes &sev) {
    const SevHeader h = sev_header(sev);
    // Sizes round up to whole cells: 9 by 10 pixels take 2 columns and 2 rows, 4 cells.
    const uint32_t columns = (h.width + 7) / 8, cells = columns * ((h.height + 7) / 8u);
    // Modes 0 and 1 are both read as having no masks.
    const bool masks = h.mask_mode == 2;
    Image image((h.last_frame + 1u) * h.width, h.height);
    size_t frame_at = 14;
    for (uint32_t f = 0; f <= h.last_frame; f++) {
        for (uint32_t y = 0; y < h.height; y++)
            for (uint32_t x = 0; x < h.width; x++) {
                uint32_t cell = (y / 8) * columns + x / 8;
                const uint8_t *bytes = &sev[frame_at + 9 * cell];
                bool ink = (bytes[y % 8] >> (7 - x % 8)) & 1;
                // Attribute 0 hides the whole cell, even where its mask bits are set.
                bool shows = bytes[8] != 0;
                if (masks)
                    shows = shows &&
                            ((sev[frame_at + 9 * cells + 8 * cell + y % 8] >> (7 - x % 8)) & 1);
                if (shows)
                    image.set(f * h.width + x, y, cell_colour(bytes[8], ink));
            }
        // The step covers whole cells, including the pixels cut off by the width and height.
        frame_at += cells * (masks ? 17 : 9);
    }
    return image;
}

Bytes random_bytes(size_t n, Rng &rng) {
    Bytes b(n);
    for (uint8_t &v : b)
        v = uint8_t(rng.next());
    return b;
}

TEST(Sev, EveryFileTilefoldTakesIsShown) {
    struct Case {
        const char *what;
        uint8_t version;
        uint16_t mask_mode, last_frame, width, height;
        size_t extra; // bytes behind the last frame
    };
    const Case cases[] = {
        {"version 0", 0, 1, 0, 8, 8, 0},
        {"version 6, mask mode 1, sizes not multiples of 8", 6, 1, 1, 9, 10, 0},
        {"version 8 with masks", 8, 2, 2, 16, 8, 0},
        {"version 6 with masks, bytes behind the last frame", 6, 2, 0, 24, 16, 100},
        {"32 frames", 8, 0, 31, 8, 16, 0},
    };
    Rng rng(77);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s("loomimage");
        uint32_t cells = ((c.width + 7) / 8u) * ((c.height + 7) / 8u);
        // Two frames of 9x10 without masks take 2 * 4 * 9 = 72 bytes; one masked 24x16 frame takes
        // 6 * 17 = 102, and the extra 100 come on top.
        size_t body = size_t(c.last_frame + 1) * cells * (c.mask_mode == 2 ? 17 : 9) + c.extra;
        Bytes bytes = random_bytes(body, rng);
        // Byte 8 is the first cell's attribute and 45 bytes are five cells, so without masks this
        // empties cells 0, 5, 10 and so on.
        for (size_t i = 8; i < body; i += 9 * 5)
            bytes[i] = 0; // some empty cells (and some mask rows of none)
        Bytes sev = sev_file(c.version, c.mask_mode, c.last_frame, c.width, c.height, bytes);
        s.write("sprite.sev", sev);
        // Tilefold runs first to establish that it takes the file; otherwise the comparison below
        // would say nothing about files it accepts.
        auto fold = testsupport::run_program(TILEFOLD, {}, s.dir);
        ASSERT_EQ(fold.status, 0);
        ASSERT_EQ(fold.out.find("Invalid file"), std::string::npos) << fold.out;

        auto run = loomimage(s, {"sev2png", "sprite.sev", "sprite.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(
            same_visible(testsupport::read_png(s.path("sprite.png")), expected_frames(sev)));
    }
}

} // namespace
