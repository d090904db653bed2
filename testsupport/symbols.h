// Labels of a program assembled by pasmo, read from the symbol file it writes (one
// "NAME EQU 1234H" line per label).
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The address of `name` in the symbol file at `path`; throws std::runtime_error when the file
// has no such label.
uint16_t pasmo_symbol(const std::string &path, const std::string &name);

} // namespace testsupport
