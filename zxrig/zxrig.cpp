#include "zxrig.h"

#include <algorithm>
#include <stdexcept>

namespace zxrig {

namespace {

constexpr size_t bank_size = 16384;

// The core calls the port callbacks after T1 of the I/O cycle (T1, T2, the automatic wait state
// TW, T3); the data bus is latched in T3, two T-states later.
constexpr int io_after_t1 = 1;

Machine *self(void *user) {
    return static_cast<Machine *>(user);
}

Z80EX_BYTE cb_mread(Z80EX_CONTEXT *, Z80EX_WORD addr, int, void *user) {
    return self(user)->cpu_read(addr);
}
void cb_mwrite(Z80EX_CONTEXT *, Z80EX_WORD addr, Z80EX_BYTE value, void *user) {
    self(user)->cpu_write(addr, value);
}
Z80EX_BYTE cb_pread(Z80EX_CONTEXT *, Z80EX_WORD port, void *user) {
    return self(user)->port_read(port);
}
void cb_pwrite(Z80EX_CONTEXT *, Z80EX_WORD port, Z80EX_BYTE value, void *user) {
    self(user)->port_write(port, value);
}
// Nothing drives the data bus during the acknowledge: it floats high.
Z80EX_BYTE cb_intread(Z80EX_CONTEXT *, void *) {
    return 0xFF;
}

} // namespace

Machine::Machine(Model m)
    : model_(m), ram_(8 * bank_size, 0), rom_(2 * bank_size, 0xFF), delays_(delay_table(m)),
      frame_(frame_length()) {
    cpu_ = z80ex_create(cb_mread, this, cb_mwrite, this, cb_pread, this, cb_pwrite, this,
                        cb_intread, this);
    if (!cpu_)
        throw std::runtime_error("z80ex_create failed");
    map_pages();
}

Machine::~Machine() {
    z80ex_destroy(cpu_);
}

void Machine::map_pages() {
    uint8_t *ram = ram_.data();
    page_[1] = ram + 5 * bank_size;
    page_[2] = ram + 2 * bank_size;
    page_rom_ = {false, false, false, false};
    switch (model_) {
    case Model::Plain64K:
        page_[0] = ram + 3 * bank_size;
        page_[3] = ram;
        break;
    case Model::Spectrum48:
        page_[0] = rom_.data();
        page_rom_[0] = true;
        page_[3] = ram;
        break;
    case Model::Spectrum128:
        page_[0] = rom_.data() + ((last_7ffd_ & 0x10) ? bank_size : 0);
        page_rom_[0] = true;
        page_[3] = ram + (last_7ffd_ & 0x07) * bank_size;
        break;
    }
}

uint8_t Machine::peek(uint16_t a) const {
    return page_[a >> 14][a & 0x3FFF];
}

void Machine::poke(uint16_t a, uint8_t v) {
    if (!page_rom_[a >> 14])
        page_[a >> 14][a & 0x3FFF] = v;
}

void Machine::load(uint16_t addr, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        poke(static_cast<uint16_t>(addr + i), bytes[i]);
}

std::vector<uint8_t> Machine::dump(uint16_t addr, size_t n) const {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = peek(static_cast<uint16_t>(addr + i));
    return out;
}

uint8_t *Machine::ram_bank(int n) {
    if (n < 0 || n > 7)
        throw std::out_of_range("RAM bank out of range");
    return ram_.data() + n * bank_size;
}

void Machine::load_rom(int n, const std::vector<uint8_t> &rom16k) {
    if (n < 0 || n > 1)
        throw std::out_of_range("ROM number out of range");
    if (rom16k.size() != bank_size)
        throw std::invalid_argument("ROM image must be 16384 bytes");
    std::copy(rom16k.begin(), rom16k.end(), rom_.begin() + n * bank_size);
}

uint16_t Machine::reg(Z80_REG_T r) const {
    return z80ex_get_reg(cpu_, r);
}
void Machine::set_reg(Z80_REG_T r, uint16_t v) {
    z80ex_set_reg(cpu_, r, v);
}

uint8_t Machine::refresh() const {
    return static_cast<uint8_t>((reg(regR) & 0x7F) | (reg(regR7) & 0x80));
}

uint64_t Machine::now() const {
    if (!in_step_)
        return t_;
    const int u = z80ex_op_tstate(cpu_);
    if (!planned_)
        return t_ + static_cast<uint64_t>(u);
    // The cycle in progress is the last one to start by T-state u of the step without contention.
    int k = plan_.count - 1;
    while (k > 0 && plan_.offset[k] > u)
        --k;
    time_cycles(k + 1);
    return plan_.begins[k] + static_cast<uint64_t>(u - plan_.offset[k]);
}

// ---- tape and keyboard

void Machine::set_tape(std::vector<uint32_t> pulses, bool start_level,
                       std::optional<uint64_t> start) {
    tape_start_ = start ? *start : t_;
    tape_level_ = start_level;
    edges_.clear();
    edges_.reserve(pulses.size());
    uint64_t t = tape_start_;
    for (uint32_t p : pulses) {
        t += p;
        edges_.push_back(t);
    }
}

void Machine::set_tape(const Tape &tape, std::optional<uint64_t> start) {
    set_tape(tape.pulses, tape.start_level, start);
}

bool Machine::ear_at(uint64_t t) const {
    size_t flips = std::upper_bound(edges_.begin(), edges_.end(), t) - edges_.begin();
    return tape_level_ != static_cast<bool>(flips & 1);
}

uint64_t Machine::tape_end() const {
    return edges_.empty() ? tape_start_ : edges_.back();
}

void Machine::set_key(int row, int bit, bool down) {
    if (row < 0 || row > 7 || bit < 0 || bit > 4)
        throw std::out_of_range("key out of range");
    if (down)
        keys_[row] |= static_cast<uint8_t>(1u << bit);
    else
        keys_[row] &= static_cast<uint8_t>(~(1u << bit));
    if (row == 7 && bit == 0 && !down)
        space_at_.reset();
}

void Machine::press_space_at(uint64_t t) {
    space_at_ = t;
}

namespace {

// Which half row and bit a character's key sits on.
struct Key {
    int row, bit;
};

bool key_for(char c, Key &k) {
    static const char *rows[8] = {"\1zxcv", "asdfg", "qwert",  "12345",
                                  "09876",  "poiuy", "\nlkjh", " \2mnb"};
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 5; ++b)
            if (rows[r][b] == c) {
                k = {r, b};
                return true;
            }
    return false;
}

} // namespace

