// The variants the test suites run over, one list each, so that a suite made
// a TEST_P over them covers every variant there is.
#pragma once

#include <string>
#include <vector>

#include "fast_layout.h"
#include "formats.h"

namespace testsupport {

// Every packed stream format of packer/formats.h.
inline std::vector<const loompack::format_entry *> formats() {
    std::vector<const loompack::format_entry *> v;
    for (const loompack::format_entry &f : loompack::formats)
        v.push_back(&f);
    return v;
}

// A tape profile's pulses, from the adaptive reader's source: a zero and a one, the pilot and
// the two sync pulses.
struct profile_pulses {
    const char *name;
    uint32_t zero, one, pilot, sync1, sync2;
};

// Every fast profile.
inline std::vector<profile_pulses> profiles() {
    namespace fl = fast_layout;
    return {{"fast", fl::fast_zero, fl::fast_one, fl::fast_pilot, fl::fast_sync1, fl::fast_sync2},
            {"digital", fl::digital_zero, fl::digital_one, fl::digital_pilot, fl::digital_sync1,
             fl::digital_sync2}};
}

} // namespace testsupport
