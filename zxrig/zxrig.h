// A Spectrum on a T-state exact Z80 (libz80ex), for tests and checks.
//
// Time is counted in T-states from construction. Port reads and writes happen in the last T-state
// of the I/O machine cycle (T3, where the Z80 latches the data bus): uncontended, T-state 10 of
// IN A,(n) (counted from 0; in_n_latch), 11 of IN r,(C), 12 of INI/IND. The EAR level a read sees
// is the tape level at exactly that T-state (last_port_read()), and PortWrite::tstate is the same
// instant of the OUT.
//
// The ULA's contention can be switched on (48K and 128K): while the display is drawn, every memory
// cycle, every internal cycle that puts a contended address on the bus, and every port cycle is
// held up as the ULA does it. The core's callbacks do not say at which T-state a memory cycle
// starts, nor show the internal cycles, so before each step of the core the rig lists the step's
// bus cycles (address and length, from the registers and memory before it; cycles.cpp) and
// times them against the frame. The core's own count of the step's T-states checks that list.
#pragma once

#include <z80ex/z80ex.h>

#include "turbo_timing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zxrig {

// Plain64K: 64 KiB all RAM, no ROM, no interrupts.
enum class Model { Plain64K, Spectrum48, Spectrum128 };

struct Tape;

// The T-state of IN A,(n), counted from its first, at which its port read latches the data bus
// when nothing holds it up.
constexpr unsigned in_n_latch = 10;

struct PortWrite {
    uint64_t tstate;
    uint16_t port;
    uint8_t value;
};

class Machine {
  public:
    explicit Machine(Model m = Model::Plain64K);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    Model model() const { return model_; }

    // Memory as the CPU sees it now (paging applied). poke() writes RAM only (ignored on ROM).
    uint8_t peek(uint16_t a) const;
    void poke(uint16_t a, uint8_t v);
    void load(uint16_t addr, const std::vector<uint8_t> &bytes); // wraps at 65536
    std::vector<uint8_t> dump(uint16_t addr, size_t n) const;    // wraps at 65536
    // 16 KiB RAM bank 0..7. On 48K and Plain64K: 5 = 0x4000.., 2 = 0x8000.., 0 = 0xC000..; on
    // Plain64K bank 3 sits at 0x0000... On 128K bank 5 at 0x4000, 2 at 0x8000, the paged one above.
    uint8_t *ram_bank(int n);
    // ROM 0 / ROM 1 (128K), ROM 0 (48K). Must be 16384 bytes (throws std::invalid_argument).
    void load_rom(int n, const std::vector<uint8_t> &rom16k);

    // Registers, through the core's own register enum.
    uint16_t reg(Z80_REG_T r) const;
    void set_reg(Z80_REG_T r, uint16_t v);
    Z80EX_CONTEXT *cpu() { return cpu_; }
    // The refresh register as LD A,R reads it (the core keeps bit 7 apart, in regR7).
    uint8_t refresh() const;

    // T-states since construction (at an instruction boundary).
    uint64_t tstates() const { return t_; }
    // T-state of the bus cycle in progress when called from a hook or callback (with contention:
    // once the cycle's wait for the ULA is over); tstates() otherwise.
    uint64_t now() const;

    // Tape: pulse lengths in T-states, starting at T-state `start` (default: now). The EAR level is
    // `start_level` before and during the first pulse and flips at the end of each pulse; after the
    // last pulse the level stays.
    void set_tape(std::vector<uint32_t> pulses, bool start_level = false,
                  std::optional<uint64_t> start = {});
    void set_tape(const Tape &tape, std::optional<uint64_t> start = {});
    bool ear_at(uint64_t t) const;
    // The T-state at which the latest port read latched its data, waits included.
    uint64_t last_port_read() const { return last_port_read_; }
    // T-state at which the tape's last pulse ends (the start when there are no pulses).
    uint64_t tape_end() const;

    // Keyboard: 8 half rows (row = bit of the high address byte that selects it: 0 = 0xFE..,
    // 7 = 0x7F..), bit 0..4. SPACE is row 7 bit 0. press_space_at(t) holds SPACE from T-state t
    // on (set_key(7, 0, false) releases it again).
    void set_key(int row, int bit, bool down);
    void press_space_at(uint64_t t);
    // Types text the way a user does, running the machine meanwhile: every key held for four
    // frames, then four frames of no key. Lower-case letters, digits and space are their keys, a
    // double quote is SYMBOL SHIFT with P, a line end is ENTER; other characters are skipped.
    void type_text(const char *text);

