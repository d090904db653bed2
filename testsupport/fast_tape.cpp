/*
 * Builds the same tape in two forms, as TZX bytes and as bare pulse lengths, from one list of
 * entries in template order. An entry gets its tape bytes once, in fast_entry_of; the load table,
 * the program block, the unpacking times and the pauses are all worked out from that list. Both
 * forms take their turbo blocks, pilot lengths and pauses from the same helpers, so a fault or a
 * pause rule acts alike on each. The table is written in reverse order, and fast_packed_at depends
 * on that when it finds an entry's slot.
 */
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

// Low byte first, as TZX fields and Z80 words are stored; bits above the 16th are dropped.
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
    // The flag is part of the XOR, so a whole block XORs to 0: flag 0xFF with data 0x01, 0x02 ends
    // in 0xFC.
    b.push_back(x);
    return b;
}

// Entry i's turbo block, damaged as `fault` says when it is the bad entry.
std::vector<uint8_t> turbo_block(const std::vector<fast_entry> &entries, size_t i, tape_fault fault,
                                 size_t bad_entry) {
    std::vector<uint8_t> bytes = block_bytes(fl::block_flag, entries[i].bytes);
    // The flip comes after the XOR byte was worked out, so the length stays right and only the
    // parity fails.
    if (fault == tape_fault::data_byte && i == bad_entry)
        bytes[bytes.size() / 2] ^= 0x08;
    // A block of 10 bytes keeps its first 5 and loses its XOR byte, while the load table still
    // gives the full length.
    if (fault == tape_fault::cut_short && i == bad_entry)
        bytes.resize(bytes.size() / 2);
    return bytes;
}

unsigned pilot_pulses(size_t i) {
    return i == 0 ? fl::first_pilot_pulses : fl::short_pilot_pulses;
}

// The pause behind entry i in ms: `pause` when another block follows, 100 ms behind the last.
uint32_t pause_behind(const pause_rule &pause, const profile_pulses &p,
                      const std::vector<fast_entry> &entries, size_t i) {
    // The rule is not called for the last entry, so it may count on a block following.
    return i + 1 < entries.size() ? pause(p, entries, i) : 100;
}

void rom_block(std::vector<uint8_t> &tzx, uint8_t flag, const std::vector<uint8_t> &data,
               unsigned pause_ms) {
    const std::vector<uint8_t> b = block_bytes(flag, data);
    // Block 0x10 holds the pause, the length and then the bytes; the length counts the flag and
    // the XOR byte too, so it is the data's size plus 2.
    tzx.push_back(0x10);
    put16(tzx, pause_ms);
    put16(tzx, static_cast<unsigned>(b.size()));
    tzx.insert(tzx.end(), b.begin(), b.end());
}

} // namespace

fast_entry fast_entry_of(uint16_t jump, uint16_t address, std::vector<uint8_t> data, uint8_t bank,
                         bool packed) {
    fast_entry e{jump, address, std::move(data), bank, packed, {}};
    // The parameter was moved from in the line before, so the stream has to be made from e.data.
    e.bytes = packed ? loompack::pack_quick(e.data) : e.data;
    return e;
}

std::vector<uint8_t> fast_load_table(const std::vector<fast_entry> &entries) {
    namespace f = load_table_format;
    std::vector<uint8_t> t;
    // Entry i lands in slot size - 1 - i; changing this order means changing fast_packed_at as
    // well.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        const size_t n = e->bytes.size();
        // The jump is stored low byte first, but the address and the length high byte first. Jump
        // 0x8000, address 0x6000 and 0x1234 bytes give 00 80 60 00 12 34 between the opcode and
        // the bank byte.
        t.insert(t.end(), {f::jump_opcode, uint8_t(e->jump), uint8_t(e->jump >> 8),
                           uint8_t(e->address >> 8), uint8_t(e->address), uint8_t(n >> 8),
                           uint8_t(n), uint8_t(e->bank | (e->packed ? f::compressed_bit : 0))});
    }
    return t;
}

uint16_t fast_packed_at(const std::vector<fast_entry> &entries, size_t i) {
    // With three entries, entry 0 is in slot 2, so two whole table entries lie before its own.
    return static_cast<uint16_t>(fl::load_table +
                                 load_table_format::entry_size * (entries.size() - 1 - i) +
                                 load_table_format::packed_at);
}

uint64_t fast_worst_unpack(const std::vector<fast_entry> &entries, size_t i,
                           loompack::machine model) {
    if (!entries[i].packed)
        return 0;
    loompack::unpack_place place;
    place.model = model;
    place.bank = entries[i].bank;
    place.destination = entries[i].address;
    place.packed_at = fast_packed_at(entries, i);
    place.stack_low = fl::stack_low;
    place.stack_high = fl::stack_high;
    loompack::unpack_cost cost;
    if (loompack::quick_unpack_time(entries[i].bytes, place, cost) != 0)
        throw std::runtime_error("not a quick stream");
    return cost.worst();
}

