// loomcheck: plays a TZX tape into an emulated 48K or 128K Spectrum, types LOAD "" on its
// keyboard and follows the turbo loader from the outside until it makes its last jump.
//
// The program is a handful of procedures over the program-wide state below; `check_tape` runs one
// check and leaves the machine and the records behind for whoever wants to look at them.
#pragma once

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
    int tape_block = -1; // TZX block the reader got its bytes from (-1: none)
    int expected_tape_block = -1;
    // What the table entry asks for: where the reader stores, the load address, the bank.
    uint16_t expected_destination = 0, expected_address = 0;
    int expected_bank = -1;
    uint64_t read_start = 0, read_end = 0;
    uint16_t destination = 0, length = 0, load_address = 0;
    int bank = -1;       // RAM bank at 49152 while it loaded (128K), -1 on the 48K
    uint32_t stored = 0; // bytes the reader stored after the flag byte
    uint8_t parity = 0;  // XOR of the flag byte and every stored byte
    uint64_t last_store = 0;
    bool restored = true; // the byte behind the block got its old value back
    bool compressed = false;
    bool unpack_done = false;
    uint64_t unpack_start = 0, unpack_end = 0;
    uint16_t unpack_to = 0;
    uint32_t unpacked = 0;
    // Reader entry for the next block, against that block's pilot tone.
    std::optional<uint64_t> next_reader_entry;
    uint64_t next_pilot_start = 0, next_deadline = 0;
    bool loaded() const {
        return tape_block >= 0 && tape_block == expected_tape_block && stored == length + 1u &&
               parity == 0 && restored && (!compressed || unpack_done) &&
               destination == expected_destination && load_address == expected_address &&
               bank == expected_bank;
    }
};

struct breach {
    int entry;        // table entry in template order
    std::string what; // e.g. "data over the loader image"
    uint16_t first, last;
    uint32_t count;
    int bank; // RAM bank at 49152 for addresses there (128K), else -1
};

// Program-wide state of the check.
extern check_settings settings;
extern std::unique_ptr<zxrig::Machine> machine;
extern zxrig::Tape tape;
extern std::vector<table_entry> table;
extern std::vector<block_record> records;
extern std::vector<breach> breaches;
extern bool loader_started, last_jump_reached, until_reached;
extern uint64_t tape_start; // T-state at which the tape starts playing

// Parses the command line into `settings`. Returns 0, or 1 after printing the usage text.
int parse_arguments(int argc, char **argv);
// Runs the whole check with `settings` and prints the report. Returns the exit status: 0 when the
// last jump (and --until) was reached with every block loaded and no breach, 1 otherwise.
int check_tape();

} // namespace loomcheck
