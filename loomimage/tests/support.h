// Running loomimage in a scratch folder, and the Spectrum's screen and .SEV files as the tests
// read them: the display file's published line order, the attribute byte (ink in bits 0-2,
// paper in 3-5, BRIGHT in 6, FLASH in 7) and the .SEV layout of the README.
#pragma once

#include "png_io.h"
#include "run_program.h"
#include "scratch.h"
#include "sprite_art.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

using testsupport::Image;
using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// Runs loomimage with `args` in the scratch folder.
testsupport::Outcome loomimage(const testsupport::Scratch &s, const std::vector<std::string> &args);

// Offset in the 6912-byte screen of the pixel byte holding (x, y), and of its attribute.
size_t pixel_offset(uint32_t x, uint32_t y);
size_t attribute_offset(uint32_t x, uint32_t y);
// The screen as the Spectrum shows it (FLASH in its first phase), every pixel opaque.
Image show_screen(const Bytes &screen);

// What the colour of a cell pixel is: ink when its bit is set, else paper, BRIGHT for both.
Rgb cell_colour(uint8_t attribute, bool ink);

// The tilefold tests' generator for patterns.
using sprite_art::Rng;

// The .SEV header fields, read from the file's bytes.
struct SevHeader {
    uint8_t version;
    uint16_t mask_mode, last_frame, width, height;
};
SevHeader sev_header(const Bytes &sev);
Bytes sev_file(uint8_t version, uint16_t mask_mode, uint16_t last_frame, uint16_t width,
               uint16_t height, const Bytes &body);

// Whether the visible content of two pictures is the same: the same size, the same alpha (0 or
// 255), and the same colour wherever a pixel is opaque.
::testing::AssertionResult same_visible(const Image &a, const Image &b);

Bytes read_bytes(const std::string &path);

} // namespace imagetest
