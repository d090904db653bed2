// loomcheck: plays a tape (TZX, TAP, PZX, CSW or WAV) into an emulated 48K or 128K Spectrum with
// the ULA's contention, types LOAD "" on its keyboard and follows the turbo loader from the
// outside until it makes its last jump. The blocks are found in the signal itself, so a tape
// of any kind is judged the same way.
//
// The program is a handful of procedures over the program-wide state below; `check_tape` runs one
// check and leaves the machine and the records behind for whoever wants to look at them.
#pragma once

#include "formats.h"
#include "loader_layout.h"
#include "loader_plan.h"
#include "tape_file.h"
#include "zxrig.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loomcheck {

// A run of pulses looked at for a pilot tone: where the look ended (past `first`) and whether
// the run from `first` to there is a tone.
struct tone_run {
    size_t end;
    bool tone;
};

// Where a loader image puts the points that loomcheck watches, and what its reader needs of the
// signal: one entry per image in `images`, from the image's generated layout.
struct watch_points {
    const char *name;
    const loader_plan::plan &plan; // what the layout rules protect
    // The image as assembled, image_size bytes for image_start; the tape builder patches the two
    // bytes at table_end_operand.
    const unsigned char *image;
    uint16_t image_size;
    uint16_t image_start;
    uint16_t decompress_entry; // the unpacker
    uint16_t loader_start;     // the driver's entry (USR call)
    uint16_t table_end_operand;
    uint16_t next_entry;
    uint16_t read_block;  // the tape reader's entry
    uint16_t read_return; // behind the driver's call of the reader
    // Where the driver keeps an entry's load address at the reader's entry: -1 in DE, else on
    // the stack, this many bytes above SP.
    int load_address_at;
    uint16_t load_table;            // first byte behind the image
    loompack::stream_format format; // of its packed blocks
    // The reader: its samples and decisions while a block is read, before every instruction at
    // `pc`; T-states of a pass of its edge loops; its wait behind the first edge of a pilot, which
    // does not scale with the tape's speed.
    void (*watch_reader)(uint16_t pc);
    uint32_t pass;
    uint64_t reader_wait;
    // A pilot tone it can lock onto: `find_tone` looks at the run of pulses from `first`, and
    // `deadline` gives, for a tone of the pulses from first to last (exclusive), the latest
    // T-state from its start at which the reader may be entered and still load the block behind
    // it (`at`: the edge that starts each pulse); 0 when it misses it.
    tone_run (*find_tone)(const std::vector<uint32_t> &pulses, size_t first);
    uint64_t (*deadline)(const std::vector<uint64_t> &at, size_t first, size_t last);
};
constexpr size_t image_count = 2;
extern const watch_points images[image_count];
// The image whose driver was entered (the first until then).
extern const watch_points *points;
constexpr uint16_t sysvar_ramtop = 23730;
constexpr uint16_t sysvar_bankm = loader_layout::BANKM;

// The readers' models (standard_model.cpp, adaptive_model.cpp): a model follows its reader's
// samples and decisions through these. A sample of EAR that counts `count` passes since its
// count started; the count starting again; a decision on the count seen last, long when it
// is `threshold` or more (`once`: the sync search's, which decides once a block).
void note_reader_sample(uint8_t count);
void note_counted_sample(); // the ROM's and the standard reader's: B counts up, starts lower
void restart_count();
void judge_reader_decision(unsigned threshold, bool once);
void watch_standard_reader(uint16_t pc);
void watch_adaptive_reader(uint16_t pc);
tone_run find_standard_tone(const std::vector<uint32_t> &pulses, size_t first);
uint64_t standard_deadline(const std::vector<uint64_t> &at, size_t first, size_t last);
tone_run find_adaptive_tone(const std::vector<uint32_t> &pulses, size_t first);
// At an instruction at a driver's entry, before the driver runs: which image memory holds,
// into `points`. True when `pc` is a driver's entry; `points` is null, and stop_reason says why,
// when no image or more than one is there, or the one there starts its driver elsewhere.
bool entered_driver(uint16_t pc);
// The header bytes of the packed format of the image in use.
int header_bytes();
uint64_t adaptive_deadline(const std::vector<uint64_t> &at, size_t first, size_t last);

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
    std::string rom_dir;     // empty: $LOOMCHECK_ROMS, else the Debian package's folder
    double speed = 100;      // percent of the tape's own speed: 125 plays every pulse in 100/125
    std::string screen_file; // --screen: where the picture of the screen at the stop goes
    // --run-for: after the last jump, the program runs this many seconds before the stop.
    std::optional<double> run_for;
    std::string symbols_file; // --symbols: pasmo's symbol file, for labels as addresses
    // --bankm: BANKM on the 128K when LOAD "" is typed; -1: as a Sinclair ROM keeps it, the
    // value last written to port 0x7FFD, and then once more with each of free_rom_bankm.
    int bankm = -1;
    bool free_rom_runs = true;     // with bankm -1 on the 128K: those runs with free_rom_bankm
    std::optional<int> only_phase; // --phase: play the tape at this phase alone
};

