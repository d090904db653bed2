// The assembled loader image on a plain 64K machine, for the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "zxrig.h"

namespace loader_test {

// Addresses the rest of the kit relies on.
constexpr uint16_t origin = 33622;
constexpr uint16_t decompress_to_screen = 33622, decompress = 33625, get_value = 33748,
                   get_bits = 33767, get_bit = 33781, loader_start = 33792, next_entry = 33796,
                   return_point = 33842, read_block = 33853, wait_two_edges = 33991,
                   wait_edge = 33995, restore_byte = 34028, load_table = 34034;
constexpr uint16_t decode_table = 32768, decode_table_end = 32924;

// The address of a label of the loader source, from the assembler's symbol file.
inline uint16_t symbol(const std::string &name) {
    std::ifstream f(LOADER_SYM);
    std::string n, equ, value;
    while (f >> n >> equ >> value)
        if (n == name)
            return static_cast<uint16_t>(
                std::stoul(value.substr(0, value.size() - 1), nullptr, 16));
    throw std::runtime_error("no symbol " + name);
}

inline std::vector<uint8_t> image() {
    std::ifstream f(LOADER_BIN, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    if (bytes.size() != 412)
        throw std::runtime_error("loader image missing or not 412 bytes");
    return bytes;
}

// A machine with the image in place, a stack below 0xFF00 and the call sentinel at 0xFFF0.
inline void set_up(zxrig::Machine &m, uint16_t sp = 0xFF00) {
    m.load(origin, image());
    m.set_reg(regSP, sp);
    m.set_call_sentinel(0xFFF0);
}

// Runs from PC until `pc` is reached, counting T-states (the instruction at pc not run).
inline uint64_t tstates_to(zxrig::Machine &m, uint16_t pc, uint64_t max = 10'000'000) {
    uint64_t t0 = m.tstates();
    if (!m.run_until_pc(pc, max))
        throw std::runtime_error("pc not reached");
    return m.tstates() - t0;
}

} // namespace loader_test
