// The variants the test suites run over, one list each, so that a suite made
// a TEST_P over them covers every variant there is.
#pragma once

#include <string>
#include <vector>

#include "formats.h"

namespace testsupport {

// Every packed stream format of packer/formats.h.
inline std::vector<const loompack::format_entry *> formats() {
    std::vector<const loompack::format_entry *> v;
    for (const loompack::format_entry &f : loompack::formats)
        v.push_back(&f);
    return v;
}

} // namespace testsupport
