// PNG files for the tests, written and read with libpng itself, and the Spectrum's colours as
// published: each lit component 0xD7, or 0xFF with BRIGHT (black is black either way).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // 4 bytes a pixel, rows top to bottom
    Image() = default;
    Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
    uint8_t *at(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * width + x) * 4]; }
    const uint8_t *at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
    void set(uint32_t x, uint32_t y, std::array<uint8_t, 3> rgb, uint8_t alpha = 255) {
        uint8_t *p = at(x, y);
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = alpha;
    }
};

// How a test PNG stores its pixels: the PNG colour kinds a paint program saves, and 16-bit RGB.
enum class PngKind { rgb, rgba, grey, palette, rgb16 };

// Writes `image` as a PNG of that kind (grey takes the red channel; palette needs at most 256
// colours; rgb16 holds each value v as v * 257, which libpng marks as linear light). Throws
// std::runtime_error when libpng fails.
void write_png(const std::string &path, const Image &image, PngKind kind = PngKind::rgba);
// Reads any PNG as 8-bit RGBA; throws std::runtime_error when libpng fails.
Image read_png(const std::string &path);

// The Spectrum's colour `colour` (0-7: bit 0 blue, bit 1 red, bit 2 green).
std::array<uint8_t, 3> spectrum_rgb(int colour, bool bright);

} // namespace testsupport
