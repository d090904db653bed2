/*
 * Converts between an Image's 8-bit RGBA pixels and PNG files through libpng's simplified
 * png_image calls. Writing repacks the pixels into the layout of the requested kind, plus a colour
 * table for a palette, and hands them over in one call. Reading leaves the conversion to libpng,
 * so a stored palette or grey file comes back as RGBA.
 */
#include "png_io.h"

#include <map>
#include <png.h>
#include <stdexcept>

namespace testsupport {

void write_png(const std::string &path, const Image &image, PngKind kind) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    std::vector<uint8_t> pixels, colormap;
    std::vector<uint16_t> wide;
    const size_t count = size_t(image.width) * image.height;
    switch (kind) {
    case PngKind::rgba:
        png.format = PNG_FORMAT_RGBA;
        pixels = image.rgba;
        break;
    case PngKind::rgb:
        png.format = PNG_FORMAT_RGB;
        for (size_t i = 0; i < count; i++)
            pixels.insert(pixels.end(), &image.rgba[i * 4], &image.rgba[i * 4] + 3);
        break;
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 0xFF becomes
    // 0xFFFF.
    case PngKind::rgb16:
        png.format = PNG_FORMAT_LINEAR_RGB;
        for (size_t i = 0; i < count; i++)
            for (int c = 0; c < 3; c++)
                wide.push_back(uint16_t(image.rgba[i * 4 + c] * 257));
        break;
    case PngKind::grey:
        png.format = PNG_FORMAT_GRAY;
        for (size_t i = 0; i < count; i++)
            pixels.push_back(image.rgba[i * 4]);
        break;
    case PngKind::palette: {
        png.format = PNG_FORMAT_RGB_COLORMAP;
        std::map<uint32_t, uint8_t> index;
        for (size_t i = 0; i < count; i++) {
            const uint8_t *p = &image.rgba[i * 4];
            // Alpha is left out of the key and of the table, so pixels that differ only in alpha
            // share an entry.
            uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            // The size is taken before the insertion, so new colours are numbered 0, 1, 2 in order
            // of first appearance; a known colour keeps its number.
            auto [it, added] = index.emplace(key, uint8_t(index.size()));
            if (added) {
                // 256 entries use up the indices 0 to 255; the 257th would wrap to 0 in a uint8_t.
                if (index.size() > 256)
                    throw std::runtime_error("more than 256 colours for a palette PNG");
                colormap.insert(colormap.end(), p, p + 3);
            }
            pixels.push_back(it->second);
        }
        png.colormap_entries = uint32_t(colormap.size() / 3);
        break;
    }
    }
    const void *data = wide.empty() ? static_cast<const void *>(pixels.data()) : wide.data();
    if (!png_image_write_to_file(&png, path.c_str(), 0, data, 0,
                                 colormap.empty() ? nullptr : colormap.data()))
        throw std::runtime_error(std::string("libpng: ") + png.message);
}

Image read_png(const std::string &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error(path + ": " + png.message);
    // Set between the two libpng calls, this makes the second deliver 4 bytes a pixel, which is
    // the size Image allocates.
    png.format = PNG_FORMAT_RGBA;
    Image image(png.width, png.height);
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
        throw std::runtime_error(path + ": " + png.message);
    return image;
}

std::array<uint8_t, 3> spectrum_rgb(int colour, bool bright) {
    uint8_t level = bright ? 0xFF : 0xD7;
    // For example, colour 6 without BRIGHT has bits 1 and 2 set and gives {0xD7, 0xD7, 0}.
    return {uint8_t(colour & 2 ? level : 0), uint8_t(colour & 4 ? level : 0),
            uint8_t(colour & 1 ? level : 0)};
}

} // namespace testsupport
