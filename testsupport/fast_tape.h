// Fast tapes for the tests, written here rather than by the tape builder: the BASIC line with
// the fast image and its load table behind it in one ROM-speed block, then one turbo block (TZX
// 0x11) per table entry in a profile's pulses, the first with the long pilot and the later ones
// with the short pilot behind a pause as long as the unpacking before them needs at its worst.
#pragma once

#include "variants.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct fast_entry {
    uint16_t jump, address;
    std::vector<uint8_t> data; // what lands at the address
    uint8_t bank;
    bool packed;
    std::vector<uint8_t> bytes; // on the tape: data, or its quick stream
};
fast_entry fast_entry_of(uint16_t jump, uint16_t address, std::vector<uint8_t> data, uint8_t bank,
                         bool packed);

// The program block: the BASIC line and its mover, the image and the table, with the table end
// operand set.
std::vector<uint8_t> fast_program(const std::vector<fast_entry> &entries);

enum class tape_fault { none, data_byte, cut_short };

// The whole tape as a TZX file. `fault` damages the turbo block of entry `bad_entry`: a byte of
// its data changed, or the block cut in the middle of its bytes.
std::vector<uint8_t> fast_tzx(const profile_pulses &p, const std::vector<fast_entry> &entries,
                              tape_fault fault = tape_fault::none, size_t bad_entry = 0);

} // namespace testsupport
