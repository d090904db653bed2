// Program-wide settings, buffers and records of tapeloom, the tape builder.
//
// Every record that goes to the tape is held as bytes in file order (TZX
// fields low byte first, load table fields as the loader reads them) and is
// turned into its file bytes one byte at a time, never by writing a struct.
#pragma once

#include "loader_layout.h"
#include "stream.h"
#include "turbo_timing.h"
#include "unpack_time.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// ---- Settings (command line and environment) ----
extern const char *template_filename; // -i
extern const char *tzx_filename;      // -o
extern const char *BASIC_name;        // -n
extern const char *packer;            // PACKER, or packer_default
extern const char *const packer_default;
extern FILE *outfile; // the TZX being written; null when closed

// ---- Tape profiles ----
struct loader_variant;
extern const char *profile_name;      // -p, or null for the standard profile
extern const loader_variant *variant; // the profile's row, chosen once from -p

// ---- Block template ----
constexpr int max_entries = 256;
constexpr int file_name_size = 132; // at most 131 characters and the NUL

struct tape_entry {
    char file_name[file_name_size];
    int32_t address;
    int32_t ram_bank;
    int32_t compressed;
    int32_t randomize;
    int32_t template_line; // the template's line the entry was read from, for messages
};

struct tape_table {
    int32_t num_blocks;
    tape_entry blocks[max_entries];
};
extern tape_table mytape;

// ---- Buffers ----
constexpr int commandline_size = 256;
constexpr int binary_block_size = 65536;
constexpr int asm_loader_size = 1024;
extern char commandline[commandline_size];
extern uint8_t binary_block[binary_block_size];
extern uint8_t ASMloader[asm_loader_size];

// ---- Loader image layout ----
constexpr int loader_origin = loader_layout::origin;
constexpr int loader_size = loader_layout::image_size;
// image offset of the table end address
constexpr int table_end_offset = loader_layout::table_end_operand - loader_layout::origin;
constexpr int load_table_address = loader_layout::load_table;
constexpr int load_entry_size = load_table_format::entry_size;
constexpr int max_table_entries = (asm_loader_size - loader_size) / load_entry_size; // 76
constexpr int max_block_data = turbo_timing::max_block_data;

// ---- TZX block heads, field by field in file order ----
struct rom_block { // block ID 0x10
    uint8_t id;
    uint8_t pause[2];
    uint8_t length[2]; // flag byte + data + checksum
    const uint8_t *data;
};
constexpr int rom_block_head_size = 5;

struct turbo_block { // block ID 0x11
    uint8_t id;
    uint8_t pilot_pulse[2];
    uint8_t sync1_pulse[2];
    uint8_t sync2_pulse[2];
    uint8_t zero_pulse[2];
    uint8_t one_pulse[2];
    uint8_t pilot_length[2];
    uint8_t used_bits;
    uint8_t pause[2];
    uint8_t length[3]; // flag byte + data + checksum; the third byte is never read
    const uint8_t *data;
};
constexpr int turbo_block_head_size = 19;

// The 17-byte Spectrum tape header.
struct rom_header {
    uint8_t type; // 0 program, 3 code
    uint8_t name[10];
    uint8_t data_length[2];
    uint8_t param1[2];
    uint8_t param2[2];
};
constexpr int rom_header_size = 17;

// One entry of the load table behind the loader image.
struct load_entry {
    uint8_t jump[3];    // 0xC3, address low, address high: executed by the loader
    uint8_t address[2]; // high byte first
    uint8_t length[2];  // high byte first
    uint8_t flags;      // bank in bits 0-2, bit 7 = compressed
};

