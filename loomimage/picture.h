// Pictures of the Spectrum: its palette, 8x8 cells of two colours, the 6912-byte
// screen, .SEV sprite files and PNG files (through libpng).
//
// A picture is 8-bit RGBA, rows top to bottom. Every conversion to Spectrum bytes
// goes cell by cell: each pixel takes the nearest palette colour, a cell keeps the
// two colours that cover most of its pixels, and the two become its ink and paper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace loomimage {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // 4 bytes a pixel
    Picture() = default;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
    uint8_t *at(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * width + x) * 4]; }
    const uint8_t *at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// ---- Palette ----
// Colour numbers 0-7 as the attribute byte holds them: bit 0 blue, bit 1 red,
// bit 2 green. Each lit component is normal_level, or bright_level with BRIGHT.
constexpr uint8_t normal_level = 0xD7, bright_level = 0xFF;
// Palette entries: colour + 8 * bright, 0 to 15. Entry 8 (bright black) is black
// and is never chosen: black is entry 0 in normal and bright cells alike.
constexpr int palette_entries = 16;
struct Rgb {
    uint8_t r, g, b;
};
Rgb palette_rgb(int entry);
// The palette entry nearest to a colour (squared distance in RGB); of two
// equally near, the lower entry.
int nearest_entry(uint8_t r, uint8_t g, uint8_t b);

// ---- Cells ----
constexpr uint8_t bright_bit = 0x40, flash_bit = 0x80;

struct CellBytes {
    uint8_t pixels[8]; // top row first, bit 7 the leftmost pixel; 1 = ink
    uint8_t attribute; // ink + 8 * paper + BRIGHT; 0 for an empty cell
    uint8_t mask[8];   // 1 = the pixel is part of the sprite (opaque)
};

// What encoding a cell found, for the counts a run prints.
struct CellNotes {
    bool reduced = false;      // needed more than two colours
    bool bright_mixed = false; // a bright and a normal colour: shown without BRIGHT
    bool empty = false;        // no opaque pixel (only with use_alpha)
    bool partly_clear = false; // opaque and transparent pixels (only with use_alpha)
};

// Encodes the 8x8 cell of `pic` whose top left pixel is (x0, y0). With use_alpha a
// pixel whose alpha is below 128 is transparent: it plays no part in the colours,
// its pixel bit is 0 and its mask bit 0; a cell with no opaque pixel is empty (all
// bytes 0). Without it every pixel counts and the mask is all ones.
// The two colours: the one with the lower colour number is paper, the other ink;
// BRIGHT is set when both are bright colours (black goes with either). A cell of
// one colour is all ink on black paper, and a black one all paper with ink 7.
CellNotes encode_cell(const Picture &pic, uint32_t x0, uint32_t y0, bool use_alpha,
                      CellBytes &cell);
// Draws the first `columns` x `rows` pixels of a cell at (x0, y0): ink and paper
// with BRIGHT, FLASH in its first phase (ink as ink). With `mask` a pixel whose
// mask bit is 0 becomes transparent black (0, 0, 0, 0); other pixels are opaque.
void draw_cell(Picture &pic, uint32_t x0, uint32_t y0, const uint8_t pixels[8], uint8_t attribute,
               const uint8_t *mask = nullptr, uint32_t columns = 8, uint32_t rows = 8);

// ---- The screen ----
constexpr uint32_t screen_width = 256, screen_height = 192;
constexpr size_t display_bytes = 6144, attribute_bytes = 768;
constexpr size_t screen_bytes = display_bytes + attribute_bytes; // 6912
// Offset in the display file of the byte holding pixels 8*column..8*column+7 of line y.
size_t display_offset(uint32_t column, uint32_t y);

struct ScreenCounts {
    int reduced = 0, bright_mixed = 0;
};
// A 256x192 picture as a screen: display file, then attributes. FLASH is never set.
std::vector<uint8_t> picture_to_screen(const Picture &pic, ScreenCounts &counts);
// The screen as shown, 256x192, every pixel opaque.
Picture screen_to_picture(const uint8_t *screen);
// The screen inside its border, as a television shows it: border_size pixels of
// the border colour (0-7, never bright) on every side.
constexpr uint32_t border_size = 32;
Picture screen_with_border(const uint8_t *screen, int border_colour);

// ---- .SEV sprite files ----
struct SheetCounts {
    int cells = 0, reduced = 0, bright_mixed = 0, empty = 0;
    bool masks = false;
};
// The first `frames` frames of `width` x `height` pixels (multiples of 8) cut from
// the sheet left to right, then top to bottom, as a version 8 .SEV file; with masks
// (mask mode 2) when a non-empty cell has transparent pixels, else mask mode 0.
// The sheet must hold that many whole frames.
std::vector<uint8_t> sheet_to_sev(const Picture &sheet, uint32_t width, uint32_t height,
                                  uint32_t frames, SheetCounts &counts);
// The frames of a .SEV file side by side, each as wide and high as its header
// says: empty cells (attribute 0) transparent, and with masks the pixels whose
// mask bit is 0. Returns "" and fills `pic`, or what is wrong with the file.
std::string sev_to_picture(const std::vector<uint8_t> &sev, Picture &pic);

// ---- PNG files ----
// Reads a PNG file of any kind as 8-bit RGBA, the values as the file holds them
// (16-bit ones scaled, no gamma applied). `check_size`, called with the
// picture's size before its pixels are decoded, returns "" to go on or what is
// wrong with that size. Returns "" or what went wrong.
std::string read_png(const std::string &path, Picture &pic,
                     const std::function<std::string(uint32_t, uint32_t)> &check_size);
// Writes `pic` as a PNG (RGB when every pixel is opaque, else RGBA) under a
// temporary name beside `path`, renamed into place once complete. Returns "" or
// what went wrong.
std::string write_png(const std::string &path, const Picture &pic);

} // namespace loomimage
