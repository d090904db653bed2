// The tape profiles, one row each: the loader image and BASIC program a tape carries, how its
// ROM-speed blocks and its turbo blocks are written, and the pause model of its loader. The
// command line picks one row; every step that writes the tape takes what it needs from it.
#include "basic_line.h"
#include "fast_image.h"
#include "fast_timing.h"
#include "formats.h"
#include "loader_image.h"
#include "loomwork.h"
#include "quick_stream.h"

#include <algorithm>
#include <cstring>

namespace {

// The pilot of the fast profiles' blocks at ROM speed, the header's included (the ROM's SAVE
// writes 8063 pulses before a header and 3223 before data). A Sinclair ROM waits about a second
// after it first sees the tone and then needs 256 pilot pulses: 1870 pulses of 2168 T-states at
// the tape's own speed, 2209 at 121% (the fastest at which the ROM's blocks load at all). The free
// ROM was measured to need 940 pulses at full speed and 1026 at 120% on the rig, and 1541 at 120%
// in another emulator. 2600 leaves 18% over the Sinclair ROM's need at 121% and 39% at full
// speed, and saves 3.4 s on the header and 0.4 s on the program's data.
constexpr uint32_t rom_speed_pilot = 2600;
// The pause behind the program's header: the ROM prints the name and is back in its reader
// 11 ms after the header's last edge (the free ROM on the rig, 48K and 128K); over twenty times
// that, and the data's pilot gives it another second of room.
constexpr uint32_t program_header_pause_ms = 250;
// The pause behind the program's data: the ROM returns, BASIC runs the line (the mover, CLEAR,
// the USR call) and the driver samples the tape 142 to 144 ms after the block's last edge (on the
// rig, both machines); the first turbo block's long pilot adds to the room.
constexpr uint32_t program_data_pause_ms = 250;

// The standard image: the driver's steps; the reader's return with its ULA waits at worst.
uint64_t standard_driver(const loompack::unpack_place &place, uint16_t) {
    return loompack::worst_driver_steps(place);
}

uint64_t standard_reader(const loompack::unpack_place &place, uint16_t behind) {
    const uint64_t reader_cycles =
        turbo_timing::reader_return_port_cycles +
        (loompack::stack_contended(place) ? turbo_timing::reader_return_stack_cycles : 0) +
        (loompack::contended(place, behind) ? turbo_timing::reader_return_behind_cycles : 0);
    return turbo_timing::reader_return + loompack::max_contention_delay * reader_cycles;
}

uint32_t standard_plain_pause(const loader_variant &) {
    return turbo_timing::pause_ms;
}

uint32_t standard_pause(const loader_variant &, uint64_t busy, uint64_t machine_hz) {
    return turbo_timing::pause_for(busy, machine_hz);
}

uint64_t fast_driver(const loompack::unpack_place &, uint16_t) {
    return fast_timing::packed_steps;
}

uint64_t fast_reader(const loompack::unpack_place &, uint16_t) {
    return fast_timing::between_blocks;
}

uint32_t fast_pause(const loader_variant &v, uint64_t busy, uint64_t machine_hz) {
    return fast_timing::pause_for(busy, v.pilot_pulse, machine_hz);
}

uint32_t fast_plain_pause(const loader_variant &v) {
    return std::max(fast_pause(v, fast_timing::between_blocks, turbo_timing::clock_hz),
                    fast_pause(v, fast_timing::between_blocks, turbo_timing::clock_128k_hz));
}

int standard_decode(const std::vector<uint8_t> &stream, loompack::decode_result &r) {
    return loompack::decode_stream(stream, r);
}

// The stream bytes the quick decompressor has taken when it writes each byte: a literal right
// after its own byte, a match once its codes are read.
struct quick_taken : loompack::quick_clock {
    std::vector<uint32_t> taken;
    uint32_t read = 0; // stream bytes taken so far
    void bit_byte(size_t stream_pos, loompack::quick_code) override {
        read = std::max(read, static_cast<uint32_t>(stream_pos + 1));
    }
    void offset_byte(size_t stream_pos) override {
        read = std::max(read, static_cast<uint32_t>(stream_pos + 1));
    }
    void literal_run(uint32_t n, int, size_t stream_pos, size_t, bool) override {
        for (uint32_t j = 0; j < n; j++)
            taken.push_back(static_cast<uint32_t>(stream_pos + j + 1));
        read = std::max(read, static_cast<uint32_t>(stream_pos + n));
    }
    void rep_match(uint32_t length, int, uint32_t, size_t) override {
        taken.insert(taken.end(), length, read);
    }
    void new_match(uint32_t length, uint32_t, int, int, size_t, bool) override {
        taken.insert(taken.end(), length, read);
    }
};

int quick_decode(const std::vector<uint8_t> &stream, loompack::decode_result &r) {
    loompack::quick_result q;
    quick_taken clock;
    if (loompack::decode_quick(stream, q, &clock) || clock.taken.size() != q.out.size())
        return 1;
    r.out = std::move(q.out);
    r.taken = std::move(clock.taken);
    r.consumed = q.consumed;
    return 0;
}

constexpr rom_speed rom_block_1000 = {0, 1000};

loader_variant fast_row(const char *name, const char *fits, const fast_timing::pulses &p) {
    return {name,
            fits,
            fast_image,
            fast_layout::table_end_operand - fast_layout::origin,
            fast_layout::next_entry,
            basic_line,
            basic_line_layout::unit_size,
            basic_line_layout::program_length,
            true,
            {rom_speed_pilot, program_header_pause_ms},
            {rom_speed_pilot, program_data_pause_ms},
            {},
            {},
            p.pilot,
            p.sync1,
            p.sync2,
            p.zero,
            p.one,
            fast_layout::first_pilot_pulses,
            fast_layout::short_pilot_pulses,
            loompack::format_of(loompack::stream_format::quick).name,
            quick_decode,
            "loompack",
            fast_layout::stack_low,
            fast_layout::stack_high,
            fast_driver,
            fast_reader,
            fast_plain_pause,
            fast_pause};
}

} // namespace

const loader_variant variants[3] = {
    {"standard",
     "every player and ROM; the default",
     turbo,
     loader_layout::table_end_operand - loader_layout::origin,
     loader_layout::next_entry,
     basic_loader,
     sizeof basic_loader,
     sizeof basic_loader,
     false,
     rom_block_1000,
     rom_block_1000,
     rom_block_1000,
     rom_block_1000,
     turbo_timing::pilot_pulse,
     turbo_timing::sync1_pulse,
     turbo_timing::sync2_pulse,
     turbo_timing::zero_pulse,
     turbo_timing::one_pulse,
     turbo_timing::pilot_count,
     turbo_timing::pilot_count,
     nullptr,
     standard_decode,
     packer_default,
     loader_layout::stack_low,
     loader_layout::stack_high,
     standard_driver,
     standard_reader,
     standard_plain_pause,
     standard_pause},
    fast_row("fast", "a real cassette as the source", fast_timing::fast_pulses),
    fast_row("digital", "a PC, phone or tape emulator as the source", fast_timing::digital_pulses),
};

const loader_variant *find_variant(const char *name) {
    for (const loader_variant &v : variants)
        if (!strcmp(v.name, name))
            return &v;
    return nullptr;
}

const char *variant_names() {
    return "standard, fast and digital";
}

const char *profile_name;
const loader_variant *variant = &variants[0];

static_assert(fast_layout::origin == loader_layout::origin &&
                  fast_layout::unit_size == loader_layout::image_size &&
                  fast_layout::load_table == loader_layout::load_table,
              "the fast image takes the standard image's place and table");
