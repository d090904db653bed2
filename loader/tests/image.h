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

// Flag byte, data and the XOR checksum (plus `checksum_delta`), as a turbo block carries them.
inline std::vector<uint8_t> block_bytes(const std::vector<uint8_t> &data, uint8_t flag = 0xFF,
                                        uint8_t checksum_delta = 0) {
    std::vector<uint8_t> b{flag};
    uint8_t x = flag;
    for (uint8_t d : data) {
        b.push_back(d);
        x ^= d;
    }
    b.push_back(x ^ checksum_delta);
    return b;
}

inline std::vector<uint8_t> pattern(size_t n, unsigned seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// One call of read_block on a plain machine whose tape is already set.
struct read_result {
    bool returned = false;
    uint64_t end = 0; // T-state of the return
    uint16_t ix = 0, af = 0, iy = 0;
    std::vector<std::pair<uint16_t, uint8_t>> writes; // every write but the stack's
};

constexpr uint16_t reader_stack = 0xFE00;

inline read_result read_on(zxrig::Machine &m, uint16_t dest, uint16_t length, uint16_t budget,
                           uint64_t max = 40'000'000) {
    read_result r;
    m.set_reg(regIX, dest);
    m.set_reg(regBC, length);
    m.set_reg(regDE, budget);
    m.set_reg(regIY, 0x5C3A);
    m.on_write = [&](uint16_t a, uint8_t v) {
        if (a < reader_stack - 16 || a >= reader_stack)
            r.writes.push_back({a, v});
    };
    r.returned = m.call(read_block, max);
    r.end = m.tstates();
    r.ix = m.reg(regIX);
    r.af = m.reg(regAF);
    r.iy = m.reg(regIY);
    m.on_write = nullptr;
    return r;
}

} // namespace loader_test
