/*
 * Runs Z80 decompression routines on an emulated Spectrum and hands back their output, registers
 * and T-states. A rig_call describes the run: decompressor_of supplies a routine and rig_call_at
 * turns an unpack_place into the call's addresses. decompress_on_rig then sets up a new machine,
 * waits for the start time if there is one, and makes the call. quick_contract_faults builds on
 * this to check the quick routine's output, registers, writes and exact time, with quick_bits_left
 * working out on the host what A' should hold.
 */
#include "rig_unpack.h"
#include "loader_image.h"
#include "quick_stream.h"
#include "quick_unit.h"

#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace testsupport {

std::vector<uint8_t> loader_image() {
    return std::vector<uint8_t>(turbo, turbo + sizeof turbo);
}

const rig_decompressor &decompressor_of(loompack::stream_format f) {
    // Entries pair up by index with `order` below, so the two lists must change together. Being
    // static, they are built once and the returned reference stays valid.
    static const rig_decompressor routines[] = {
        {loader_image(), loader_layout::origin, loader_layout::decompress},
        {std::vector<uint8_t>(quick_unit, quick_unit + sizeof quick_unit), quick_layout::origin,
         quick_layout::quick_decompress},
    };
    static const loompack::stream_format order[] = {loompack::stream_format::table,
                                                    loompack::stream_format::quick};
    for (size_t i = 0; i < std::size(order); i++)
        if (order[i] == f)
            return routines[i];
    throw std::invalid_argument("no Z80 routine for this format");
}

rig_call rig_call_at(const loompack::unpack_place &place, uint64_t start, bool contention,
                     const rig_decompressor *routine) {
    rig_call c;
    // Without a routine, image_at and entry keep the defaults of rig_call for the caller to fill
    // in.
    if (routine) {
        c.image_at = routine->origin;
        c.entry = routine->entry;
    }
    c.model = place.model == loompack::machine::spectrum128 ? zxrig::Model::Spectrum128
                                                            : zxrig::Model::Spectrum48;
    c.bank = place.bank;
    c.stream_at = place.packed_at;
    c.dest = place.destination;
    // A push lowers SP first, so with stack_high at 0x5FFF SP is 0x6000 and the return address
    // fills 0x5FFE and 0x5FFF.
    c.sp = static_cast<uint16_t>(place.stack_high + 1); // the return address on top
    c.sentinel = 0x0000;
    c.start = start;
    c.contention = contention;
    return c;
}

namespace {

// Lets time pass up to `start` exactly, interrupts off (the core starts with them disabled): an
// uncontended loop (JR $, 12 T-states) and then NOPs and LD A,n (4 and 7).
void idle_until(zxrig::Machine &m, uint64_t start) {
    constexpr uint16_t idle =
        loader_layout::work_table_end + 4; // between the work table and the image
    // JR to itself never reaches 0xFFFF, so the T-state limit is what ends the run below. Stopping
    // about 100 early leaves room to land exactly on `start`.
    m.load(idle, {0x18, 0xFE});
    m.set_reg(regPC, idle);
    if (start > 100)
        m.run_until_pc(0xFFFF, start - 100);
    uint64_t rest = start - m.tstates();
    std::vector<uint8_t> fill;
    // The 7s fix the remainder and the 4s fill up the rest. For 89 T-states, 267 % 4 gives 3 loads
    // (21), and 68 / 4 gives 17 NOPs. Any rest from 18 up can be made this way.
    uint64_t loads = rest * 3 % 4; // 7 * loads = rest (mod 4)
    for (uint64_t i = 0; i < loads; i++)
        fill.insert(fill.end(), {0x3E, 0x00});
    fill.insert(fill.end(), (rest - 7 * loads) / 4, 0x00);
    const uint16_t fill_at = idle + 2;
    m.load(fill_at, fill);
    m.set_reg(regPC, fill_at);
    m.run_until_pc(static_cast<uint16_t>(fill_at + fill.size()), 1000);
    // A start that is off by even one T-state would shift the contention pattern, so the
    // measurement is refused.
    if (m.tstates() != start)
        throw std::logic_error("could not reach the start T-state");
}

// The bits a decode takes, counted from its events, and the last bit byte taken.
struct quick_bit_count : loompack::quick_clock {
    uint64_t bits = 0;
    size_t last_bit_byte = 0;
    // Each pair is two bits and one more bit ends the code: 3 pairs take 7 bits, and 0 pairs take
    // 1.
    static uint64_t gamma(int pairs) { return 2 * static_cast<uint64_t>(pairs) + 1; }
    void bit_byte(size_t pos, loompack::quick_code) override { last_bit_byte = pos; }
    // Every token but the first run takes 1 token bit.
    void literal_run(uint32_t, int pairs, size_t, size_t, bool first) override {
        bits += (first ? 0 : 1) + gamma(pairs);
    }
    void rep_match(uint32_t, int pairs, uint32_t, size_t) override { bits += 1 + gamma(pairs); }
    void new_match(uint32_t, uint32_t offset, int high_pairs, int length_pairs, size_t,
                   bool) override {
        // A token bit and two gamma codes, plus one further bit when the offset's high part is
        // far_high or more.
        bits += 1 + gamma(high_pairs) + gamma(length_pairs) +
                (loompack::quick::high_of(offset) >= loompack::quick::far_high ? 1 : 0);
    }
    // The end marker is a token bit and a gamma code of 8 pairs, 18 bits in all, so a complete
    // stream never has a count of 0.
    void end(bool) override { bits += 1 + gamma(8); }
};

} // namespace

