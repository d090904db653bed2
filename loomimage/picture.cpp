// The palette, the cells and the screen. See picture.h.
#include "picture.h"

#include <algorithm>

namespace loomimage {

// Entry 10 is 8 + 2, so red at the bright level: (255, 0, 0). Entry 6 is red and green at the
// normal level: (215, 215, 0).
Rgb palette_rgb(int entry) {
    uint8_t level = entry >= 8 ? bright_level : normal_level;
    int colour = entry & 7;
    return Rgb{uint8_t(colour & 2 ? level : 0), uint8_t(colour & 4 ? level : 0),
               uint8_t(colour & 1 ? level : 0)};
}

namespace {

// The components are widened to int because differences can be negative. The largest sum, 3 * 255
// * 255 = 195075, fits easily.
uint32_t distance(const uint8_t *p, const Rgb &c) {
    int dr = int(p[0]) - c.r, dg = int(p[1]) - c.g, db = int(p[2]) - c.b;
    return uint32_t(dr * dr + dg * dg + db * db);
}

// Says whether an entry can be shown in a BRIGHT cell unchanged; black looks the same either way.
bool bright_or_black(int entry) {
    return entry == 0 || entry >= 8;
}

} // namespace

int nearest_entry(uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t p[3] = {r, g, b};
    int best = 0;
    uint32_t best_distance = distance(p, palette_rgb(0));
    for (int e = 1; e < palette_entries; e++) {
        if (e == 8)
            continue;
        uint32_t d = distance(p, palette_rgb(e));
        // The strict comparison gives ties to the lower entry: (235, 0, 0) is 400 from both red
        // 215 and red 255, and stays at entry 2.
        if (d < best_distance) {
            best = e;
            best_distance = d;
        }
    }
    return best;
}

// Works in two passes: the first gives each pixel an entry and counts them, the second sets the
// bits once ink and paper are known.
CellNotes encode_cell(const Picture &pic, uint32_t x0, uint32_t y0, bool use_alpha,
                      CellBytes &cell) {
    CellNotes notes;
    // The bits are later only ORed in, and an empty cell returns early, so both rely on this
    // clearing.
    cell = CellBytes{};
    int entry[64];
    int count[palette_entries] = {};
    int opaque = 0;
    for (int i = 0; i < 64; i++) {
        const uint8_t *p = pic.at(x0 + uint32_t(i % 8), y0 + uint32_t(i / 8));
        if (use_alpha && p[3] < 128) {
            entry[i] = -1;
            continue;
        }
        entry[i] = nearest_entry(p[0], p[1], p[2]);
        count[entry[i]]++;
        opaque++;
    }
    // Must come before the choice of colours, which would leave `first` at -1.
    if (opaque == 0) {
        notes.empty = true;
        return notes;
    }
    notes.partly_clear = opaque < 64;

    // The two entries that cover most pixels; of equal counts, the lower entry.
    int first = -1, second = -1, used = 0;
    for (int e = 0; e < palette_entries; e++) {
        if (!count[e])
            continue;
        used++;
        // A new leader pushes the old one into second place. With counts 20 for entry 2, 30 for
        // entry 5 and 14 for entry 6, the result is first 5, second 2, and the cell counts as
        // reduced.
        if (first < 0 || count[e] > count[first]) {
            second = first;
            first = e;
        } else if (second < 0 || count[e] > count[second]) {
            second = e;
        }
    }
    notes.reduced = used > 2;

    // Entries 0 and 10 give a BRIGHT cell; 2 and 14 do not, and count as mixed.
    bool bright = second < 0 ? first >= 8 : bright_or_black(first) && bright_or_black(second);
    notes.bright_mixed = second >= 0 && !bright && (first >= 8 || second >= 8);
    // A cell of one colour number is that colour on black paper.
    const int a = first & 7, b = second < 0 || (second & 7) == a ? 0 : second & 7;
    // Entries 2 and 10 share colour number 2, so b is 0 and the cell becomes red ink on black
    // paper.
    const int paper = std::min(a, b);
    int ink = std::max(a, b);

    // Without a second colour the first is repeated, so that palette_rgb is not called with -1.
    const Rgb kept[2] = {palette_rgb(first), palette_rgb(second < 0 ? first : second)};
    for (int i = 0; i < 64; i++) {
        if (entry[i] < 0)
            continue;
        int e = entry[i];
        if (e != first && e != second) {
            const uint8_t *p = pic.at(x0 + uint32_t(i % 8), y0 + uint32_t(i / 8));
            // A pixel whose colour was dropped is compared by its original RGB value, not its
            // palette entry; a tie goes to the more frequent colour.
            e = distance(p, kept[1]) < distance(p, kept[0]) ? second : first;
        }
        uint8_t bit = uint8_t(0x80 >> (i % 8));
        cell.mask[i / 8] |= bit;
        // Comparing colour numbers makes normal and bright pixels of one colour both ink. In an
        // all-black cell ink equals paper and no bit is set.
        if ((e & 7) == ink && ink != paper)
            cell.pixels[i / 8] |= bit;
    }
    if (ink == paper) // all black: white ink, so that the attribute byte is not 0
        ink = 7;
    // Bright yellow ink on blue paper is 6 | 1 << 3 | 0x40 = 0x4E.
    cell.attribute = uint8_t(ink | (paper << 3) | (bright ? bright_bit : 0));
    return notes;
}

void draw_cell(Picture &pic, uint32_t x0, uint32_t y0, const uint8_t pixels[8], uint8_t attribute,
               const uint8_t *mask, uint32_t columns, uint32_t rows) {
    int bright = attribute & bright_bit ? 8 : 0;
    const Rgb ink = palette_rgb((attribute & 7) + bright);
    const Rgb paper = palette_rgb(((attribute >> 3) & 7) + bright);
    // `columns` and `rows` may be at most 8: the arrays hold eight rows, and a shift beyond 7
    // leaves no bit to test.
    for (uint32_t y = 0; y < rows; y++)
        for (uint32_t x = 0; x < columns; x++) {
            uint8_t bit = uint8_t(0x80 >> x);
            uint8_t *p = pic.at(x0 + x, y0 + y);
            if (mask && !(mask[y] & bit)) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            const Rgb &c = pixels[y] & bit ? ink : paper;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
}

size_t display_offset(uint32_t column, uint32_t y) {
    return ((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | column;
}

// The picture must be 256 x 192, as Picture::at does no bounds check.
std::vector<uint8_t> picture_to_screen(const Picture &pic, ScreenCounts &counts) {
    std::vector<uint8_t> screen(screen_bytes, 0);
    counts = ScreenCounts{};
    for (uint32_t cy = 0; cy < screen_height / 8; cy++)
        for (uint32_t cx = 0; cx < screen_width / 8; cx++) {
            CellBytes cell;
            CellNotes notes = encode_cell(pic, cx * 8, cy * 8, false, cell);
            counts.reduced += notes.reduced;
            counts.bright_mixed += notes.bright_mixed;
            for (uint32_t row = 0; row < 8; row++)
                screen[display_offset(cx, cy * 8 + row)] = cell.pixels[row];
            // Attributes run row by row, 32 to a row: cell (5, 12) is at 6144 + 384 + 5 = 6533.
            screen[display_bytes + cy * 32 + cx] = cell.attribute;
        }
    return screen;
}

namespace {

// Gathers each cell's eight scattered display bytes for draw_cell; the offset lets the plain and
// the bordered picture share it.
void draw_screen(Picture &pic, uint32_t x0, uint32_t y0, const uint8_t *screen) {
    for (uint32_t cy = 0; cy < screen_height / 8; cy++)
        for (uint32_t cx = 0; cx < screen_width / 8; cx++) {
            uint8_t pixels[8];
            for (uint32_t row = 0; row < 8; row++)
                pixels[row] = screen[display_offset(cx, cy * 8 + row)];
            draw_cell(pic, x0 + cx * 8, y0 + cy * 8, pixels, screen[display_bytes + cy * 32 + cx]);
        }
}

} // namespace

Picture screen_to_picture(const uint8_t *screen) {
    Picture pic(screen_width, screen_height);
    draw_screen(pic, 0, 0, screen);
    return pic;
}

Picture screen_with_border(const uint8_t *screen, int border_colour) {
    Picture pic(screen_width + 2 * border_size, screen_height + 2 * border_size);
    const Rgb border = palette_rgb(border_colour & 7);
    // Fills the whole 320 x 256 picture first; the screen is then drawn over the middle, so this
    // order matters.
    for (size_t i = 0; i < pic.rgba.size(); i += 4) {
        pic.rgba[i] = border.r;
        pic.rgba[i + 1] = border.g;
        pic.rgba[i + 2] = border.b;
        pic.rgba[i + 3] = 255;
    }
    draw_screen(pic, border_size, border_size, screen);
    return pic;
}

} // namespace loomimage
