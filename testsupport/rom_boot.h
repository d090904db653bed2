// The free Spectrum ROMs on the rig: a machine booted into BASIC with LOAD "" typed, ready for a
// tape, as a user leaves it before pressing PLAY.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zxrig.h"

namespace testsupport {

inline std::vector<uint8_t> read_rom(const std::string &dir, const std::string &name) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Whether the free ROMs are in `dir`.
inline bool free_roms_in(const std::string &dir) {
    return read_rom(dir, "opense.rom").size() == 16384;
}

// Puts the free ROMs of `dir` in, runs three seconds of the boot and types LOAD "".
inline void boot_to_load(zxrig::Machine &m, const std::string &dir) {
    if (m.model() == zxrig::Model::Spectrum128) {
        m.load_rom(0, read_rom(dir, "opense-stub.rom"));
        m.load_rom(1, read_rom(dir, "opense.rom"));
    } else {
        m.load_rom(0, read_rom(dir, "opense.rom"));
    }
    const uint64_t second = 50ull * m.frame_length();
    while (m.tstates() < 3 * second)
        m.step();
    m.type_text("load \"\"\n");
}

} // namespace testsupport
