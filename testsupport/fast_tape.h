// Fast tapes for the tests, written here rather than by the tape builder: the BASIC line with
// the fast image and its load table behind it in one ROM-speed block, then one turbo block (TZX
// 0x11) per table entry in a profile's pulses, the first with the long pilot and the later ones
// with the short pilot behind a pause as long as the unpacking before them needs at its worst.
// The turbo blocks also come as bare pulses, at a chosen tape speed, for a machine's EAR input.
#pragma once

#include "unpack_time.h"
#include "variants.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// The load table behind the image, for `entries` in template order: the last entry first.
std::vector<uint8_t> fast_load_table(const std::vector<fast_entry> &entries);
// Where entry i's packed stream is read to: into its own table entry.
uint16_t fast_packed_at(const std::vector<fast_entry> &entries, size_t i);
// The longest quick_decompress may take for entry i on `model`, contended at its worst; 0 for a
// plain entry.
uint64_t fast_worst_unpack(const std::vector<fast_entry> &entries, size_t i,
                           loompack::machine model);

// The program block: the BASIC line and its mover, the image and the table, with the table end
// operand set.
std::vector<uint8_t> fast_program(const std::vector<fast_entry> &entries);

// The pause in ms behind entry i's block, which another block follows.
using pause_rule = std::function<uint32_t(const profile_pulses &p,
                                          const std::vector<fast_entry> &entries, size_t i)>;
// The pause unless a tape is given another rule: two pilot pulses, and room for the driver's own
// steps and the unpacking at its worst on either machine, on a tape 25% fast.
uint32_t fast_pause(const profile_pulses &p, const std::vector<fast_entry> &entries, size_t i);

// `space` is for the pulses only (a TZX file carries no key): SPACE pressed halfway through the
// bad entry's block.
enum class tape_fault { none, data_byte, cut_short, space };

// The whole tape as a TZX file. `fault` damages the turbo block of entry `bad_entry`: a byte of
// its data changed, or the block cut in the middle of its bytes.
std::vector<uint8_t> fast_tzx(const profile_pulses &p, const std::vector<fast_entry> &entries,
                              tape_fault fault = tape_fault::none, size_t bad_entry = 0,
                              const pause_rule &pause = fast_pause);

// The turbo blocks as the TZX file has them, each pulse and pause divided by `speed`, the first
// pilot starting at T-state `start`, with 100 ms of silence at the end.
struct fast_pulses {
    std::vector<uint32_t> pulses;
    std::vector<uint64_t> pilot_at; // T-state at which each block's pilot starts
    uint64_t end = 0;               // T-state at which the tape ends
    std::optional<uint64_t> space_at;
};
fast_pulses fast_turbo_pulses(const profile_pulses &p, const std::vector<fast_entry> &entries,
                              double speed, uint64_t start, tape_fault fault = tape_fault::none,
                              size_t bad_entry = 0, const pause_rule &pause = fast_pause);

} // namespace testsupport