// The speeds --speed accepts, in percent, and the speed every margin is also given for.
constexpr double min_speed = 10, max_speed = 1000;
constexpr double fast_speed = 125;
// The most seconds --run-for takes.
constexpr double max_run_for = 3600;

// The tape is played at phase_count phases of the frame (see phases.cpp): phase 0 as it is, the
// others with its start and the start of each block moved against the frame.
constexpr int phase_count = 32;

// A pilot tone in the signal as played: a run of pulses the reader's leader check accepts, long
// enough for it to lock onto. Times count from the start of the tape.
struct pilot_tone {
    size_t first_pulse, sync_pulse;  // the tone's first pulse and the first one after it
    uint64_t start, end;             // its first edge and its last (where the sync begins)
    uint64_t deadline;               // the latest reader entry that still loads the block
    uint64_t deadlines[image_count]; // the same for the reader of each image
    uint64_t signal_end;             // the last edge before a silence that ends any block
    int tape_block;                  // libspectrum's block that holds its first pulse
    uint64_t shift = 0;              // silence the phase put ahead of it (not in its deadline)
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
    bool stopped = false; // the loader found the block bad and stopped for good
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
               close_calls == 0 && restored && !stopped && (!compressed || unpack_done) &&
               destination == expected_destination && load_address == expected_address &&
               bank == expected_bank;
    }
};

// One load of the ROM's own tape reader (LD-BYTES): the BASIC program and the loader come so.
struct rom_load {
    uint64_t start = 0, end = 0; // its call and its return (0: it never returned)
    uint16_t length = 0;         // the bytes asked for
    uint8_t flag = 0;            // the flag byte asked for
    bool ok = false;             // it returned with the block loaded
    int tone = -1;               // the last pilot tone that began before it returned
    // As for a block_record: the ROM's decisions that fell nearer its thresholds than the room
    // such a decision needs, and the least room to spare.
    uint32_t close_calls = 0;
    std::optional<int64_t> least_room;
    // The leader test's pairs too near its threshold, the first one's time, and the least room
    // of a pair. A pair misjudged there only starts the search again: they count in close_calls
    // only when the pilot left behind the first of them cannot hold a new search for each.
    uint32_t leader_close = 0;
    uint64_t first_leader_close = 0;
    std::optional<int64_t> leader_room;
    uint64_t last_sample = 0, wait = 0; // the ROM's wait before its leader test, as seen
};

