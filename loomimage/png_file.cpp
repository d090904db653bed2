// PNG files through libpng's simplified interface: any PNG in as 8-bit RGBA,
// RGB or RGBA out.
#include "files.h"
#include "picture.h"

#include <png.h>

namespace loomimage {

std::string read_png(const std::string &path, Picture &pic,
                     const std::function<std::string(uint32_t, uint32_t)> &check_size) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (loompack::read_whole_file(path, bytes, error))
        return "cannot read it: " + error;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return "not a PNG file";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::string("a damaged PNG file (") + image.message + ")";
    std::string problem = check_size(image.width, image.height);
    if (!problem.empty()) {
        png_image_free(&image);
        return problem;
    }
    image.format = PNG_FORMAT_RGBA;
    Picture read(image.width, image.height);
    if (!png_image_finish_read(&image, nullptr, read.rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return "a damaged PNG file (" + message + ")";
    }
    pic = std::move(read);
    return "";
}

std::string write_png(const std::string &path, const Picture &pic) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pic.width;
    image.height = pic.height;
    bool opaque = true;
    for (size_t i = 3; i < pic.rgba.size() && opaque; i += 4)
        opaque = pic.rgba[i] == 255;
    std::vector<uint8_t> rgb;
    const void *pixels = pic.rgba.data();
    if (opaque) {
        rgb.reserve(pic.rgba.size() / 4 * 3);
        for (size_t i = 0; i < pic.rgba.size(); i += 4)
            rgb.insert(rgb.end(), &pic.rgba[i], &pic.rgba[i] + 3);
        pixels = rgb.data();
    }
    image.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr))
        return std::string("cannot make the PNG (") + image.message + ")";
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr))
        return std::string("cannot make the PNG (") + image.message + ")";
    bytes.resize(size);
    std::string error;
    if (loompack::write_whole_file(path, bytes, error))
        return "cannot write it: " + error;
    return "";
}

} // namespace loomimage
