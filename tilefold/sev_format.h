// The .SEV sprite file as tilefold reads it: the header, the frames of 9-byte
// cells and the optional masks. tilefold's scan and the picture converter
// both check a file with sev_header_problem, so a file one of them takes the
// other takes too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

// The bytes a header's frames (and masks) take, the header included.
inline uint64_t file_bytes(const Fields &f) {
    return header_size + uint64_t(frame_bytes(f)) * (f.last_frame + 1);
}

// What is wrong with a sprite file, if anything: the first rule it breaks.
enum class problem {
    none,
    short_header,
    no_magic,
    version0_mask_mode,
    version0_frames,
    mask_mode,
    frames,
    version,
    width,
    height,
    short_frames,
};

// Decodes the header held in the first `length` bytes of `data` into `f` and
// checks it: problem::none when the file is valid and all its frames (and
// masks) lie within those bytes.
inline problem check(const uint8_t *data, uint32_t length, Fields &f) {
    f = Fields{};
    if (length < header_size)
        return problem::short_header;
    if (data[0] != magic[0] || data[1] != magic[1] || data[2] != magic[2] || data[3] != 0 ||
        data[4] != 0)
        return problem::no_magic;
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
            return problem::version0_mask_mode;
        if (f.last_frame != 0)
            return problem::version0_frames;
    } else if (f.version == 6 || f.version == 8) {
        if (f.mask_mode > mask_mode_masks)
            return problem::mask_mode;
        if (f.last_frame >= max_frames)
            return problem::frames;
    } else {
        return problem::version;
    }
    if (f.width > max_width)
        return problem::width;
    if (f.height > max_height)
        return problem::height;
    if (file_bytes(f) > length)
        return problem::short_frames;
    return problem::none;
}

// A few words for the problem, as the picture converter ends its message with them.
inline const char *problem_text(problem p) {
    switch (p) {
    case problem::none:
        return nullptr;
    case problem::short_header:
        return "shorter than the 14-byte header";
    case problem::no_magic:
        return "no .SEV header (\"Sev\" and two zero bytes)";
    case problem::version0_mask_mode:
        return "version 0 with a mask mode other than 1";
    case problem::version0_frames:
        return "version 0 with more than one frame";
    case problem::mask_mode:
        return "a mask mode other than 0, 1 or 2";
    case problem::frames:
        return "more than 32 frames";
    case problem::version:
        return "a version other than 0, 6 or 8";
    case problem::width:
    case problem::height:
        return "frames larger than 256 x 192 pixels";
    case problem::short_frames:
        return "shorter than its frames";
    }
    return nullptr;
}

// Decodes and checks the header as `check` does; nullptr when the file is
// valid, otherwise what is wrong with it in a few words.
inline const char *sev_header_problem(const uint8_t *data, uint32_t length, Fields &f) {
    return problem_text(check(data, length, f));
}

// One sentence for the problem with the field's place in the header and its
// value, or where the file ends, for a line of its own.
inline std::string problem_detail(problem p, const uint8_t *data, uint32_t length,
                                  const Fields &f) {
    char text[200];
    switch (p) {
    case problem::none:
        return "";
    case problem::short_header:
        snprintf(text, sizeof text, "The file ends after %u bytes, inside the 14-byte header",
                 length);
        break;
    case problem::no_magic:
        snprintf(text, sizeof text,
                 "Bytes 0 to 4 are %02X %02X %02X %02X %02X, not 53 65 76 00 00 (\"Sev\" and two "
                 "zero bytes)",
                 data[0], data[1], data[2], data[3], data[4]);
        break;
    case problem::version0_mask_mode:
        snprintf(text, sizeof text, "Mask mode (bytes 6-7) is %u: version 0 takes only 1",
                 f.mask_mode);
        break;
    case problem::version0_frames:
        snprintf(text, sizeof text,
                 "Last frame (bytes 8-9) is %u: version 0 holds one frame, so it must be 0",
                 f.last_frame);
        break;
    case problem::mask_mode:
        snprintf(text, sizeof text, "Mask mode (bytes 6-7) is %u: it must be 0, 1 or 2",
                 f.mask_mode);
        break;
    case problem::frames:
        snprintf(text, sizeof text,
                 "Last frame (bytes 8-9) is %u: at most 31, for 32 frames (it is the number of "
                 "frames minus one)",
                 f.last_frame);
        break;
    case problem::version:
        snprintf(text, sizeof text, "Version (byte 5) is %u: versions 0, 6 and 8 are read",
                 f.version);
        break;
    case problem::width:
        snprintf(text, sizeof text, "Width (bytes 10-11) is %u pixels: at most 256", f.width);
        break;
    case problem::height:
        snprintf(text, sizeof text, "Height (bytes 12-13) is %u pixels: at most 192", f.height);
        break;
    case problem::short_frames:
        snprintf(text, sizeof text,
                 "The file ends after %u bytes: %u frame%s of %u cell%s%s need %llu bytes with "
                 "the header",
                 length, f.last_frame + 1, f.last_frame ? "s" : "", frame_cells(f),
                 frame_cells(f) == 1 ? "" : "s", f.mask_mode == mask_mode_masks ? " and masks" : "",
                 (unsigned long long)file_bytes(f));
        break;
    }
    return text;
}

} // namespace sev_format
