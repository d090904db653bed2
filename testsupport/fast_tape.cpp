#include "fast_tape.h"

#include "basic_line.h"
#include "fast_image.h"
#include "quick_encoder.h"
#include "quick_unpack_time.h"
#include "turbo_timing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace fl = fast_layout;

namespace {

// Room for the driver's own steps between two blocks, T-states, beside the unpacking; the tape
// speed the pauses are written for: 25% fast.
constexpr double driver_room = 1000, fastest = 1.25;

std::vector<uint8_t> load_table(const std::vector<fast_entry> &entries) {
    namespace f = load_table_format;
    std::vector<uint8_t> t;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        const size_t n = e->bytes.size();
        t.insert(t.end(), {f::jump_opcode, uint8_t(e->jump), uint8_t(e->jump >> 8),
                           uint8_t(e->address >> 8), uint8_t(e->address), uint8_t(n >> 8),
                           uint8_t(n), uint8_t(e->bank | (e->packed ? f::compressed_bit : 0))});
    }
    return t;
}

// The longest quick_decompress may take for entry i on either machine, contended at its worst.
uint64_t worst_unpack(const std::vector<fast_entry> &entries, size_t i) {
    if (!entries[i].packed)
        return 0;
    uint64_t worst = 0;
    for (auto model : {loompack::machine::spectrum48, loompack::machine::spectrum128}) {
        loompack::unpack_place place;
        place.model = model;
        place.bank = entries[i].bank;
        place.destination = entries[i].address;
        place.packed_at = static_cast<uint16_t>(fl::load_table + 8 * (entries.size() - 1 - i) +
                                                load_table_format::packed_at);
        place.stack_low = fl::stack_low;
        place.stack_high = fl::stack_high;
        loompack::unpack_cost cost;
        if (loompack::quick_unpack_time(entries[i].bytes, place, cost) != 0)
            throw std::runtime_error("not a quick stream");
        worst = std::max(worst, cost.worst());
    }
    return worst;
}

void put16(std::vector<uint8_t> &v, unsigned x) {
    v.push_back(x & 0xFF);
    v.push_back(x >> 8 & 0xFF);
}

// Flag byte, data, XOR.
std::vector<uint8_t> block_bytes(uint8_t flag, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> b{flag};
    uint8_t x = flag;
    for (uint8_t d : data)
        b.push_back(d), x ^= d;
    b.push_back(x);
    return b;
}

void rom_block(std::vector<uint8_t> &tzx, uint8_t flag, const std::vector<uint8_t> &data,
               unsigned pause_ms) {
    const std::vector<uint8_t> b = block_bytes(flag, data);
    tzx.push_back(0x10);
    put16(tzx, pause_ms);
    put16(tzx, static_cast<unsigned>(b.size()));
    tzx.insert(tzx.end(), b.begin(), b.end());
}

} // namespace

fast_entry fast_entry_of(uint16_t jump, uint16_t address, std::vector<uint8_t> data, uint8_t bank,
                         bool packed) {
    fast_entry e{jump, address, std::move(data), bank, packed, {}};
    e.bytes = packed ? loompack::pack_quick(e.data) : e.data;
    return e;
}

std::vector<uint8_t> fast_program(const std::vector<fast_entry> &entries) {
    std::vector<uint8_t> p(basic_line, basic_line + basic_line_layout::unit_size);
    const std::vector<uint8_t> table = load_table(entries);
    const size_t image = p.size();
    p.insert(p.end(), fast_image, fast_image + fl::unit_size);
    const uint16_t end = static_cast<uint16_t>(fl::load_table + table.size());
    p[image + (fl::table_end_operand - fl::image_start)] = end & 0xFF;
    p[image + (fl::table_end_operand - fl::image_start) + 1] = end >> 8;
    p.insert(p.end(), table.begin(), table.end());
    return p;
}

std::vector<uint8_t> fast_tzx(const profile_pulses &p, const std::vector<fast_entry> &entries,
                              tape_fault fault, size_t bad_entry) {
    std::vector<uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    const std::vector<uint8_t> prog = fast_program(entries);
    std::vector<uint8_t> header = {0x00};
    for (char ch : std::string("fast      "))
        header.push_back(static_cast<uint8_t>(ch));
    put16(header, static_cast<unsigned>(prog.size()));
    put16(header, 10);                                // autostart line
    put16(header, basic_line_layout::program_length); // the rest: the variables' place
    rom_block(tzx, 0x00, header, 1000);
    rom_block(tzx, 0xFF, prog, 1000);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<uint8_t> bytes = block_bytes(fl::block_flag, entries[i].bytes);
        if (fault == tape_fault::data_byte && i == bad_entry)
            bytes[bytes.size() / 2] ^= 0x08;
        if (fault == tape_fault::cut_short && i == bad_entry)
            bytes.resize(bytes.size() / 2);
        const double pause_t =
            i + 1 < entries.size()
                ? 2.0 * p.pilot + fastest * (driver_room + double(worst_unpack(entries, i)))
                : 100 * 3500.0;
        tzx.push_back(0x11);
        for (uint32_t v : {p.pilot, p.sync1, p.sync2, p.zero, p.one})
            put16(tzx, v);
        put16(tzx, i == 0 ? fl::first_pilot_pulses : fl::short_pilot_pulses);
        tzx.push_back(8);
        put16(tzx, static_cast<unsigned>(std::ceil(pause_t / 3500.0)));
        for (int k = 0; k < 3; ++k)
            tzx.push_back(bytes.size() >> (8 * k) & 0xFF);
        tzx.insert(tzx.end(), bytes.begin(), bytes.end());
    }
    return tzx;
}

} // namespace testsupport