    // One instruction (a DD/FD/ED/CB prefixed one counts as one), or the acceptance of an
    // interrupt. Returns its T-states, contention waits included.
    int step();
    // Runs until PC == pc at an instruction boundary (checked before every step, the first one
    // included) and returns true, or false once max_tstates have passed without it.
    bool run_until_pc(uint16_t pc, uint64_t max_tstates);
    // Pushes the sentinel return address, sets PC = addr and runs until the routine returns to the
    // sentinel with SP back where it was before the push. True on return, false on time-out.
    bool call(uint16_t addr, uint64_t max_tstates);
    void set_call_sentinel(uint16_t a) { sentinel_ = a; }
    uint16_t call_sentinel() const { return sentinel_; }

    // Frame interrupt: 50 Hz (Spectrum48: 69888 T-states a frame, Spectrum128: 70908), INT held for
    // the first int_length() T-states of each frame (32; 36 on the 128K; frame 0 starts at T-state
    // 0). Off for Plain64K.
    uint32_t frame_length() const;
    uint32_t int_length() const;
    // ULA contention of memory and port cycles together (off by default; no effect on Plain64K).
    // Contended memory: 0x4000-0x7FFF, and on the 128K 0xC000-0xFFFF while bank 1, 3, 5 or 7 is
    // paged there. A cycle on a contended address waits contention_delay() T-states at its start;
    // an internal cycle of n T-states on one is n such one-T-state cycles.
    void set_contention(bool on) { memory_contention_ = io_contention_ = on; }
    // ULA contention of port cycles alone (off by default; no effect on Plain64K). A high address
    // byte in 0x40-0x7F (on the 128K also 0xC0-0xFF with an odd bank paged in) contends the
    // cycle's first T-state (all four on an odd port), an even port its last three.
    void set_io_contention(bool on) { io_contention_ = on; }
    // The ULA's delay for an access at T-state t: 6,5,4,3,2,1,0,0 from T-state 14335 of the
    // frame (128K: 14361), over 128 of every 224 (228) T-states for 192 lines; 0 elsewhere.
    unsigned contention_delay(uint64_t t) const;
    // T-states that the ULA's waits have added to the steps run so far.
    uint64_t contention_tstates() const { return contention_tstates_; }
    // Steps of the core (a prefix or an instruction) run under contention whose listed bus cycles
    // did not add up to the T-states the core took: a fault in the
    // rig's cycle table, 0 in a sound run. Such a step is timed at the core's length.
    uint64_t timing_mismatches() const { return timing_mismatches_; }
    // The most bus cycles of the steps run so far that the ULA could have held up, wherever they
    // fell on the frame, counted while set_wait_count(true) (contention on or off, from the
    // same list of each step's bus cycles): every memory cycle and every one-T-state cycle on a
    // contended address and every port cycle the ULA contends (an even port's C:3, and C:1 on a
    // contended high byte), except a cycle right behind a one-T-state cycle that waited, which
    // begins on the pattern's last T-state, where nothing waits. So of a run of k one-T-state
    // cycles (OUT's C:1 x4, LDIR's de:1 x7) (k + 1) / 2 count. The worst a run can take is its
    // uncontended T-states and 6 for each of them.
    void set_wait_count(bool on) { count_waits_ = on; }
    uint64_t waitable_cycles() const { return waitable_cycles_; }

    // Logs and hooks.
    const std::vector<PortWrite> &port_writes() const { return port_writes_; }
    void clear_port_writes() { port_writes_.clear(); }
    // Last value written to a port decoded as 0x7FFD (A15 = 0, A1 = 0), on every model; only the
    // 128K pages with it (bank at 0xC000 = bits 0-2, screen = bit 3, ROM = bit 4, lock = bit 5).
    // Once the lock bit is set, further writes neither page nor change this value.
    uint8_t last_7ffd() const { return last_7ffd_; }
    // The border colour: bits 0-2 of the last value written to the ULA's port (every even port),
    // 0 before any write.
    int border() const { return last_fe_ & 7; }

    std::function<void(uint16_t addr, uint8_t value)> on_write; // every CPU memory write (ROM too)
    std::function<void(uint16_t pc)> on_instruction;            // before each instruction

    // The core's callbacks; a caller that installs its own memory read callback on cpu() passes
    // the reads on to cpu_read().
    uint8_t cpu_read(uint16_t a);
    void cpu_write(uint16_t a, uint8_t v);
    uint8_t port_read(uint16_t port);
    void port_write(uint16_t port, uint8_t v);

  private:
    // One bus cycle of a step. Memory: one wait for the ULA at its start if `addr` is contended,
    // then `length` T-states. Internal: `length` cycles of one T-state, each with that wait.
    // Port: the I/O cycle at port `addr` (4 T-states and the ULA's pattern).
    enum class Cycle : uint8_t { memory, internal, port };
    struct BusCycle {
        Cycle kind;
        uint8_t length;
        uint16_t addr;
    };
    static constexpr int max_cycles = 12;
    // The bus cycles of the step about to run, their start within the step without contention,
    // and, as far as `timed` says, when each begins with contention (after its waits).
    struct Plan {
        std::array<BusCycle, max_cycles> cycle;
        std::array<uint16_t, max_cycles> offset;
        std::array<uint64_t, max_cycles> begins;
        int count = 0;
        int timed = 0;       // cycles whose times are known
        uint64_t next = 0;   // T-state at which cycle `timed` starts (before its wait)
        uint16_t length = 0; // T-states of all cycles without contention
    };

