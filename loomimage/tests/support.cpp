/*
 * Turns raw screen and .SEV bytes into pictures and fields that tests can compare with a program's
 * results. pixel_offset and attribute_offset locate the data of a pixel, cell_colour makes a
 * colour of it, and show_screen combines the three. sev_file and sev_header are counterparts, so
 * both must keep the same field order and low-byte-first words. Nothing here keeps state between
 * calls.
 */
#include "support.h"

#include <fstream>
#include <iterator>

namespace imagetest {

testsupport::Outcome loomimage(const testsupport::Scratch &s,
                               const std::vector<std::string> &args) {
    return testsupport::run_program(LOOMIMAGE, args, s.dir);
}

size_t pixel_offset(uint32_t x, uint32_t y) {
    // Address 16384 + 2048 * third + 256 * line in the character row + 32 * row in the third.
    return 2048 * (y / 64) + 256 * (y % 8) + 32 * ((y / 8) % 8) + x / 8;
}

size_t attribute_offset(uint32_t x, uint32_t y) {
    // The attributes follow 192 lines of 32 pixel bytes. Pixel (10, 70) has its attribute at 6144
    // + 256 + 1 = 6401.
    return 6144 + 32 * (y / 8) + x / 8;
}

Rgb cell_colour(uint8_t attribute, bool ink) {
    int colour = ink ? attribute & 7 : (attribute >> 3) & 7;
    return testsupport::spectrum_rgb(colour, (attribute & 0x40) != 0);
}

Image show_screen(const Bytes &screen) {
    Image image(256, 192);
    for (uint32_t y = 0; y < 192; y++)
        for (uint32_t x = 0; x < 256; x++) {
            bool ink = (screen[pixel_offset(x, y)] & (0x80 >> (x % 8))) != 0;
            image.set(x, y, cell_colour(screen[attribute_offset(x, y)], ink));
        }
    return image;
}

SevHeader sev_header(const Bytes &sev) {
    // at() throws when the file is shorter than the 14-byte header, so a truncated file cannot be
    // read past its end.
    auto word = [&](size_t at) { return uint16_t(sev.at(at) | (sev.at(at + 1) << 8)); };
    return SevHeader{sev.at(5), word(6), word(8), word(10), word(12)};
}

Bytes sev_file(uint8_t version, uint16_t mask_mode, uint16_t last_frame, uint16_t width,
               uint16_t height, const Bytes &body) {
    Bytes b = {'S', 'e', 'v', 0, 0, version};
    for (uint16_t v : {mask_mode, last_frame, width, height}) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

::testing::AssertionResult same_visible(const Image &a, const Image &b) {
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure()
               << a.width << " x " << a.height << " against " << b.width << " x " << b.height;
    for (uint32_t y = 0; y < a.height; y++)
        for (uint32_t x = 0; x < a.width; x++) {
            const uint8_t *p = a.at(x, y), *q = b.at(x, y);
            // Colour counts only where alpha is nonzero, but alpha must match exactly: 128 against
            // 255 is a difference.
            bool differ = p[3] != q[3] || (p[3] && (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]));
            if (differ)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << int(p[0]) << "," << int(p[1])
                       << "," << int(p[2]) << "," << int(p[3]) << " against " << int(q[0]) << ","
                       << int(q[1]) << "," << int(q[2]) << "," << int(q[3]);
        }
    return ::testing::AssertionSuccess();
}

// A file that cannot be opened gives an empty vector, on which sev_header then throws.
Bytes read_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace imagetest
