/*
 * Reads three words per label until the name matches, then parses the value without its final H,
 * so 1234H gives 0x1234.
 */
#include "symbols.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

uint16_t pasmo_symbol(const std::string &path, const std::string &name) {
    std::ifstream f(path);
    std::string n, equ, value;
    while (f >> n >> equ >> value)
        if (n == name)
            return static_cast<uint16_t>(
                std::stoul(value.substr(0, value.size() - 1), nullptr, 16));
    throw std::runtime_error("no symbol " + name + " in " + path);
}

} // namespace testsupport