    void map_pages();
    bool int_line() const;
    bool contended_high(uint8_t high) const;
    bool contended(uint16_t addr) const { return contended_high(static_cast<uint8_t>(addr >> 8)); }
    uint64_t io_instant(uint16_t port);
    uint64_t io_cycle(uint16_t port, uint64_t start, uint64_t &end) const;

    // cycles.cpp: the cycle table.
    void add(Cycle kind, uint16_t addr, int length);
    void plan_step();
    void plan_base(uint16_t pc, uint8_t op, int index);
    void plan_cb(uint8_t op);
    void plan_index_cb(uint16_t pc, uint16_t index);
    void plan_ed(uint16_t pc, uint8_t op);

    bool timing() const;
    // The ULA's delay at each T-state of the model's frame, with quiet_ahead set where no step of
    // the core that starts there can be held up.
    static constexpr uint8_t quiet_ahead = 0x80;
    static const uint8_t *delay_table(Model m);
    // contention_delay() for a T-state of the step in progress (or shortly after it).
    unsigned delay_in_step(uint64_t t) const {
        uint32_t phase = frame_t_ + static_cast<uint32_t>(t - t_);
        while (phase >= frame_)
            phase -= frame_;
        return delays_[phase] & ~quiet_ahead;
    }
    void start_plan();
    void count_waits();
    void time_cycles(int upto) const;
    int finish_step(int core_tstates);

    Model model_;
    Z80EX_CONTEXT *cpu_ = nullptr;
    std::vector<uint8_t> ram_; // 8 banks of 16 KiB
    std::vector<uint8_t> rom_; // 2 ROMs of 16 KiB
    std::array<uint8_t *, 4> page_{};
    std::array<bool, 4> page_rom_{};
    const uint8_t *delays_; // the ULA's delay at each T-state of the frame; none on Plain64K
    uint32_t frame_;        // frame_length()
    uint64_t t_ = 0;        // T-states before the core's current step
    uint32_t frame_t_ = 0;  // t_ within its frame
    bool in_step_ = false;
    uint8_t last_7ffd_ = 0;
    uint8_t last_fe_ = 0;
    bool locked_ = false;
    bool io_contention_ = false;
    bool memory_contention_ = false;
    bool planned_ = false; // plan_ holds the step in progress
    mutable Plan plan_;    // timed as far as asked for, also by now()
    uint64_t timing_mismatches_ = 0;
    uint64_t contention_tstates_ = 0;
    bool count_waits_ = false;
    bool waited_one_ = false; // the last cycle counted was a one-T-state cycle that waited
    uint64_t waitable_cycles_ = 0;
    uint16_t sentinel_ = 0x0000;

    uint64_t last_port_read_ = 0;
    uint64_t tape_start_ = 0;
    bool tape_level_ = false;
    std::vector<uint64_t> edges_; // absolute T-state of the end of every pulse

    std::array<uint8_t, 8> keys_{}; // bit set = key down
    std::optional<uint64_t> space_at_;

    std::vector<PortWrite> port_writes_;
};

// Tapes. A Tape is a pulse list plus, for each TZX block, the index of its first pulse and the
// T-state offset of that pulse from the start of the tape.
struct TapeBlock {
    int tzx_index;
    uint8_t id;
    size_t first_pulse;
    uint64_t start_tstate;
    uint64_t end_tstate;
};
struct Tape {
    std::vector<uint32_t> pulses;
    std::vector<TapeBlock> blocks;
    bool start_level = false; // level during the first pulse (for set_tape)
};
// Reads a whole TZX (bytes of the file) with libspectrum's tape reader and edge timing. Pauses
// become long pulses (silence). Throws std::runtime_error with libspectrum's message on a bad file.
Tape tape_from_tzx(const std::vector<uint8_t> &tzx);
// Only the blocks first_block..last_block (TZX block indices, inclusive); times count from the
// start of first_block.
Tape tape_from_tzx(const std::vector<uint8_t> &tzx, int first_block, int last_block);

// Pulses of one turbo block with the tape builder's timing (turbo_timing: pilot_count pilot
// pulses, the two sync pulses, two pulses a bit, MSB first); `data` = flag byte + data +
// checksum, followed by a pause of pause_ms (as one long pulse; none when 0).
std::vector<uint32_t> turbo_pulses(const std::vector<uint8_t> &data,
                                   unsigned pause_ms = turbo_timing::pause_ms,
                                   unsigned pilot_count = turbo_timing::pilot_count);

} // namespace zxrig
