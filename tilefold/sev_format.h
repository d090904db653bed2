// The .SEV sprite file as tilefold reads it: the header, the frames of 9-byte
// cells and the optional masks. tilefold's scan and the picture converter
// both check a file with sev_header_problem, so a file one of them takes the
// other takes too.
#pragma once

#include <cstdint>

namespace sev_format {

constexpr uint8_t magic[3] = {0x53, 0x65, 0x76}; // "Sev", then two zero bytes
constexpr uint32_t header_size = 14;
// Header field offsets; the 16-bit fields are low byte first.
constexpr uint32_t version_at = 5, mask_mode_at = 6, last_frame_at = 8, width_at = 10,
                   height_at = 12;
constexpr uint32_t mask_mode_masks = 2; // a mask of 8 bytes a cell follows every frame
constexpr uint32_t max_frames = 32;     // versions 6 and 8; version 0 holds one
constexpr uint32_t max_width = 256, max_height = 192;
constexpr uint32_t cell_bytes = 9; // 8 pixel bytes, top row first, then the attribute byte
constexpr uint32_t mask_bytes = 8; // per cell, behind the frame's cells
// tilefold reads a file whole when it holds at most this many bytes (16 MiB, far
// beyond the largest valid file) and refuses a larger one unread.
constexpr uint32_t max_file_bytes = 16 * 1024 * 1024;

struct Fields {
    uint32_t version, mask_mode, last_frame, width, height;
};

inline uint32_t chars_for(uint32_t pixels) {
    return (pixels >> 3) + ((pixels & 7) ? 1 : 0);
}

inline uint32_t frame_cells(const Fields &f) {
    return chars_for(f.width) * chars_for(f.height);
}

inline uint32_t frame_bytes(const Fields &f) {
    return frame_cells(f) * (cell_bytes + (f.mask_mode == mask_mode_masks ? mask_bytes : 0));
}

// Decodes the header held in the first `length` bytes of `data` into `f` and
// checks it. Returns nullptr when the file is valid and all its frames (and
// masks) lie within those bytes, otherwise what is wrong with it.
inline const char *sev_header_problem(const uint8_t *data, uint32_t length, Fields &f) {
    f = Fields{};
    if (length < header_size)
        return "shorter than the 14-byte header";
    if (data[0] != magic[0] || data[1] != magic[1] || data[2] != magic[2] || data[3] != 0 ||
        data[4] != 0)
        return "no .SEV header (\"Sev\" and two zero bytes)";
    auto word_at = [data](uint32_t offset) {
        return data[offset] | (uint32_t(data[offset + 1]) << 8);
    };
    f.version = data[version_at];
    f.mask_mode = word_at(mask_mode_at);
    f.last_frame = word_at(last_frame_at);
    f.width = word_at(width_at);
    f.height = word_at(height_at);
    if (f.version == 0) {
        if (f.mask_mode != 1)
            return "version 0 with a mask mode other than 1";
        if (f.last_frame != 0)
            return "version 0 with more than one frame";
    } else if (f.version == 6 || f.version == 8) {
        if (f.mask_mode > mask_mode_masks)
            return "a mask mode other than 0, 1 or 2";
        if (f.last_frame >= max_frames)
            return "more than 32 frames";
    } else {
        return "a version other than 0, 6 or 8";
    }
    if (f.width > max_width || f.height > max_height)
        return "frames larger than 256 x 192 pixels";
    uint64_t need = header_size + uint64_t(frame_bytes(f)) * (f.last_frame + 1);
    if (need > length)
        return "shorter than its frames";
    return nullptr;
}

} // namespace sev_format