void Machine::type_text(const char *text) {
    const uint64_t hold = 4 * frame_length();
    auto run_for = [this](uint64_t n) {
        uint64_t end = tstates() + n;
        while (tstates() < end)
            step();
    };
    for (const char *p = text; *p; ++p) {
        std::vector<Key> keys;
        Key k;
        if (*p == '"') {
            keys = {{7, 1}, {5, 0}};
        } else if (key_for(*p, k)) {
            keys = {k};
        } else {
            continue;
        }
        for (auto &q : keys)
            set_key(q.row, q.bit, true);
        run_for(hold);
        for (auto &q : keys)
            set_key(q.row, q.bit, false);
        run_for(hold);
    }
}

// ---- bus

uint8_t Machine::cpu_read(uint16_t a) {
    return peek(a);
}

void Machine::cpu_write(uint16_t a, uint8_t v) {
    poke(a, v);
    if (on_write)
        on_write(a, v);
}

namespace {

// The ULA's delay at every T-state of a frame: 6,5,4,3,2,1,0,0 over the 128 contended T-states of
// each of the 192 display lines from the first contended T-state, 0 elsewhere. `quiet_ahead` marks
// the T-states from which no step of the core (19 T-states at most without contention) meets a
// delay.
constexpr uint32_t quiet_span = 24;

std::vector<uint8_t> frame_delays(uint32_t frame, uint32_t first, uint32_t line,
                                  uint8_t quiet_ahead) {
    static constexpr uint8_t pattern[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    std::vector<uint8_t> d(frame, 0);
    for (uint32_t y = 0; y < 192; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            d[first + y * line + x] = pattern[x % 8];
    for (uint32_t t = 0; t < frame; ++t) {
        bool quiet = true;
        for (uint32_t k = 0; k < quiet_span && quiet; ++k)
            quiet = (d[(t + k) % frame] & ~quiet_ahead) == 0;
        if (quiet)
            d[t] |= quiet_ahead;
    }
    return d;
}

} // namespace
const uint8_t *Machine::delay_table(Model m) {
    static const std::vector<uint8_t> k48 = frame_delays(69888, 14335, 224, quiet_ahead);
    static const std::vector<uint8_t> k128 = frame_delays(70908, 14361, 228, quiet_ahead);
    switch (m) {
    case Model::Spectrum48:
        return k48.data();
    case Model::Spectrum128:
        return k128.data();
    default:
        return nullptr;
    }
}

unsigned Machine::contention_delay(uint64_t t) const {
    return delays_ ? delays_[t % frame_] & ~quiet_ahead : 0;
}

// Whether the step about to run is timed through its bus cycles: not when no contention is on,
// nor when no T-state it can reach is contended.
bool Machine::timing() const {
    return (memory_contention_ || io_contention_) && delays_ && !(delays_[frame_t_] & quiet_ahead);
}

bool Machine::contended_high(uint8_t high) const {
    if ((high & 0xC0) == 0x40)
        return true;
    return model_ == Model::Spectrum128 && (high & 0xC0) == 0xC0 && (last_7ffd_ & 1);
}

// The ULA's hold on a port cycle that starts at T-state `start`: "C:n" waits for the ULA and then
// takes n T-states, "N:n" takes n T-states. Sets `end` to the T-state after the cycle and returns
// the cycle's last T-state, at which the data bus is latched.
uint64_t Machine::io_cycle(uint16_t port, uint64_t start, uint64_t &end) const {
    uint64_t t = start;
    auto c = [&](unsigned n) { t += delay_in_step(t) + n; };
    if (!io_contention_) {
        t += 4;
    } else {
        const bool high = contended_high(static_cast<uint8_t>(port >> 8));
        if (port & 1) {
            if (high)
                c(1), c(1), c(1), c(1);
            else
                t += 4;
        } else {
            if (high)
                c(1);
            else
                t += 1;
            c(3);
        }
    }
    end = t;
    return t - 1;
}

// The T-state at which the I/O cycle in progress latches its data.
uint64_t Machine::io_instant(uint16_t port) {
    for (int k = 0; planned_ && k < plan_.count; ++k) {
        if (plan_.cycle[k].kind != Cycle::port)
            continue;
        if (k >= plan_.timed) {
            plan_.cycle[k].addr = port; // the port as the core puts it on the bus
            time_cycles(k + 1);
        }
        return plan_.begins[k];
    }
    // Without contention (or in a step listed without its port cycle, which its length check
    // counts): T1, T2, TW, T3.
    return now() - io_after_t1 + 3;
}

uint8_t Machine::port_read(uint16_t port) {
    uint64_t t = io_instant(port);
    last_port_read_ = t;
    if (port & 1)
        return 0xFF;
    uint8_t keys = 0;
    uint8_t high = port >> 8;
    for (int row = 0; row < 8; ++row) {
        if (high & (1u << row))
            continue;
        keys |= keys_[row];
        if (row == 7 && space_at_ && t >= *space_at_)
            keys |= 1;
    }
    uint8_t v = 0xA0 | (~keys & 0x1F);
    if (ear_at(t))
        v |= 0x40;
    return v;
}

void Machine::port_write(uint16_t port, uint8_t v) {
    port_writes_.push_back({io_instant(port), port, v});
    if ((port & 1) == 0)
        last_fe_ = v;
    if ((port & 0x8002) == 0 && !locked_) {
        last_7ffd_ = v;
        if (model_ == Model::Spectrum128) {
            locked_ = (v & 0x20) != 0;
            map_pages();
        }
    }
}

// ---- running

uint32_t Machine::frame_length() const {
    switch (model_) {
    case Model::Spectrum48:
        return 69888;
    case Model::Spectrum128:
        return 70908;
    default:
        return 0;
    }
}

uint32_t Machine::int_length() const {
    return model_ == Model::Spectrum128 ? 36 : frame_ != 0 ? 32 : 0;
}

bool Machine::int_line() const {
    return frame_ != 0 && frame_t_ < int_length();
}

void Machine::start_plan() {
    plan_.next = t_;
    planned_ = true;
}

void Machine::count_waits() {
    // One T-state that can wait, unless the one before it waited for a single T-state.
    auto one = [&](bool can_wait) {
        bool waits = can_wait && !waited_one_;
        waitable_cycles_ += waits;
        waited_one_ = waits;
    };
    for (int k = 0; k < plan_.count; ++k) {
        const BusCycle &c = plan_.cycle[k];
        const bool held = contended(c.addr);
        switch (c.kind) {
        case Cycle::memory:
            waitable_cycles_ += held && !waited_one_;
            waited_one_ = false;
            break;
        case Cycle::internal:
            for (int n = 0; n < c.length; ++n)
                one(held);
            break;
        case Cycle::port:
            if (c.addr & 1) {
                for (int n = 0; n < 4; ++n)
                    one(held); // C:1 x4, or N:4
            } else {
                one(held);                        // C:1, or N:1
                waitable_cycles_ += !waited_one_; // C:3
                waited_one_ = false;
            }
            break;
        }
    }
}

// Times the plan's cycles up to (not including) cycle `upto`, from where it stopped.
void Machine::time_cycles(int upto) const {
    Plan &p = plan_;
    for (; p.timed < upto && p.timed < p.count; ++p.timed) {
        const BusCycle &c = p.cycle[p.timed];
        const bool held = memory_contention_ && contended(c.addr);
        uint64_t t = p.next;
        switch (c.kind) {
        case Cycle::memory:
            t += held ? delay_in_step(t) : 0;
            p.begins[p.timed] = t;
            t += c.length;
            break;
        case Cycle::internal:
            for (int n = 0; n < c.length; ++n) {
                t += held ? delay_in_step(t) : 0;
                if (n == 0)
                    p.begins[p.timed] = t;
                t += 1;
            }
            break;
        case Cycle::port:
            p.begins[p.timed] = io_cycle(c.addr, t, t);
            break;
        }
        p.next = t;
    }
}

// Ends a step of the core that took `core` T-states without contention; returns its T-states.
int Machine::finish_step(int core) {
    int n = core;
    if (planned_) {
        time_cycles(plan_.count);
        if (core == plan_.length) {
            n = static_cast<int>(plan_.next - t_);
            contention_tstates_ += static_cast<uint64_t>(n - core);
        } else
            ++timing_mismatches_;
        planned_ = false;
    }
    t_ += static_cast<uint64_t>(n);
    if (frame_) {
        frame_t_ += static_cast<uint32_t>(n);
        while (frame_t_ >= frame_)
            frame_t_ -= frame_;
    }
    return n;
}

int Machine::step() {
    int total = 0;
    in_step_ = true;
    if (int_line() && z80ex_int_possible(cpu_)) {
        // INT is held in the top border only: nothing the acceptance does is held up.
        int n = z80ex_int(cpu_);
        if (n) {
            total = finish_step(n);
            in_step_ = false;
            return total;
        }
    }
    if (on_instruction) {
        in_step_ = false;
        on_instruction(reg(regPC));
        in_step_ = true;
    }
    do {
        const bool timed = timing();
        if (timed || count_waits_) {
            plan_step();
            if (count_waits_)
                count_waits();
            if (timed)
                start_plan();
        }
        const int core = z80ex_step(cpu_);
        if (count_waits_ && !timed && core != plan_.length)
            ++timing_mismatches_;
        total += finish_step(core);
    } while (z80ex_last_op_type(cpu_) != 0);
    in_step_ = false;
    return total;
}

bool Machine::run_until_pc(uint16_t pc, uint64_t max_tstates) {
    uint64_t end = t_ + max_tstates;
    while (true) {
        if (reg(regPC) == pc)
            return true;
        if (t_ >= end)
            return false;
        step();
    }
}

bool Machine::call(uint16_t addr, uint64_t max_tstates) {
    uint16_t sp = reg(regSP);
    uint16_t ret_sp = sp;
    sp -= 2;
    poke(sp, sentinel_ & 0xFF);
    poke(static_cast<uint16_t>(sp + 1), sentinel_ >> 8);
    set_reg(regSP, sp);
    set_reg(regPC, addr);
    uint64_t end = t_ + max_tstates;
    while (true) {
        if (reg(regPC) == sentinel_ && reg(regSP) == ret_sp)
            return true;
        if (t_ >= end)
            return false;
        step();
    }
}

} // namespace zxrig
