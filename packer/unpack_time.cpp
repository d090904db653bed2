#include "unpack_time.h"

#include "stream.h"

// Contended cycles of decompress that can wait, from its instructions and the
// published patterns (pc = a code fetch or operand, never contended here; ir = I
// and R on the bus, not contended with I below 0x40; of a one-T-state cycle and
// the one right behind it only one waits, see unpack_time.h):
//
//   get_bit      CALL nn   pc:4, pc+1:3, pc+2:3, pc+2:1, sp-1:3, sp-2:3   2 stack
//                LD A,(HL) pc:4, hl:3 (a new bit byte only)               1 stream
//                INC HL    pc:4, ir:1 x2                                  -
//                RET       pc:4, sp:3, sp+1:3                             2 stack
//   set-up       PUSH DE, POP DE around the table (pc:4, ir:1, sp-1:3, sp-2:3 and
//                pc:4, sp:3, sp+1:3)                                      4 stack
//   table entry  PUSH HL, POP HL around the power of two                  4 stack
//   literal      LDI       pc:4, pc+1:4, hl:3, de:3, de:1 x2     1 stream, 2 output
//   match        PUSH DE 2; CALL get_value 2, its CALL get_bits 2, RET M 2, RET 2;
//                CALL gb_next 2 and RET M 2 for the selector; the offset's
//                get_value 8; EX (SP),HL pc:4, sp:3, sp+1:4, sp+1:3, sp:3, sp:1 x2
//                (5, whether the 4-T read is one cycle or 3 + 1); PUSH HL 2; POP DE 2;
//                POP HL 2                                                 33 stack
//   copy         LDIR      pc:4, pc+1:4, hl:3, de:3, de:1 x2, [de:1 x5]
//                          1 source, 2 output, 3 more output on a repeat
//   end          RET Z     pc:4, ir:1, sp:3, sp+1:3                       2 stack
//
// The driver's steps (loader_start's loop, from the reader's return to the call of
// read_block): POP HL, POP DE, POP AF, CALL C (2 each), POP HL, PUSH HL, PUSH AF,
// PUSH DE, PUSH HL, PUSH HL, POP IX, CALL read_block (2 each): 24 stack; LD A,(DE)
// and LD (DE),A on BANKM: 2; OUT (C),A with BC = 0x7FFD: C:1 x4, 2.

namespace loompack {

bool contended(const unpack_place &place, uint16_t address) {
    if (address >= 16384 && address < 32768)
        return true;
    return place.model == machine::spectrum128 && address >= 49152 && (place.bank & 1);
}

bool stack_contended(const unpack_place &place) {
    for (uint32_t a = place.stack_low; a <= place.stack_high; a++)
        if (contended(place, static_cast<uint16_t>(a)))
            return true;
    return false;
}

uint64_t unpack_clock::at(uint16_t address, uint64_t cycles) const {
    return place && contended(*place, address) ? cycles : 0;
}

uint64_t unpack_clock::stack(uint64_t cycles) const {
    if (!place)
        return 0;
    if (stack_hot < 0)
        stack_hot = stack_contended(*place);
    return stack_hot ? cycles : 0;
}

void unpack_clock::table_entry(int index, int width) {
    tstates += z80_time::entry + z80_time::width_round * static_cast<uint64_t>(width) +
               (index % 16 == 0 ? 5 : 0);
    contended_cycles += stack(z80_contended::entry_stack);
}

void unpack_clock::table_done() {
    tstates += z80_time::start - 5; // the last round of the entry loop falls through
    contended_cycles += stack(z80_contended::start_stack);
}

void unpack_clock::bits(uint64_t n) {
    contended_cycles += stack(z80_contended::per_bit * n);
}

void unpack_clock::bit_byte(size_t stream_pos) {
    tstates += z80_time::bit_byte;
    if (place)
        contended_cycles += at(static_cast<uint16_t>(place->packed_at + stream_pos), 1);
}

void unpack_clock::literal(size_t stream_pos, size_t out_pos, bool first) {
    if (!first) // the first byte's copy is part of z80_time::start
        tstates += z80_time::literal;
    if (place)
        contended_cycles +=
            at(static_cast<uint16_t>(place->packed_at + stream_pos), 1) +
            at(static_cast<uint16_t>(place->destination + out_pos), z80_contended::literal_dest);
}

void unpack_clock::match(int k, uint32_t length, uint32_t offset, size_t out_pos,
                         uint64_t value_bits) {
    const uint64_t kk = static_cast<uint64_t>(k);
    tstates += z80_time::match + z80_time::index_bit * (kk + 1) + z80_time::index_zero * kk +
               z80_time::length_test(length) + z80_time::value_bit * value_bits +
               z80_time::copy_byte * length;
    if (!place)
        return;
    contended_cycles += stack(z80_contended::match_stack);
    for (uint32_t i = 0; i < length; i++) {
        uint16_t to = static_cast<uint16_t>(place->destination + out_pos + i);
        contended_cycles +=
            at(static_cast<uint16_t>(to - offset), 1) +
            at(to, z80_contended::copy_dest + (i + 1 < length ? z80_contended::repeat_dest : 0));
    }
}

void unpack_clock::end() {
    tstates += z80_time::end;
    contended_cycles += stack(z80_contended::end_stack);
}

int unpack_time(const std::vector<uint8_t> &stream, const unpack_place &place, unpack_cost &cost) {
    decode_result r;
    if (decode_stream(stream, r, &place))
        return 1;
    cost.tstates = r.tstates;
    cost.contended_cycles = r.contended_cycles;
    return 0;
}

uint64_t worst_driver_steps(const unpack_place &place) {
    uint64_t cycles = z80_contended::driver_memory + z80_contended::driver_port +
                      (stack_contended(place) ? z80_contended::driver_stack : 0);
    return z80_time::driver_steps + max_contention_delay * cycles;
}

} // namespace loompack