uint8_t quick_bits_left(const std::vector<uint8_t> &stream) {
    quick_bit_count count;
    loompack::quick_result r;
    if (loompack::decode_quick(stream, r, &count))
        throw std::invalid_argument("not a quick stream: " + r.error);
    // Gives 1 to 8, not 0 to 7: 18 bits use 2 of the last byte, and 16 bits use all 8.
    const unsigned used = static_cast<unsigned>((count.bits - 1) % 8 + 1);
    // The unread bits move to the top with a single 1 below them as a marker. Byte 0xB5 with 2
    // bits used becomes 0xD4, and with the marker 0xD6; with all 8 used only the marker is left,
    // 0x80.
    return static_cast<uint8_t>(stream[count.last_bit_byte] << used | 1u << (used - 1));
}

rig_run decompress_on_rig(const std::vector<uint8_t> &image, const std::vector<uint8_t> &stream,
                          size_t n, const rig_call &call) {
    zxrig::Machine m(call.model);
    // Bits 0 to 2 choose the RAM bank at 0xC000 and bit 4 the 48K BASIC ROM. This is done before
    // the image and the stream are loaded.
    if (call.model == zxrig::Model::Spectrum128)
        m.port_write(0x7FFD, static_cast<uint8_t>(0x10 | (call.bank & 7)));
    m.load(call.image_at, image);
    m.load(call.stream_at, stream);
    m.set_reg(regSP, call.sp);
    m.set_call_sentinel(call.sentinel);
    m.set_contention(call.contention);
    if (call.start)
        idle_until(m, call.start);
    m.set_reg(regHL, call.stream_at);
    m.set_reg(regDE, call.dest);
    // Runs after HL and DE are set, so the hook can change those as well as registers the rig
    // leaves alone.
    if (call.before)
        call.before(m);
    // Set only now, so that loading and idling are not reported as writes of the routine.
    if (call.on_write)
        m.on_write = call.on_write;
    rig_run r;
    m.set_wait_count(call.count_waits);
    // Taken after the idling, so tstates covers the call alone.
    const uint64_t t0 = m.tstates();
    r.returned = m.call(call.entry, call.max_tstates);
    r.tstates = m.tstates() - t0;
    r.waitable = m.waitable_cycles();
    m.on_write = nullptr;
    // Read even when the call ran out of time; look at `returned` before relying on the output or
    // the registers.
    r.out = m.dump(call.dest, n);
    r.mismatches = m.timing_mismatches();
    r.af = m.reg(regAF);
    r.bc = m.reg(regBC);
    r.af_ = m.reg(regAF_);
    r.de = m.reg(regDE);
    r.hl = m.reg(regHL);
    r.ix = m.reg(regIX);
    r.iy = m.reg(regIY);
    r.bc_ = m.reg(regBC_);
    r.de_ = m.reg(regDE_);
    r.hl_ = m.reg(regHL_);
    return r;
}

