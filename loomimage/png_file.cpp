// PNG files through libpng: any PNG in as 8-bit RGBA, RGB or RGBA out.
//
// Reading takes the values the file holds as they are: palette, grey and 16-bit
// pixels are expanded or scaled to 8-bit RGBA, and no gamma or colour profile is
// applied (a 16-bit file without a gAMA chunk would otherwise be taken for
// linear light, and its 0xD7D7 read as a bright colour).
#include "files.h"
#include "picture.h"

#include <csetjmp>
#include <cstring>
#include <png.h>

namespace loomimage {

namespace {

struct PngSource {
    const std::vector<uint8_t> *bytes;
    size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, size_t n) {
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (n > source->bytes->size() - source->pos)
        png_error(png, "the file ends inside it");
    std::memcpy(out, source->bytes->data() + source->pos, n);
    source->pos += n;
}

void on_error(png_structp png, png_const_charp message) {
    *static_cast<std::string *>(png_get_error_ptr(png)) = message;
    std::longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp) {}

// Reads the picture with libpng, which jumps back here on an error; nothing in
// this frame needs its destructor run. False on an error, or when check_size
// finds fault with the size (then `size_problem` says what).
bool decode_png(png_structp png, png_infop info, Picture &out,
                const std::function<std::string(uint32_t, uint32_t)> &check_size,
                std::string &size_problem) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    size_problem = check_size(width, height);
    if (!size_problem.empty())
        return false;
    png_set_expand(png); // palette to RGB, small greys to 8 bits, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER); // where the file has no alpha
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");
    out = Picture(width, height);
    for (int pass = 0; pass < passes; pass++)
        for (png_uint_32 y = 0; y < height; y++)
            png_read_row(png, out.at(0, y), nullptr);
    png_read_end(png, nullptr);
    return true;
}

} // namespace

std::string read_png(const std::string &path, Picture &pic,
                     const std::function<std::string(uint32_t, uint32_t)> &check_size) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (loompack::read_whole_file(path, bytes, error))
        return "cannot read it: " + error;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return "not a PNG file";
    std::string message, size_problem;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "cannot read it: out of memory";
    }
    PngSource source{&bytes, 0};
    png_set_read_fn(png, &source, read_from_memory);
    Picture read;
    bool ok = decode_png(png, info, read, check_size, size_problem);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!size_problem.empty())
        return size_problem;
    if (!ok)
        return "a damaged PNG file (" + message + ")";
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
