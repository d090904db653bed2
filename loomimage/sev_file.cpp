// Sprite sheets to .SEV files and back. The layout is tilefold's (sev_format.h).
#include "picture.h"
#include "sev_format.h"

#include <algorithm>

namespace loomimage {

namespace {

// Packs a sheet of equal frames into the bytes of a .SEV file, and draws such bytes back as a
// picture with the frames in one row. Packing encodes all cells first, because the header says
// whether masks follow and that is known only after the last cell. Reading checks size and header
// before it indexes the data, and returns a problem as text, or an empty string on success. Header
// numbers are two bytes, low byte first, so 264 goes out as 8 then 1.
void put_word(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

} // namespace

std::vector<uint8_t> sheet_to_sev(const Picture &sheet, uint32_t width, uint32_t height,
                                  uint32_t frames, SheetCounts &counts) {
    counts = SheetCounts{};
    // per_row divides below, so the sheet must be at least one frame wide. On a sheet 64 wide with
    // 16 x 16 frames it is 4, and frame 5 starts at 16, 16.
    const uint32_t columns = width / 8, rows = height / 8, per_row = sheet.width / width;
    std::vector<CellBytes> cells;
    for (uint32_t f = 0; f < frames; f++) {
        uint32_t fx = (f % per_row) * width, fy = (f / per_row) * height;
        for (uint32_t cy = 0; cy < rows; cy++)
            for (uint32_t cx = 0; cx < columns; cx++) {
                CellBytes cell;
                CellNotes notes = encode_cell(sheet, fx + cx * 8, fy + cy * 8, true, cell);
                counts.cells++;
                counts.reduced += notes.reduced;
                counts.bright_mixed += notes.bright_mixed;
                counts.empty += notes.empty;
                counts.masks = counts.masks || notes.partly_clear;
                cells.push_back(cell);
            }
    }

    std::vector<uint8_t> out(sev_format::magic, sev_format::magic + 3);
    out.push_back(0);
    out.push_back(0);
    out.push_back(8); // version
    put_word(out, counts.masks ? sev_format::mask_mode_masks : 0);
    // The header holds the index of the last frame, so frames must be at least 1.
    put_word(out, frames - 1);
    put_word(out, width);
    put_word(out, height);
    const size_t per_frame = size_t(columns) * rows;
    for (uint32_t f = 0; f < frames; f++) {
        const CellBytes *frame = &cells[f * per_frame];
        for (size_t i = 0; i < per_frame; i++) {
            out.insert(out.end(), frame[i].pixels, frame[i].pixels + 8);
            out.push_back(frame[i].attribute);
        }
        // One partly clear cell anywhere gives every frame masks, and they follow all the frame's
        // cells rather than each its own.
        if (counts.masks)
            for (size_t i = 0; i < per_frame; i++)
                out.insert(out.end(), frame[i].mask, frame[i].mask + sev_format::mask_bytes);
    }
    return out;
}

std::string sev_to_picture(const std::vector<uint8_t> &sev, Picture &pic) {
    sev_format::Fields f;
    if (sev.size() > sev_format::max_file_bytes)
        return "larger than tilefold reads (" + std::to_string(sev_format::max_file_bytes) +
               " bytes)";
    // The loops below index sev unchecked and rely on this to refuse a file shorter than its
    // frames.
    if (const char *problem = sev_format::sev_header_problem(sev.data(), uint32_t(sev.size()), f))
        return std::string("not a .SEV file tilefold reads: ") + problem;
    if (f.width == 0 || f.height == 0)
        return "its frames are " + std::to_string(f.width) + " x " + std::to_string(f.height) +
               " pixels: no picture to show";
    const uint32_t frames = f.last_frame + 1;
    const uint32_t columns = sev_format::chars_for(f.width);
    const uint32_t cells = sev_format::frame_cells(f);
    const bool masks = f.mask_mode == sev_format::mask_mode_masks;
    pic = Picture(frames * f.width, f.height);
    size_t pos = sev_format::header_size;
    for (uint32_t k = 0; k < frames; k++) {
        const size_t mask_at = pos + size_t(cells) * sev_format::cell_bytes;
        for (uint32_t i = 0; i < cells; i++) {
            const uint8_t *cell = &sev[pos + size_t(i) * sev_format::cell_bytes];
            uint8_t attribute = cell[8];
            if (attribute == 0)
                continue; // an empty cell: tilefold stores nothing for it
            uint32_t x = (i % columns) * 8, y = (i / columns) * 8;
            // A frame's size need not be a multiple of 8: at x 8 in a frame 12 wide only 4 columns
            // are drawn.
            draw_cell(pic, k * f.width + x, y, cell, attribute,
                      masks ? &sev[mask_at + size_t(i) * sev_format::mask_bytes] : nullptr,
                      std::min(8u, f.width - x), std::min(8u, f.height - y));
        }
        pos += sev_format::frame_bytes(f);
    }
    return "";
}

} // namespace loomimage
