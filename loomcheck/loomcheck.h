// loomcheck: plays a tape (TZX, TAP, PZX, CSW or WAV) into an emulated 48K or 128K Spectrum with
// the ULA's contention, types LOAD "" on its keyboard and follows the turbo loader from the
// outside until it makes its last jump. The blocks are found in the signal itself, so a tape
// of any kind is judged the same way.
//
// The program is a handful of procedures over the program-wide state below; `check_tape` runs one
// check and leaves the machine and the records behind for whoever wants to look at them.
#pragma once

#include "tape_file.h"
#include "zxrig.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loomcheck {

// Where the loader image puts the points that loomcheck watches.
constexpr uint16_t image_start = 33622;      // first byte of the loader image
constexpr uint16_t decompress_entry = 33625; // the unpacker
constexpr uint16_t loader_start = 33792;     // the driver's entry (USR call)
constexpr uint16_t table_end_operand = 33794;
constexpr uint16_t next_entry = 33796;
constexpr uint16_t read_return = 33842; // the instruction after the call of the tape reader
constexpr uint16_t read_block = 33853;
// In the reader: where it tests the count of the sync search (ld a,b; cp n: n or more is pilot)
// and of a bit (ld a,n; cp b: more than n is 1), and the instruction behind its EAR read.
constexpr uint16_t sync_test = 33929;
constexpr uint16_t bit_test = 33971;
constexpr uint16_t ear_sampled = 34007;
constexpr uint16_t restore_byte = 34028;
constexpr uint16_t load_table = 34034; // first byte behind the image
constexpr uint16_t work_table = 32768; // the unpacker's work table, 156 bytes
constexpr uint16_t work_table_end = 32923;
constexpr uint16_t sysvar_ramtop = 23730;
constexpr uint16_t sysvar_bankm = 23388;

struct dump_request {
    uint16_t address;
    uint32_t length;
};

// Settings of one run, from the command line.
struct check_settings {
    int machine = 48; // 48 or 128
    std::optional<uint16_t> until;
    std::vector<dump_request> dumps;
    std::string tape_file;
    std::string rom_dir; // empty: $LOOMCHECK_ROMS, else the Debian package's folder
    double speed = 100;  // percent of the tape's own speed: 125 plays every pulse in 100/125
};

// The speeds --speed accepts, in percent, and the speed every margin is also given for.
constexpr double min_speed = 10, max_speed = 1000;
constexpr double fast_speed = 125;

// A pilot tone in the signal as played: a run of pulses the reader's leader check accepts, long
// enough for it to lock onto. Times count from the start of the tape.
struct pilot_tone {
    size_t first_pulse, sync_pulse; // the tone's first pulse and the first one after it
    uint64_t start, end;            // its first edge and its last (where the sync begins)
    uint64_t deadline;              // the latest reader entry that still loads the block
    uint64_t signal_end;            // the last edge before a silence that ends any block
    int tape_block;                 // libspectrum's block that holds its first pulse
};

// One entry of the load table, as the driver found it when it started.
struct table_entry {
    uint16_t first_byte; // address of the entry's jump instruction
    uint16_t jump;
    uint16_t address;
    uint16_t length;
    uint8_t flags;
};

// What happened to one table entry, in template order.
struct block_record {
    int tone = -1; // pilot tone whose block the reader got its bytes from (-1: none)
    int expected_tone = -1;
    // What the table entry asks for: where the reader stores, the load address, the bank.
    uint16_t expected_destination = 0, expected_address = 0;
    int expected_bank = -1;
    uint64_t read_start = 0, read_end = 0;
    uint16_t destination = 0, length = 0, load_address = 0;
    int bank = -1;       // RAM bank at 49152 while it loaded (128K), -1 on the 48K
    uint32_t stored = 0; // bytes the reader stored after the flag byte
    uint8_t parity = 0;  // XOR of the flag byte and every stored byte
    uint64_t first_store = 0, last_store = 0;
    bool restored = true; // the byte behind the block got its old value back
    bool compressed = false;
    bool unpack_done = false;
    uint64_t unpack_start = 0, unpack_end = 0;
    uint16_t unpack_to = 0;
    uint32_t unpacked = 0;
    // Reader entry for the next block, against that block's pilot tone (machine T-states).
    std::optional<uint64_t> next_reader_entry;
    uint64_t next_pilot_start = 0, next_deadline = 0;
    // The margin the same run would leave with the tape at fast_speed.
    std::optional<int64_t> fast_margin;
    // The reader's decisions (bits, and the sync search's pilot or sync) whose edge fell nearer
    // its threshold than the margin such a decision needs, and the least room to spare of any
    // (negative when a decision fell short of its margin).
    uint32_t close_calls = 0;
    std::optional<int64_t> least_room;
    bool loaded() const {
        return tone >= 0 && tone == expected_tone && stored == length + 1u && parity == 0 &&
               close_calls == 0 && restored && (!compressed || unpack_done) &&
               destination == expected_destination && load_address == expected_address &&
               bank == expected_bank;
    }
};

// A run of writes that breaks the loader's memory plan, or (as a note) puts a block's bytes over
// an earlier block's.
struct breach {
    int entry;        // table entry in template order
    std::string what; // e.g. "data over the loader image"
    uint16_t first, last;
    uint32_t count;
    int bank; // RAM bank at 49152 for addresses there (128K), else -1
};
// The most runs of each that are kept; a runaway program's writes beyond them are only counted.
constexpr size_t max_runs = 100;

// Program-wide state of the check.
extern check_settings settings;
extern std::unique_ptr<zxrig::Machine> machine;
extern zxrig::Tape tape;
extern std::vector<table_entry> table;
extern std::vector<block_record> records;
extern std::vector<breach> breaches, notes;
extern uint64_t breaches_not_kept, notes_not_kept; // writes beyond max_runs runs
extern zxrig::TapeKind tape_kind;
extern std::vector<pilot_tone> tones;
extern bool loader_started, last_jump_reached, until_reached;
extern uint64_t tape_start;     // T-state at which the tape starts playing
extern std::string stop_reason; // why the run ended before the last jump, "" when it was reached

// Parses the command line into `settings`. Returns 0, or 1 after printing the usage text.
int parse_arguments(int argc, char **argv);
// Runs the whole check with `settings` and prints the report. Returns the exit status: 0 when the
// last jump (and --until) was reached with every block loaded in time and no breach, 1 otherwise.
// Notes do not change it.
int check_tape();

// The pilot tones in `tape`'s pulses (exposed for the fuzz harness).
std::vector<pilot_tone> find_tones(const zxrig::Tape &tape);
// Plays `tape` at `percent` of its speed: every pulse and every block time scaled by 100/percent.
void scale_tape(zxrig::Tape &tape, double percent);

} // namespace loomcheck
