// loomcheck's machine run: the ROMs, the typing of LOAD "" and the run of the tape under the
// watch, with the bounds that end a run in which nothing more can happen.
#include "loomcheck.h"

#include "turbo_timing.h"

#include <cstdio>
#include <cstdlib>

namespace loomcheck {

namespace {

constexpr uint64_t second = turbo_timing::clock_hz;

// Nothing can load once the tape has been silent this long after its end: the longest the
// driver takes between two blocks is well under it.
constexpr uint64_t after_tape = 10 * second;
// An unpacking that runs longer than this never ends: a stream of nothing but one-byte matches
// with 15-bit offsets, the slowest kind we know, unpacks at about 2,500 T-states a byte, so 64 KiB
// of it take under a minute.
constexpr uint64_t unpack_limit = 120 * second;
// After the last jump, --until gets this much of the program's own time.
constexpr uint64_t until_limit = 20 * second;

// --run-for's seconds in T-states.
uint64_t run_for_tstates() {
    return static_cast<uint64_t>(*settings.run_for * static_cast<double>(second) + 0.5);
}

std::vector<uint8_t> rom, stub; // the BASIC ROM, and on the 128K the stub that pages it in

void run_for(uint64_t tstates) {
    zxrig::Machine *m = machine.get();
    uint64_t end = m->tstates() + tstates;
    while (m->tstates() < end)
        m->step();
}

} // namespace

bool read_roms() {
    std::string roms = settings.rom_dir;
    if (roms.empty()) {
        const char *env = std::getenv("LOOMCHECK_ROMS");
        roms = env && *env ? env : "/usr/share/spectrum-roms";
    }
    // Each ROM file in turn: the first that cannot be used is named with the reason.
    auto usable = [&](const char *name, std::vector<uint8_t> &bytes) {
        bool ok = false;
        std::string why;
        std::string path = roms + "/" + name;
        bytes = read_bytes(path, ok, &why);
        if (ok && bytes.size() != 16384)
            std::printf("loomcheck: %s holds %zu bytes, not 16384\n", path.c_str(), bytes.size());
        else if (!ok)
            std::printf("loomcheck: cannot read %s: %s\n", path.c_str(), why.c_str());
        return ok && bytes.size() == 16384;
    };
    stub.clear();
    if (!usable("opense.rom", rom) ||
        (settings.machine == 128 && !usable("opense-stub.rom", stub))) {
        std::printf("loomcheck: no usable ROM in %s (opense.rom%s, 16384 bytes)\n", roms.c_str(),
                    settings.machine == 128 ? " and opense-stub.rom" : "");
        return false;
    }
    find_rom_reader(rom);
    return true;
}

void start_machine() {
    machine = std::make_unique<zxrig::Machine>(settings.machine == 128 ? zxrig::Model::Spectrum128
                                                                       : zxrig::Model::Spectrum48);
    // The ULA's contention, as on the real machines: every time measured below counts it.
    machine->set_contention(true);
    if (settings.machine == 128) {
        machine->load_rom(0, stub);
        machine->load_rom(1, rom);
    } else {
        machine->load_rom(0, rom);
    }
    z80ex_set_memread_callback(machine->cpu(), read_hook, machine.get());
}

uint64_t run_load() {
    uint64_t jumped_at = 0;
    // Let the ROM come up, type LOAD "" and ENTER, then start the tape.
    run_for(3 * second);
    // A 128K ROM keeps BANKM in step with port 0x7FFD; the free ROM's stub only pages the BASIC
    // ROM in and leaves it as the BASIC ROM cleared it. Put in what a 128K ROM would hold there,
    // or the value this run is for.
    if (settings.machine == 128 && settings.bankm >= 0) {
        std::printf("BANKM set to %02X\n", static_cast<unsigned>(settings.bankm));
        machine->poke(sysvar_bankm, static_cast<uint8_t>(settings.bankm));
    } else if (settings.machine == 128 && machine->peek(sysvar_bankm) != machine->last_7ffd()) {
        std::printf("BANKM set to %u, the value last written to port 0x7FFD\n",
                    machine->last_7ffd());
        machine->poke(sysvar_bankm, machine->last_7ffd());
    }
    // ENTER starts the ROM's first load before the tape plays: the watch follows the ROM from
    // the typing on, and judges its decisions once the tape has started.
    tape_start = UINT64_MAX;
    machine->on_instruction = [](uint16_t pc) { watch(pc); };
    machine->type_text("load \"\"\n");
    // At a phase other than 0 the tape starts later, against another point of the frame.
    run_for(tape_delay);
    machine->on_instruction = nullptr;
    tape_start = machine->tstates();
    machine->set_tape(tape.pulses, tape.start_level, tape_start);
    machine->on_write = on_write;

    // Run until the last jump (and --until). Without it, the run ends a while after the tape's
    // end, when nothing more can come; an unpacking gets its own limit.
    const uint64_t silent_from = machine->tape_end() + after_tape;
    zxrig::Machine *m = machine.get();
    bool done = false;
    while (!done) {
        uint64_t now = m->tstates();
        if (last_jump_reached) {
            if (!jumped_at)
                jumped_at = now;
            // With --run-for, --until must be reached before the stop it sets.
            if (now > jumped_at + (settings.run_for ? run_for_tstates() : until_limit))
                break;
        } else if (now_phase == phase::unpacking) {
            if (now > records[current].unpack_start + unpack_limit) {
                char why[120];
                std::snprintf(why, sizeof why, "block %d was still unpacking after %.0f s",
                              current + 1, secs(unpack_limit));
                stop_reason = why;
                break;
            }
        } else if (now > silent_from) {
            char why[160];
            const char *what = !loader_started ? "the loader had not been started"
                               : now_phase == phase::reading
                                   ? "the tape reader was still waiting for a block"
                                   : "the loader had not made its last jump";
            std::snprintf(why, sizeof why, "%s %.0f s after the tape's end (PC=%04X)", what,
                          secs(after_tape), static_cast<unsigned>(m->reg(regPC)));
            stop_reason = why;
            break;
        }
        done = watch(m->reg(regPC));
        if (!done)
            m->step();
    }
    machine->on_write = nullptr;
    // A run that ends at the last jump itself (no --until) ends right there.
    if (last_jump_reached && !jumped_at)
        jumped_at = m->tstates();
    return jumped_at;
}

void run_on(uint64_t jumped_at) {
    if (!settings.run_for || !jumped_at)
        return;
    uint64_t stop = jumped_at + run_for_tstates();
    if (machine->tstates() < stop)
        run_for(stop - machine->tstates());
}

} // namespace loomcheck