// Stores the low 16 bits of v, low byte first.
inline void put_word(uint8_t *p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

void rom_header_bytes(const rom_header *h, uint8_t out[rom_header_size]);
void load_entry_bytes(const load_entry *e, uint8_t out[load_entry_size]);
// Fills a header with the name rule: the first 10 characters of BASIC_name,
// padded with spaces.
void fill_rom_header(rom_header *h, uint8_t type, uint32_t data_length, uint32_t param1,
                     uint32_t param2);
// Fills the head of a standard-speed block with its 1000 ms pause; length
// counts the flag byte, the data and the checksum.
void fill_rom_block(rom_block *b, uint32_t length, const uint8_t *data);

// ---- Tape profiles: one row each ----
// How a block at ROM speed is written: as the ROM's own block (0x10) when pilot_pulses is 0,
// else as a 0x11 block with the ROM's pulses and that pilot.
struct rom_speed {
    uint32_t pilot_pulses;
    uint32_t pause_ms;
};

// What a block's pause must cover: the loader busy for `busy` T-states of a machine whose clock
// runs at machine_hz, after the block's last edge. The pause in ms.
using pause_rule = uint32_t (*)(const loader_variant &v, uint64_t busy, uint64_t machine_hz);
// T-states of the loader's steps between two blocks beside the unpacking of a packed block at
// `place` (whose stream ends at `behind`), at their worst.
using steps_rule = uint64_t (*)(const loompack::unpack_place &place, uint16_t behind);

struct loader_variant {
    const char *name;     // as -p names it
    const char *fits;     // when it fits, for the usage text
    const uint8_t *image; // the loader image, loader_size bytes run at loader_origin
    int table_end_offset; // image offset of the table end operand
    int next_entry;       // where an entry jumps to go on with the next one
    // The BASIC program. With image_behind_line the image and the load table follow it in the
    // program's own block and no code block follows; program_length is then the header's
    // param2, the line alone.
    const uint8_t *basic;
    int basic_size;
    uint16_t program_length;
    bool image_behind_line;
    rom_speed program_header, program_data, code_header, code_data;
    // The turbo signal, and the pilot of the first block and of every later one.
    uint32_t pilot_pulse, sync1_pulse, sync2_pulse, zero_pulse, one_pulse;
    uint32_t first_pilot, later_pilot;
    // The pause model: the packed format the loader unpacks, the driver's steps around its
    // unpacking (counted in the unpacking time the run reports) and the reader's from the end of
    // one block to its look for the next, the pause behind a plain block (or the last one) and
    // the rule for a packed one.
    const char *format; // the packer's --format, or null for none
    // Unpacks a stream as the loader does, with the stream bytes taken when each byte is
    // written (for the layout check): 0, or 1 when the loader cannot unpack it.
    int (*decode)(const std::vector<uint8_t> &stream, loompack::decode_result &r);
    const char *default_packer;
    uint16_t stack_low, stack_high;
    steps_rule driver, reader;
    uint32_t (*plain_pause)(const loader_variant &v);
    pause_rule pause;
};

// The row named `name`, or null.
const loader_variant *find_variant(const char *name);
// "standard, fast and digital", for messages.
const char *variant_names();
extern const loader_variant variants[3];

// ---- Steps and helpers ----
uint8_t check_parameters(int argc, char **argv);
// Sets variant from -p: 1, with the line that says so, for a profile that does not exist.
int choose_variant();
// -h or --help in the place of an option.
bool asks_for_help(int argc, char **argv);
// One line for each thing wrong with a command line that is refused.
void explain_command_line(int argc, char **argv);
void usage();
int parse_template_file();
// Holds every block to the loader's layout rules where it lands when the tape loads: prints a
// line for each range that breaks one (and returns 1) or lies over an earlier block's data.
int check_layout();
int write_tzx_header();
int write_TZXROMblock(const rom_block *block, int header);
int write_TZXturboblock(const turbo_block *block, int header);
int write_basic_loader();
int write_asm_loader();
// Puts the profile's image into ASMloader with its table end address set, and the load table
// behind it (packing every packed entry to learn its length): the bytes filled, or -1.
int fill_loader_code();
// A block at ROM speed as the profile writes it; length counts the flag byte, the data and the
// checksum.
int write_rom_speed(const rom_speed &how, const uint8_t *data, uint32_t length, int header);
int build_load_table(uint8_t *table);
int write_turbo_blocks();
// The pause in ms behind the turbo block of template entry i, whose `count`
// bytes are in binary_block: 1000, or longer when the entry is packed, not
// the last, and unpacks too slowly for the next block otherwise.
uint32_t block_pause(int i, int32_t count);
int close_output();
// Refuses an output that is the template or an entry file (the same device
// and inode, whatever the spelling of the path).
int check_output_is_no_input();
// Opens the output for write_tzx_header: a regular file (or a new one) is
// written under a new name beside it; a device or FIFO is written directly.
FILE *open_output();
// Renames the new file into place when the tape is complete, and removes it
// otherwise. Nonzero when the tape is not in place.
int finish_output(bool complete);
void warn_last_jump();

enum pack_form { pack_size_only, pack_data };
int32_t filelength(const char *name);
int32_t read_file(const char *name);
// The packed size (0 when there is no packed data), or pack_not_started when
// the packer or exoopt cannot be started at all, which ends the run.
constexpr int32_t pack_not_started = -1;
int32_t pack_entry(const char *file_name, pack_form form);
// Length of the packer command for a file name, without the NUL.
size_t packer_command_length(const char *file_name);