rig_run decompress_on_rig(const rig_decompressor &routine, const std::vector<uint8_t> &stream,
                          size_t n, rig_call call) {
    // `call` is a copy, so the caller's own image_at and entry stay as they were.
    call.image_at = routine.origin;
    call.entry = routine.entry;
    return decompress_on_rig(routine.image, stream, n, call);
}

namespace {

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

} // namespace

std::vector<std::string> quick_contract_faults(const std::vector<uint8_t> &stream, uint16_t dest,
                                               const std::vector<uint8_t> &want, uint64_t tstates) {
    // With the two bytes of the return address, the routine may write to the 6 bytes just below
    // quick_stack_top.
    constexpr size_t stack_bytes = 4; // below the return address
    rig_call call;
    call.stream_at = quick_stream_at;
    call.dest = dest;
    call.sp = quick_stack_top;
    // The margin lets a routine that is a little slow finish, so its real time is reported instead
    // of a missing return.
    call.max_tstates = tstates + 1000;
    std::vector<uint16_t> stray;
    const size_t n = want.size();
    // Writes inside the unit itself are allowed. Only the first 8 stray addresses are kept, so a
    // runaway routine cannot flood the report.
    call.on_write = [&](uint16_t a, uint8_t) {
        const bool output = a >= dest && a < dest + n;
        const bool stack = a >= quick_stack_top - 2 - stack_bytes && a < quick_stack_top;
        const bool own_code = a >= quick_layout::origin && a < quick_layout::unit_end;
        if (!output && !stack && !own_code && stray.size() < 8)
            stray.push_back(a);
    };
    // Marker values for registers the routine must preserve; the checks at the end expect the same
    // numbers.
    call.before = [](zxrig::Machine &m) {
        m.set_reg(regIX, 0x1234);
        m.set_reg(regIY, 0x5678);
        m.set_reg(regBC_, 0x1357);
        m.set_reg(regDE_, 0x2468);
        m.set_reg(regHL_, 0x9ABC);
    };
    const rig_run z =
        decompress_on_rig(decompressor_of(loompack::stream_format::quick), stream, n, call);
    std::vector<std::string> faults;
    // Registers and output of an unfinished run mean nothing, so this is the only fault given.
    if (!z.returned)
        return {"did not return within " + std::to_string(call.max_tstates) + " T-states"};
    auto expect = [&](const char *what, uint32_t got, uint32_t wanted) {
        if (got != wanted)
            faults.push_back(std::string(what) + " is " + hex(got) + ", not " + hex(wanted));
    };
    if (z.out != want)
        faults.push_back("the output differs from the host decoder's");
    // One past the last output byte; the cast wraps as DE does, so output that ends at 0xFFFF
    // leaves 0.
    expect("DE", z.de, static_cast<uint16_t>(dest + n));
    expect("HL", z.hl, static_cast<uint32_t>(quick_stream_at + stream.size()));
    // The whole flag byte is compared: 0x42 is Z (bit 6) and N (bit 1), so carry and the
    // undocumented bits must be clear.
    expect("AF (A = 0, Z and N set)", z.af, 0x0042);
    expect("BC", z.bc, 0x0100);
    // The shift drops F', which is not checked.
    expect("A' (the bits left)", z.af_ >> 8, quick_bits_left(stream));
    expect("IX", z.ix, 0x1234);
    expect("IY", z.iy, 0x5678);
    expect("BC'", z.bc_, 0x1357);
    expect("DE'", z.de_, 0x2468);
    expect("HL'", z.hl_, 0x9ABC);
    // The time must match to the T-state; a faster run is a fault too.
    if (z.tstates != tstates)
        faults.push_back("took " + std::to_string(z.tstates) + " T-states, the cost model counts " +
                         std::to_string(tstates));
    for (uint16_t a : stray)
        faults.push_back("wrote to " + hex(a));
    return faults;
}

} // namespace testsupport
