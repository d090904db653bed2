// The picture conversions on any bytes: a PNG file (by its signature), a 6912-byte screen or a
// .SEV file. Whatever the bytes, nothing crashes, and what is read converts to a fixed point:
// a screen shown and made again gives the same bytes and picture, a .SEV file with whole cells
// comes back from its own picture, and any picture reduced to Spectrum cells once is unchanged
// by a second reduction.
#include "fuzz_support.h"
#include "picture.h"
#include "sev_format.h"

#include <cstring>
#include <png.h>
#include <string>
#include <vector>

using namespace loomimage;

namespace {

bool same_visible(const Picture &a, const Picture &b) {
    if (a.width != b.width || a.height != b.height)
        return false;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        if (a.rgba[i + 3] != b.rgba[i + 3])
            return false;
        if (a.rgba[i + 3] && std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0)
            return false;
    }
    return true;
}

void check_screen(const uint8_t *screen) {
    const Picture shown = screen_to_picture(screen);
    ScreenCounts counts;
    const std::vector<uint8_t> again = picture_to_screen(shown, counts);
    FUZZ_CHECK(counts.reduced == 0 && counts.bright_mixed == 0);
    FUZZ_CHECK(same_visible(screen_to_picture(again.data()), shown));
    // Cells as png2scr makes them are kept byte for byte.
    ScreenCounts second;
    FUZZ_CHECK(picture_to_screen(screen_to_picture(again.data()), second) == again);
}

// One frame of the whole picture, as png2sev cuts it, and back.
Picture as_frame(const Picture &pic) {
    SheetCounts counts;
    std::vector<uint8_t> sev = sheet_to_sev(pic, pic.width, pic.height, 1, counts);
    sev_format::Fields f;
    FUZZ_CHECK(sev_format::sev_header_problem(sev.data(), uint32_t(sev.size()), f) == nullptr);
    Picture back;
    FUZZ_CHECK(sev_to_picture(sev, back).empty());
    return back;
}

void check_png(const uint8_t *data, size_t size) {
    fuzz_support::write_file("in.png", data, size);
    Picture pic;
    std::string problem = read_png("in.png", pic, [](uint32_t w, uint32_t h) {
        bool frame = w % 8 == 0 && h % 8 == 0 && w <= sev_format::max_width &&
                     h <= sev_format::max_height && w && h;
        return frame ? std::string() : std::string("not one frame");
    });
    if (!problem.empty())
        return;
    FUZZ_CHECK(pic.rgba.size() == size_t(pic.width) * pic.height * 4);
    const Picture once = as_frame(pic);
    FUZZ_CHECK(same_visible(as_frame(once), once));
    if (pic.width == screen_width && pic.height == screen_height) {
        ScreenCounts counts;
        check_screen(picture_to_screen(pic, counts).data());
    }
}

void check_sev(const std::vector<uint8_t> &bytes) {
    Picture pic;
    std::string problem = sev_to_picture(bytes, pic);
    sev_format::Fields f;
    const char *header =
        bytes.size() > sev_format::max_file_bytes
            ? "too large"
            : sev_format::sev_header_problem(bytes.data(), uint32_t(bytes.size()), f);
    FUZZ_CHECK(problem.empty() == (header == nullptr && f.width && f.height));
    if (!problem.empty())
        return;
    const uint32_t frames = f.last_frame + 1;
    FUZZ_CHECK(pic.width == frames * f.width && pic.height == f.height);
    if (f.width % 8 || f.height % 8)
        return;
    SheetCounts counts;
    std::vector<uint8_t> again = sheet_to_sev(pic, f.width, f.height, frames, counts);
    FUZZ_CHECK(counts.reduced == 0 && counts.bright_mixed == 0);
    Picture back;
    FUZZ_CHECK(sev_to_picture(again, back).empty());
    FUZZ_CHECK(same_visible(back, pic));
}

} // namespace

FUZZ_INITIALIZE_IN_QUIET_TEMP_DIR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0)
        check_png(data, size);
    else if (size == screen_bytes)
        check_screen(data);
    else
        check_sev(std::vector<uint8_t>(data, data + size));
    return 0;
}
