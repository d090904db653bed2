// loomcheck's loader images: what it watches in each, and which one a tape carries, known by the
// bytes at the image's place when a driver is entered.
#include "loomcheck.h"

#include "fast_image.h"
#include "fast_layout.h"
#include "loader_image.h"
#include "turbo_timing.h"

#include <cstdio>

namespace loomcheck {

const watch_points images[image_count] = {
    {"standard", loader_plan::plans[0], turbo, loader_layout::image_size,
     loader_layout::image_start, loader_layout::decompress, loader_layout::loader_start,
     loader_layout::table_end_operand, loader_layout::next_entry, loader_layout::read_block,
     loader_layout::read_return, -1, loader_layout::load_table, loompack::stream_format::table,
     watch_standard_reader, turbo_timing::reader_pass, turbo_timing::reader_wait,
     find_standard_tone, standard_deadline},
    {"fast", loader_plan::plans[1], fast_image, fast_layout::unit_size, fast_layout::image_start,
     fast_layout::quick_decompress, fast_layout::loader_start, fast_layout::table_end_operand,
     fast_layout::next_entry, fast_layout::read_adaptive, fast_layout::dr_loaded,
     4, // the return address, AF, then DE: the driver's push de before it
     fast_layout::load_table, loompack::stream_format::quick, watch_adaptive_reader,
     fast_layout::sample_pass, 0, find_adaptive_tone, adaptive_deadline},
};
const watch_points *points = &images[0];

namespace {

// Whether memory holds image `w` as the tape builder leaves it: every byte but the table end
// operand's.
bool holds_image(const watch_points &w) {
    for (uint16_t i = 0; i < w.image_size; ++i) {
        const uint16_t a = static_cast<uint16_t>(w.image_start + i);
        if (a == w.table_end_operand || a == w.table_end_operand + 1)
            continue;
        if (machine->peek(a) != w.image[i])
            return false;
    }
    return true;
}

} // namespace

bool entered_driver(uint16_t pc) {
    bool entry = false;
    for (const watch_points &w : images)
        entry |= pc == w.loader_start;
    if (!entry)
        return false;
    const watch_points *found = nullptr;
    int matches = 0;
    for (const watch_points &w : images)
        if (holds_image(w))
            found = &w, ++matches;
    if (matches == 1 && found->loader_start == pc) {
        points = found;
        return true;
    }
    char why[160];
    if (matches == 0)
        std::snprintf(why, sizeof why,
                      "a loader was entered at %u, but memory holds none of the loader images "
                      "loomcheck knows",
                      pc);
    else if (matches > 1)
        std::snprintf(why, sizeof why,
                      "a loader was entered at %u, and memory holds more than one loader image",
                      pc);
    else
        std::snprintf(why, sizeof why,
                      "a loader was entered at %u, but the %s image in memory starts its driver at "
                      "%u",
                      pc, found->name, found->loader_start);
    stop_reason = why;
    points = nullptr;
    return true;
}

int header_bytes() {
    return loompack::format_of(points->format).header_bytes;
}

} // namespace loomcheck
