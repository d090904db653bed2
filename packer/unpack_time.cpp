#include "unpack_time.h"

#include "stream.h"

// The T-states of decompress (loader/loader.asm), instruction by instruction:
//
//   set-up        LD IY,nn 14, XOR A 4                                        18
//   table entry   AND n 7, JR NZ 12 (7 + LD BC,1 10 at a group's first entry), RRA 4,
//                 LD A,(HL) 7, JR C 12 (odd; even: 7 + RRCA x4 16 + DEC HL 6), INC HL 6,
//                 AND n 7, LD (IY+d),r x3 57, PUSH HL 11, INC A 4, SBC HL,HL 15, SCF 4,
//                 (w + 1) x (ADC HL,HL 15, DEC A 4, JR NZ 12) - 5, ADD HL,BC 11,
//                 LD B,H 4, LD C,L 4, POP HL 10, INC IY 10, LD A,IYL 8, CP n 7,
//                 JR NZ 12 (7 after the last entry)         odd 238 + 31 w, even + 17
//   table done    LD A,n 7; the first byte LDI 16
//   flag bit      ADD A,A 4, JR NZ 12 (a new bit byte: 7 + LD A,(HL) 7, INC HL 6,
//                 ADC A,A 4, 12 more); JR C 12 to a literal, 7 to a match
//   literal       the flag bit 16 + 12, LDI 16                                44
//   other bits    CALL Z 10 (a new bit byte: 17 + LD A,(DE) 7, INC DE 6, ADC A,A 4,
//                 RET 10, 34 more)
//   match         flag bit 16 + 7, EX DE,HL 4, LD C,n 7; per length index bit INC C 4,
//                 ADD A,A 4, CALL Z 10, JR NC 12 (7 for the 1 bit); BIT 4,C 8, JR NZ 7;
//                 PUSH HL 11; CALL get_value 17 + 108 + 54 per bit; PUSH HL 11;
//                 the length test (LD BC,nn 10, ADD HL,BC 11, INC L 4, LD HL,nn 10,
//                 JR C 12: 47; length 2: 7 + LD L,n 7 + JR Z 12: 61; length 1:
//                 JR Z 7 + LD HL,nn 10: 66); CALL gv_bit 17, per selector bit ADD A,A 4,
//                 CALL Z 10, ADC HL,HL 15, JR NC 12 + DJNZ 13 (JR NC 7 for the last);
//                 LD C,L 4 and get_value 108 + 54 per bit; EX DE,HL 4, POP BC 10,
//                 EX (SP),HL 19, PUSH HL 11, SBC HL,DE 15, POP DE 10, LDIR 21 a byte
//                 (16 the last), POP HL 10, JR 12
//                                          393 + 25 (k + 1) + 5 k + 54 a value bit
//   get_value     LD IYL,C 8, LD B,(IY+d) 19, LD HL,nn 10, INC B 4, DJNZ 8,
//                 per bit ADD A,A 4, CALL Z 10, ADC HL,HL 15, JR NC 12, DJNZ 13;
//                 LD C,(IY+d) 19, LD B,(IY+d) 19, ADD HL,BC 11, RET 10   108 + 54 w
//   end           the flag bit 23, EX DE,HL 4, LD C,n 7, 16 x 30 + 25, BIT 4 8,
//                 JR NZ 12, EX DE,HL 4, LD IXH,A 8, LD A,C 4, CP A 4, RET 10     589
//
// Contended cycles that can wait, from the published patterns (pc = a code fetch
// or operand, never contended here; ir = I and R on the bus, not contended with I
// below 0x40; of a one-T-state cycle and the one right behind it only one waits,
// see unpack_time.h):
//
//   table entry  LD A,(HL) hl:3 (the header byte); PUSH HL pc:4, ir:1, sp-1:3,
//                sp-2:3 and POP HL pc:4, sp:3, sp+1:3            1 stream, 4 stack
//   bit byte     LD A,(HL) or LD A,(DE) 1 stream; by CALL Z: pc:4, pc+1:3, pc+2:3,
//                pc+2:1, sp-1:3, sp-2:3 and RET pc:4, sp:3, sp+1:3       4 stack
//   literal      LDI       pc:4, pc+1:4, hl:3, de:3, de:1 x2     1 stream, 2 output
//   match        PUSH HL 2, CALL get_value 2, RET 2, PUSH HL 2, CALL gv_bit 2,
//                RET 2, POP BC 2, EX (SP),HL pc:4, sp:3, sp+1:4, sp+1:3, sp:3,
//                sp:1 x2 (5, whether the 4-T read is one cycle or 3 + 1), PUSH HL 2,
//                POP DE 2, POP HL 2                                       25 stack
//   copy         LDIR      pc:4, pc+1:4, hl:3, de:3, de:1 x2, [de:1 x5]
//                          1 source, 2 output, 3 more output on a repeat
//   end          RET       pc:4, sp:3, sp+1:3                             2 stack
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

uint64_t unpack_counts::at(uint16_t address, uint64_t cycles) const {
    return place && contended(*place, address) ? cycles : 0;
}

uint64_t unpack_counts::stream_read(size_t stream_pos) const {
    return place ? at(static_cast<uint16_t>(place->packed_at + stream_pos), 1) : 0;
}

uint64_t unpack_counts::stack(uint64_t cycles) const {
    if (!place)
        return 0;
    if (stack_hot < 0)
        stack_hot = stack_contended(*place);
    return stack_hot ? cycles : 0;
}

void unpack_clock::table_entry(int index, int width, size_t stream_pos) {
    tstates += z80_time::odd_entry + z80_time::width_round * static_cast<uint64_t>(width) +
               (index % 2 == 0 ? z80_time::even_entry : 0) +
               (index % 16 == 0 ? z80_time::group_entry : 0);
    contended_cycles += stack(z80_contended::entry_stack) + stream_read(stream_pos);
}

void unpack_clock::table_done() {
    tstates += z80_time::start - 5; // the last round of the entry loop falls through
}

void unpack_clock::bit_byte(size_t stream_pos, bool flag_bit) {
    tstates += flag_bit ? z80_time::flag_bit_byte : z80_time::bit_byte;
    if (!flag_bit)
        contended_cycles += stack(z80_contended::refill_stack);
    contended_cycles += stream_read(stream_pos);
}

void unpack_clock::literal(size_t stream_pos, size_t out_pos, bool first) {
    tstates += first ? z80_time::first_byte : z80_time::literal;
    contended_cycles += stream_read(stream_pos);
    if (place)
        contended_cycles +=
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