std::vector<uint8_t> fast_program(const std::vector<fast_entry> &entries) {
    std::vector<uint8_t> p(basic_line, basic_line + basic_line_layout::unit_size);
    const std::vector<uint8_t> table = fast_load_table(entries);
    const size_t image = p.size();
    p.insert(p.end(), fast_image, fast_image + fl::unit_size);
    const uint16_t end = static_cast<uint16_t>(fl::load_table + table.size());
    // The operand is known by its address in memory, so image_start is taken off and the length of
    // the BASIC part added to find it in p. Only this copy is patched, and the value is the
    // address just past the table.
    p[image + (fl::table_end_operand - fl::image_start)] = end & 0xFF;
    p[image + (fl::table_end_operand - fl::image_start) + 1] = end >> 8;
    p.insert(p.end(), table.begin(), table.end());
    return p;
}

uint32_t fast_pause(const profile_pulses &p, const std::vector<fast_entry> &entries, size_t i) {
    const uint64_t worst = std::max(fast_worst_unpack(entries, i, loompack::machine::spectrum48),
                                    fast_worst_unpack(entries, i, loompack::machine::spectrum128));
    // A fast tape shortens the pause but not the Z80's work, so the work is scaled by 1.25; the
    // pilot pulses shrink with the tape and are not. With a pilot of 1000 and a worst case of
    // 10000, this is 2000 + 1.25 * 11000 = 15750 T-states, or 4.5 ms, rounded up to 5.
    const double pause_t = 2.0 * p.pilot + fastest * (driver_room + double(worst));
    return static_cast<uint32_t>(std::ceil(pause_t / 3500.0));
}

std::vector<uint8_t> fast_tzx(const profile_pulses &p, const std::vector<fast_entry> &entries,
                              tape_fault fault, size_t bad_entry, const pause_rule &pause) {
    if (fault == tape_fault::space)
        throw std::invalid_argument("a TZX file carries no key");
    std::vector<uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    const std::vector<uint8_t> prog = fast_program(entries);
    // Type 0 marks a BASIC program. The name must fill exactly ten characters, as the fields
    // behind it have fixed places in the 17-byte header.
    std::vector<uint8_t> header = {0x00};
    for (char ch : std::string("fast      "))
        header.push_back(static_cast<uint8_t>(ch));
    put16(header, static_cast<unsigned>(prog.size()));
    put16(header, 10);                                // autostart line
    put16(header, basic_line_layout::program_length); // the rest: the variables' place
    rom_block(tzx, 0x00, header, 1000);
    rom_block(tzx, 0xFF, prog, 1000);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::vector<uint8_t> bytes = turbo_block(entries, i, fault, bad_entry);
        tzx.push_back(0x11);
        for (uint32_t v : {p.pilot, p.sync1, p.sync2, p.zero, p.one})
            put16(tzx, v);
        put16(tzx, pilot_pulses(i));
        // All 8 bits of the last byte are used.
        tzx.push_back(8);
        put16(tzx, pause_behind(pause, p, entries, i));
        // The length takes three bytes, low byte first: 0x012345 is written 45 23 01.
        for (int k = 0; k < 3; ++k)
            tzx.push_back(bytes.size() >> (8 * k) & 0xFF);
        tzx.insert(tzx.end(), bytes.begin(), bytes.end());
    }
    return tzx;
}

fast_pulses fast_turbo_pulses(const profile_pulses &p, const std::vector<fast_entry> &entries,
                              double speed, uint64_t start, tape_fault fault, size_t bad_entry,
                              const pause_rule &pause) {
    fast_pulses t;
    uint64_t now = start;
    auto add = [&](double length) {
        // The clock advances by the rounded length, so the recorded T-states agree exactly with
        // the sum of the pulses and no rounding error builds up.
        const auto n = static_cast<uint32_t>(std::lround(length / speed));
        t.pulses.push_back(n);
        now += n;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::vector<uint8_t> bytes = turbo_block(entries, i, fault, bad_entry);
        // Without the fault this is the block's size, which k never reaches, so space_at stays
        // empty.
        const size_t space_byte =
            fault == tape_fault::space && i == bad_entry ? bytes.size() / 2 : bytes.size();
        t.pilot_at.push_back(now);
        for (unsigned k = 0; k < pilot_pulses(i); ++k)
            add(p.pilot);
        add(p.sync1);
        add(p.sync2);
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (k == space_byte)
                t.space_at = now;
            // Highest bit first, each bit as two equal pulses.
            for (int bit = 7; bit >= 0; --bit) {
                add(bytes[k] >> bit & 1 ? p.one : p.zero);
                add(bytes[k] >> bit & 1 ? p.one : p.zero);
            }
        }
        // The pause is a single long pulse at 3500 T-states a millisecond, and the tape speed
        // shortens it too.
        add(3500.0 * pause_behind(pause, p, entries, i));
    }
    t.end = now;
    return t;
}

} // namespace testsupport