// Where the ROM in use keeps its tape reader, found in its bytes (find_rom_reader). The edge
// loop counts its passes in B; the leader test takes a pair of edges for pilot when it counts
// more than leader_n, the sync search a single edge for pilot when it counts sync_n or more, and
// a bit is 1 when the pair counts more than bit_n.
struct rom_reader {
    bool found = false;
    uint16_t entry = 0;       // LD-BYTES
    uint16_t sampled = 0;     // the instruction behind its EAR read
    uint16_t leader_test = 0; // ld a,n; cp b
    uint16_t sync_test = 0;   // ld a,b; cp n
    uint16_t bit_test = 0;    // ld a,n; cp b
    uint8_t leader_n = 0, sync_n = 0, bit_n = 0;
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
// Where the watch stands, for the run loop's bounds and the report.
enum class phase { rom, reading, unpacking, between };
extern phase now_phase;
extern int current;                      // table entry being handled, template order
extern uint16_t final_jump;              // where the last table entry jumps
extern std::vector<uint64_t> edge_times; // the tape's edges as played, from its start
extern std::vector<rom_load> rom_loads;  // the ROM's loads, in order
extern rom_reader rom_tape_reader;
extern int played_phase; // the phase this run plays

// BANKM as the free 128K ROMs leave it: whatever the RAM held at power-on.
struct free_rom_value {
    uint8_t value;
    const char *why;
};
constexpr free_rom_value free_rom_bankm[] = {{0x00, "RAM that came up cleared, as in Fuse"},
                                             {0xFF, "RAM that came up set, as in MAME"}};

// What a run with another BANKM came to, for the comparison with the run reported in full.
struct bankm_outcome {
    uint8_t value = 0;
    const char *why = "";
    bool loaded = false; // its verdict
    bool last_jump = false, until = false;
    struct block {
        bool loaded;
        int bank, expected_bank;
    };
    std::vector<block> blocks;
};
// The runs with free_rom_bankm made before the one reported in full (bankm.cpp); empty but on
// the 128K with no --bankm.
extern std::vector<bankm_outcome> other_bankm;

// Parses the command line into `settings`. Returns 0, or 1 after printing the usage text.
int parse_arguments(int argc, char **argv);
// Runs the whole check with `settings` and prints the report. Returns the exit status: 0 when the
// last jump (and --until) was reached with every block loaded in time and no breach, 1 otherwise.
// Notes do not change it.
int check_tape();
// The check as the command line asks for it: check_tape, on the 128K without --bankm first run
// quietly with each BANKM of free_rom_bankm. Returns the exit status, 1 also when one of those
// runs did not load.
int run_check();
// In the report, before the verdict: the runs of other_bankm whose outcome differs from the run
// just made (`loaded` is its verdict so far), or one line saying they agree. False when one of
// them did not load.
bool bankm_runs_agree(bool loaded);

// The parts of the check, each over the state above.

// The tape facts (tape_facts.cpp). The bytes of a file; `ok` false when it cannot be read, and
// then `why` (when given) holds the system's reason.
std::vector<uint8_t> read_bytes(const std::string &path, bool &ok, std::string *why = nullptr);
// Reads settings.tape_file into tape_kind, tape (played at settings.speed), tones and edge_times.
// False, after saying why, when it is no tape.
bool read_tape();
// The pilot tones in `tape`'s pulses (exposed for the fuzz harness).
std::vector<pilot_tone> find_tones(const zxrig::Tape &tape);
// Plays `tape` at `percent` of its speed: every pulse and every block time scaled by 100/percent.
void scale_tape(zxrig::Tape &tape, double percent);
// The machine's clock: T-states a second of the Spectrum settings.machine names.
uint64_t machine_clock_hz();
// The tape's edge times and pilot tones, from the pulses of `tape` as played.
void time_tape();

// The ROM's tape reader in `rom` (16 KiB at 0): its LD-BYTES, its edge loop and its three tests,
// found by their code. rom_tape_reader.found stays false when they are not there.
void find_rom_reader(const std::vector<uint8_t> &rom);

// The phases (phases.cpp). Moves the tape read for phase 0 to phase `p`: its start (tape_delay)
// and each pilot tone, through the silence ahead of it.
void shift_tape(int p);
extern uint64_t tape_delay; // T-states the tape starts later than at phase 0
// Plays the tape at every phase, each in a child process, and prints one line a phase; then
// replays the worst phase here, with its whole report. Returns that phase's exit status.
int check_phases();
// One run at the phase of `played_phase`, with its report (from the tape's line on, or without
// it). Returns its exit status.
int check_one(std::chrono::steady_clock::time_point wall_start, bool tape_line = true);

// The watch (watch.cpp): the loader's phases as the machine runs, and the layout rules applied
// to every write. reset_watch empties the records and puts the watch back before the ROM.
void reset_watch();
// Everything the watch does before an instruction at `pc`. Returns true when the run is over.
bool watch(uint16_t pc);
// Every memory write of the machine while the tape plays.
void on_write(uint16_t a, uint8_t v);
// The machine's memory reads, so that the unpacker's progress through its stream is known.
Z80EX_BYTE read_hook(Z80EX_CONTEXT *cpu, Z80EX_WORD addr, int m1, void *user);

// The machine run (machine_run.cpp). Reads the ROMs for settings.machine; false, after saying
// why, when there is none that fits.
bool read_roms();
// A new `machine` with the ROMs read and the watch's read hook.
void start_machine();
// Boots the machine, types LOAD "", plays the tape and runs it under the watch until the last
// jump (and --until) or until nothing more can come. Returns the T-state of the last jump, 0 when
// it was not reached.
uint64_t run_load();
// With --run-for, once the last jump was reached at `jumped_at`: runs the program on until
// settings.run_for seconds after it, without the watch (its stop is where the registers, the
// dumps and the screen are taken).
void run_on(uint64_t jumped_at);

// The report (report.cpp). T-states as seconds.
double secs(uint64_t tstates);
// The line that says which tape is played, how, on which machine.
void print_tape();
// Everything after the run: the blocks, the breaches and notes, the end and the verdict. Returns
// check_tape's exit status.
int report(uint64_t jumped_at, std::chrono::steady_clock::time_point wall_start);
// The usage text, printed on a command line that is not understood.
void usage();

// The screen (screen.cpp). Writes what the Spectrum shows now to settings.screen_file as a PNG:
// the display the ULA shows (bank 5, or on the 128K bank 7 when bit 3 of port 0x7FFD is set)
// inside a border of the colour last written to the ULA's port. False, after saying why, when
// the file cannot be written.
bool write_screen();
// Before the run: whether a file can be written at `path` as write_screen writes it (a new file
// beside it, renamed onto it). False, after saying why, when it cannot.
bool output_writable(const std::string &path);

// pasmo's symbol file (symbols.cpp): its labels and their values. False, after saying why, when
// the file cannot be read or holds a line that is no symbol.
bool read_symbols(const std::string &path, std::vector<std::pair<std::string, uint16_t>> &out);

} // namespace loomcheck
