// loomcheck: the program-wide state and the check from start to verdict. See loomcheck.h.
#include "loomcheck.h"

#include <chrono>

namespace loomcheck {

// Reads the tape, then either plays it at one phase or has every phase tried; a run goes from a
// new machine through the load to the report. Its results stay in these globals for callers.
check_settings settings;
std::unique_ptr<zxrig::Machine> machine;
zxrig::Tape tape;
std::vector<table_entry> table;
std::vector<block_record> records;
std::vector<breach> breaches, notes;
uint64_t breaches_not_kept = 0, notes_not_kept = 0;
zxrig::TapeKind tape_kind = zxrig::TapeKind::tzx;
std::vector<pilot_tone> tones;
bool loader_started = false, last_jump_reached = false, until_reached = false;
uint64_t tape_start = 0;
std::string stop_reason;
phase now_phase = phase::rom;
int current = -1;
uint16_t final_jump = 0;
std::vector<uint64_t> edge_times;
std::vector<rom_load> rom_loads;
rom_reader rom_tape_reader;
int played_phase = 0;

int check_tape() {
    auto wall_start = std::chrono::steady_clock::now();
    machine.reset();
    // Done before the reads below can fail, so a failed check leaves no records of an earlier run.
    reset_watch();
    tones.clear();
    edge_times.clear();
    stop_reason.clear();

    if (!read_roms() || !read_tape())
        return 1;
    // Tests whether a phase was given, not its value: an explicit phase 0 is a single run.
    if (!settings.only_phase)
        return check_phases();
    played_phase = *settings.only_phase;
    shift_tape(played_phase);
    return check_one(wall_start);
}

int check_one(std::chrono::steady_clock::time_point wall_start, bool tape_line) {
    start_machine();
    if (tape_line)
        print_tape();
    uint64_t jumped_at = run_load();
    run_on(jumped_at);
    int status = report(jumped_at, wall_start);
    // A picture that cannot be written turns even a status of 0 into 1.
    if (!settings.screen_file.empty() && !write_screen())
        status = 1;
    return status;
}

} // namespace loomcheck
