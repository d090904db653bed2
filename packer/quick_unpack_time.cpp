#include "quick_unpack_time.h"

// The T-states of quick_decompress (loader/adaptive/decompress_quick.asm),
// instruction by instruction:
//
//   start         LD BC,nn 10, LD (nn),BC 20, INC B 4, LD A,n 7                      41
//   a bit         ADD A,A 4, CALL Z 10; a new bit byte: CALL Z 17 + LD A,(HL) 7,
//                 INC HL 6, RLA 4, RET 10, 34 more                             14 (+34)
//   gamma         CALL 17, LD C,n 7; per pair a bit 14, RET C 5, a bit 14, RL C 8, RL B 8,
//                 JR 12; the last bit 14, RET C 11                      49 + 61 a pair
//   run           gamma, LDIR 21 a byte (16 the last)
//   after a run   a bit 14, JR C 12: a new offset                                 26
//                 a bit 14, JR C 7, then the length's gamma: a rep match          21
//   after a match a bit 14, JR NC 12: a run                                       26
//                 a bit 14, JR NC 7: a new offset                                 21
//   new offset    the high part's gamma; EX AF,AF' 4, XOR A 4, SUB C 4, RET Z 5,
//                 LD (nn),A 13, CP n 7, LD A,(HL) 7, INC HL 6, CPL 4, LD (nn),A 13,
//                 EX AF,AF' 4; the length's gamma; EX AF,AF' 4, then
//                 near: JR C 7, EX AF,AF' 4, INC BC 6, JR 12                     104
//                 far: JR C 12, EX AF,AF' 4, a bit 14, RL C 8, RL B 8, INC BC 6,
//                 JR 12                                                          139
//   copy          PUSH HL 11, LD HL,nn 10, ADD HL,DE 11, LDIR, POP HL 10   42 + LDIR
//   end           the high part's gamma (8 pairs); EX AF,AF' 4, XOR A 4, SUB C 4,
//                 RET Z 11                                                        23
//
// Contended cycles that can wait, from the published patterns (pc = a code fetch
// or operand and the operands the code writes, never contended at the unit's
// address; of a one-T-state cycle and the one right behind it only one waits, see
// unpack_time.h):
//
//   bit byte     LD A,(HL) hl:3; CALL Z pc:4, pc+1:3, pc+2:3, pc+2:1, sp-1:3,
//                sp-2:3 and RET pc:4, sp:3, sp+1:3                1 stream, 4 stack
//   gamma        CALL 2, RET C pc:5, sp:3, sp+1:3 2                         4 stack
//   offset byte  LD A,(HL) hl:3                                            1 stream
//   LDIR         pc:4, pc+1:4, hl:3, de:3, de:1 x2, [de:1 x5]
//                1 source, 2 output, 3 more output on a repeat
//   copy         PUSH HL pc:4, ir:1, sp-1:3, sp-2:3, POP HL pc:4, sp:3, sp+1:3  4 stack
//   end          RET Z pc:5, sp:3, sp+1:3                                   2 stack

namespace loompack {

namespace t = quick_z80_time;
namespace k = quick_z80_contended;

uint64_t quick_unpack_clock::gamma_code(int pairs) {
    contended_cycles += stack(k::gamma_stack);
    return t::gamma + t::gamma_pair * static_cast<uint64_t>(pairs);
}

void quick_unpack_clock::ldir(uint32_t n, uint16_t source, size_t out_pos) {
    tstates += t::copy_byte * n - t::ldir_last;
    if (!place)
        return;
    for (uint32_t i = 0; i < n; i++) {
        const uint16_t to = static_cast<uint16_t>(place->destination + out_pos + i);
        contended_cycles += at(static_cast<uint16_t>(source + i), 1) +
                            at(to, k::ldir_dest + (i + 1 < n ? k::ldir_repeat : 0));
    }
}

void quick_unpack_clock::copy(uint32_t length, uint32_t offset, size_t out_pos) {
    tstates += t::copy;
    contended_cycles += stack(k::copy_stack);
    const uint16_t to = static_cast<uint16_t>((place ? place->destination : 0) + out_pos);
    ldir(length, static_cast<uint16_t>(to - offset), out_pos);
}

void quick_unpack_clock::start() {
    tstates += t::start;
}

void quick_unpack_clock::bit_byte(size_t stream_pos, quick_code) {
    tstates += t::bit_byte;
    contended_cycles += stack(k::bit_byte_stack) + stream_read(stream_pos);
}

void quick_unpack_clock::literal_run(uint32_t n, int gamma_pairs, size_t stream_pos, size_t out_pos,
                                     bool first) {
    if (!first)
        tstates += t::run_after_match;
    tstates += gamma_code(gamma_pairs);
    ldir(n, static_cast<uint16_t>((place ? place->packed_at : 0) + stream_pos), out_pos);
}

void quick_unpack_clock::rep_match(uint32_t length, int gamma_pairs, uint32_t offset,
                                   size_t out_pos) {
    tstates += t::rep_token + gamma_code(gamma_pairs);
    copy(length, offset, out_pos);
}

void quick_unpack_clock::offset_byte(size_t stream_pos) {
    contended_cycles += stream_read(stream_pos);
}

void quick_unpack_clock::new_match(uint32_t length, uint32_t offset, int high_pairs,
                                   int length_pairs, size_t out_pos, bool after_run) {
    const bool far = quick::high_of(offset) >= quick::far_high;
    tstates += (after_run ? t::new_after_run : t::new_after_match) + gamma_code(high_pairs) +
               (far ? t::new_far : t::new_near) + gamma_code(length_pairs);
    copy(length, offset, out_pos);
}

void quick_unpack_clock::end(bool after_run) {
    tstates += (after_run ? t::new_after_run : t::new_after_match) + gamma_code(8) + t::end;
    contended_cycles += stack(k::end_stack);
}

int quick_unpack_time(const std::vector<uint8_t> &stream, const unpack_place &place,
                      unpack_cost &cost) {
    quick_unpack_clock clock;
    clock.place = &place;
    quick_result r;
    if (decode_quick(stream, r, &clock))
        return 1;
    cost.tstates = clock.tstates;
    cost.contended_cycles = clock.contended_cycles;
    return 0;
}

} // namespace loompack
