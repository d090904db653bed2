// The bus cycles of every Z80 step, as the ULA sees them: for each memory cycle its address and
// length, for each internal cycle the address left on the bus, and the port cycle. A step is what
// the core runs at once: a prefix byte (CB, ED, DD, FD) or the rest of an instruction behind its
// prefixes. (An interrupt is accepted at the top of the frame, in the border, where the ULA holds
// nothing up.) Conditional instructions are told apart from the flags
// and registers before they run. In the comments `pc` is the address of the step's first byte.
#include "zxrig.h"

namespace zxrig {

void Machine::add(Cycle kind, uint16_t addr, int length) {
    Plan &p = plan_;
    if (p.count == max_cycles)
        return; // cannot happen for a listed step; the length check reports it
    p.cycle[p.count] = {kind, static_cast<uint8_t>(length), addr};
    p.offset[p.count] = p.length;
    p.length = static_cast<uint16_t>(p.length + (kind == Cycle::port ? 4 : length));
    ++p.count;
}

namespace {

// Condition cc of JP cc, JR cc, CALL cc, RET cc: NZ, Z, NC, C, PO, PE, P, M.
bool condition(int cc, uint8_t f) {
    static constexpr uint8_t flag[4] = {0x40, 0x01, 0x04, 0x80};
    bool set = (f & flag[cc >> 1]) != 0;
    return (cc & 1) ? set : !set;
}

} // namespace

void Machine::plan_step() {
    plan_.count = plan_.timed = 0;
    plan_.length = 0;
    const uint8_t prefix = z80ex_last_op_type(cpu_);
    const uint16_t pc = reg(regPC);
    const uint8_t op = peek(pc);
    add(Cycle::memory, pc, 4); // the opcode fetch (M1 and refresh), also for a prefix
    const bool index = prefix == 0xDD || prefix == 0xFD;
    if (prefix == 0 && (op == 0xCB || op == 0xED || op == 0xDD || op == 0xFD))
        return;
    if (index && (op == 0xED || op == 0xDD || op == 0xFD))
        return; // a prefix after DD or FD is a prefix step of its own
    if (prefix == 0xCB)
        plan_cb(op);
    else if (prefix == 0xED)
        plan_ed(pc, op);
    else if (!index)
        plan_base(pc, op, -1);
    else if (op == 0xCB)
        plan_index_cb(pc, reg(prefix == 0xFD ? regIY : regIX));
    else
        plan_base(pc, op, reg(prefix == 0xFD ? regIY : regIX));
}

// An unprefixed instruction, or one behind DD/FD (`index` >= 0: IX or IY), which then takes
// (IX+d) for (HL) with the displacement at pc+1.
void Machine::plan_base(uint16_t pc, uint8_t op, int index) {
    const int x = op >> 6, y = op >> 3 & 7, z = op & 7;
    const uint16_t p1 = static_cast<uint16_t>(pc + 1), p2 = static_cast<uint16_t>(pc + 2);
    // Registers and operands are read only where the step needs them.
    auto sp = [&] { return reg(regSP); };
    auto hl = [&] { return reg(regHL); };
    // IR on the bus: its high byte I alone decides whether it is contended.
    auto ir = [&] { return static_cast<uint16_t>(reg(regI) << 8); };
    auto f = [&] { return static_cast<uint8_t>(reg(regAF)); };
    auto nn = [&] { return static_cast<uint16_t>(peek(p1) | peek(p2) << 8); };
    auto m = [&](uint16_t a, int n) { add(Cycle::memory, a, n); };
    auto i = [&](uint16_t a, int n) { add(Cycle::internal, a, n); };
    auto displaced = [&] { return static_cast<uint16_t>(index + static_cast<int8_t>(peek(p1))); };
    // Reading (HL) or (IX+d): hl:3, or pc+1:3, pc+1:1 x 5, ix+d:3. Returns the address.
    auto operand = [&] {
        if (index < 0) {
            const uint16_t a = hl();
            m(a, 3);
            return a;
        }
        const uint16_t a = displaced();
        m(p1, 3), i(p1, 5), m(a, 3);
        return a;
    };
    auto push = [&] {
        const uint16_t s = sp();
        m(static_cast<uint16_t>(s - 1), 3), m(static_cast<uint16_t>(s - 2), 3);
    };
    auto pop = [&] {
        const uint16_t s = sp();
        m(s, 3), m(static_cast<uint16_t>(s + 1), 3);
    };

    switch (x) {
    case 0:
        switch (z) {
        case 0:
            if (y == 0 || y == 1) // NOP, EX AF,AF'
                break;
            if (y == 2) { // DJNZ: ir:1, pc+1:3 [, pc+1:1 x 5]
                i(ir(), 1), m(p1, 3);
                if ((reg(regBC) >> 8) != 1)
                    i(p1, 5);
            } else { // JR, JR cc: pc+1:3 [, pc+1:1 x 5]
                m(p1, 3);
                if (y == 3 || condition(y - 4, f()))
                    i(p1, 5);
            }
            break;
        case 1:
            if (y & 1) // ADD HL,rr: ir:1 x 7
                i(ir(), 7);
            else // LD rr,nn
                m(p1, 3), m(p2, 3);
            break;
        case 2:
            switch (y) {
            case 0:
            case 1: // LD (BC),A; LD A,(BC)
                m(reg(regBC), 3);
                break;
            case 2:
            case 3: // LD (DE),A; LD A,(DE)
                m(reg(regDE), 3);
                break;
            case 4:
            case 5: // LD (nn),HL; LD HL,(nn)
                m(p1, 3), m(p2, 3), m(nn(), 3), m(static_cast<uint16_t>(nn() + 1), 3);
                break;
            default:
                m(p1, 3), m(p2, 3), m(nn(), 3); // LD (nn),A; LD A,(nn)
            }
            break;
        case 3: // INC rr, DEC rr
            i(ir(), 2);
            break;
        case 4:
        case 5: // INC r, DEC r; on (HL): read, hl:1, write
            if (y == 6) {
                uint16_t a = operand();
                i(a, 1), m(a, 3);
            }
            break;
        case 6: // LD r,n; LD (HL),n: pc+1:3, hl:3; LD (IX+d),n: pc+2:3, pc+2:1 x 2, ix+d:3
            if (y != 6)
                m(p1, 3);
            else if (index < 0)
                m(p1, 3), m(hl(), 3);
            else
                m(p1, 3), m(p2, 3), i(p2, 2), m(displaced(), 3);
            break;
        default: // RLCA .. CCF
            break;
        }
        break;
    case 1: // LD r,r'; LD r,(HL); LD (HL),r; HALT
        if ((y == 6) != (z == 6))
            operand();
        break;
    case 2: // ALU A,r; ALU A,(HL)
        if (z == 6)
            operand();
        break;
    default:
        switch (z) {
        case 0: // RET cc: ir:1 [, sp:3, sp+1:3]
            i(ir(), 1);
            if (condition(y, f()))
                pop();
            break;
        case 1:
            if (!(y & 1) || y == 1) // POP rr, RET
                pop();
            else if (y == 7) // LD SP,HL
                i(ir(), 2);
            break; // EXX and JP (HL) take nothing more
        case 2:    // JP cc,nn
            m(p1, 3), m(p2, 3);
            break;
        case 3:
            switch (y) {
            case 0: // JP nn
                m(p1, 3), m(p2, 3);
                break;
            case 2: // OUT (n),A
            case 3: // IN A,(n)
                m(p1, 3);
                add(Cycle::port, static_cast<uint16_t>((reg(regAF) & 0xFF00) | peek(p1)), 4);
                break;
            case 4: { // EX (SP),HL: sp:3, sp+1:3, sp+1:1, sp+1:3, sp:3, sp:1 x 2
                const uint16_t s = sp(), s1 = static_cast<uint16_t>(s + 1);
                m(s, 3), m(s1, 3), i(s1, 1), m(s1, 3), m(s, 3), i(s, 2);
                break;
            }
            default: // EX DE,HL; DI; EI
                break;
            }
            break;
        case 4: // CALL cc,nn: pc+1:3, pc+2:3 [, pc+2:1, sp-1:3, sp-2:3]
            m(p1, 3), m(p2, 3);
            if (condition(y, f()))
                i(p2, 1), push();
            break;
        case 5:
            if (!(y & 1)) // PUSH rr: ir:1, sp-1:3, sp-2:3
                i(ir(), 1), push();
            else // CALL nn
                m(p1, 3), m(p2, 3), i(p2, 1), push();
            break;
        case 6: // ALU A,n
            m(p1, 3);
            break;
        default:
            i(ir(), 1), push(); // RST
        }
    }
}

// Behind CB, `op` the operation byte: r: nothing more; (HL): hl:3, hl:1 [, hl:3 written].
void Machine::plan_cb(uint8_t op) {
    if ((op & 7) != 6)
        return;
    const uint16_t hl = reg(regHL);
    add(Cycle::memory, hl, 3);
    add(Cycle::internal, hl, 1);
    if ((op >> 6) != 1) // all but BIT write back
        add(Cycle::memory, hl, 3);
}

// DD CB d op / FD CB d op behind its DD or FD, pc = the CB: d at pc+1:3, op at pc+2:3,
// pc+2:1 x 2, ix+d:3, ix+d:1 [, ix+d:3 written].
void Machine::plan_index_cb(uint16_t pc, uint16_t index) {
    const uint16_t p1 = static_cast<uint16_t>(pc + 1), p2 = static_cast<uint16_t>(pc + 2);
    const uint16_t a = static_cast<uint16_t>(index + static_cast<int8_t>(peek(p1)));
    add(Cycle::memory, p1, 3);
    add(Cycle::memory, p2, 3);
    add(Cycle::internal, p2, 2);
    add(Cycle::memory, a, 3);
    add(Cycle::internal, a, 1);
    if ((peek(p2) >> 6) != 1)
        add(Cycle::memory, a, 3);
}

// Behind ED, pc = the operation byte.
void Machine::plan_ed(uint16_t pc, uint8_t op) {
    const int x = op >> 6, y = op >> 3 & 7, z = op & 7;
    const uint16_t p1 = static_cast<uint16_t>(pc + 1), p2 = static_cast<uint16_t>(pc + 2);
    const uint16_t sp = reg(regSP), hl = reg(regHL), bc = reg(regBC), de = reg(regDE);
    const uint16_t ir = static_cast<uint16_t>(reg(regI) << 8); // I decides, as above
    auto m = [&](uint16_t a, int n) { add(Cycle::memory, a, n); };
    auto i = [&](uint16_t a, int n) { add(Cycle::internal, a, n); };
    auto io = [&](uint16_t port) { add(Cycle::port, port, 4); };
    if (x == 1) {
        switch (z) {
        case 0: // IN r,(C)
        case 1: // OUT (C),r
            io(bc);
            break;
        case 2: // SBC HL,rr; ADC HL,rr
            i(ir, 7);
            break;
        case 3: { // LD (nn),rr; LD rr,(nn)
            const uint16_t nn = static_cast<uint16_t>(peek(p1) | peek(p2) << 8);
            m(p1, 3), m(p2, 3), m(nn, 3), m(static_cast<uint16_t>(nn + 1), 3);
            break;
        }
        case 5: // RETN, RETI
            m(sp, 3), m(static_cast<uint16_t>(sp + 1), 3);
            break;
        case 7:
            if (y < 4) // LD I,A; LD R,A; LD A,I; LD A,R
                i(ir, 1);
            else if (y < 6) // RRD, RLD: hl:3, hl:1 x 4, hl:3
                m(hl, 3), i(hl, 4), m(hl, 3);
            break;
        default: // NEG, IM
            break;
        }
        return;
    }
    if (x != 2 || y < 4 || z > 3)
        return; // no operation
    // The block instructions; y >= 6 repeats (..IR, ..DR) while the count has not run out.
    const bool repeats = y >= 6;
    switch (z) {
    case 0: // LDI: hl:3, de:3, de:1 x 2 [, de:1 x 5]
        m(hl, 3), m(de, 3), i(de, 2);
        if (repeats && bc != 1)
            i(de, 5);
        break;
    case 1: // CPI: hl:3, hl:1 x 5 [, hl:1 x 5] while BC has not run out and A differs
        m(hl, 3), i(hl, 5);
        if (repeats && bc != 1 && peek(hl) != (reg(regAF) >> 8))
            i(hl, 5);
        break;
    case 2: // INI: ir:1, port BC, hl:3 [, hl:1 x 5]
        i(ir, 1), io(bc), m(hl, 3);
        if (repeats && (bc >> 8) != 1)
            i(hl, 5);
        break;
    default: { // OUTI: ir:1, hl:3, port BC with B already one less [, that BC:1 x 5]
        const uint16_t port = static_cast<uint16_t>(bc - 0x100);
        i(ir, 1), m(hl, 3), io(port);
        if (repeats && (bc >> 8) != 1)
            i(port, 5);
    }
    }
}

} // namespace zxrig
