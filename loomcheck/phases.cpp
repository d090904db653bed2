// loomcheck's phases: the tape played with its blocks at several points of the frame.
//
// Where a pulse falls against the frame decides how long the ULA holds up the reader's port reads
// and the unpacker's memory, and where the edges fall against the passes of an edge loop decides
// the decisions that are made once a block (the sync, the first bits). A real player never puts
// a block at the same point twice, so a tape loads only if it loads wherever its blocks fall.
//
// Phase 0 is the tape as written, played from where the typing of LOAD "" leaves the machine.
// Phase p moves every block by D(p, k) T-states against phase 0: the tape starts D(p, 0) later,
// and the silence ahead of the pilot tone of block k grows by what takes it from D(p, k - 1) to
// D(p, k) (less than a frame). D(p, k) = ((p * (2k + 1)) mod phase_count) * step, with step a
// frame / phase_count (phase_step below): with a power of two phases, each block meets every one
// of phase_count points spread over a whole frame, and two blocks in a row meet each other at
// phase_count / 2 different distances.
// The silence added ahead of a tone does not count in its deadline: the margins are those of the
// tape as written.
#include "loomcheck.h"

#include "turbo_timing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace loomcheck {

uint64_t tape_delay = 0;

namespace {

uint64_t frame_tstates() {
    static const uint64_t t48 = zxrig::Machine(zxrig::Model::Spectrum48).frame_length(),
                          t128 = zxrig::Machine(zxrig::Model::Spectrum128).frame_length();
    return settings.machine == 128 ? t128 : t48;
}

// The points of a frame that phases are taken from: a count of phases that divides it takes every
// (finest_phases / phase_count)-th of them, so fewer phases are a part of more. Their step is a
// frame / finest_phases, made to leave 2 T-states over whole passes of the edge loops (59
// T-states), so the phases also put the edges at as many places in a pass.
constexpr int finest_phases = 32;
static_assert(finest_phases % phase_count == 0);

uint64_t phase_step() {
    const uint64_t pass = turbo_timing::reader_pass;
    const uint64_t want = (pass + finest_phases / 2) / finest_phases; // left over whole passes
    uint64_t step = frame_tstates() / finest_phases;
    while (step % pass != want)
        ++step;
    return step * (finest_phases / phase_count);
}

uint64_t shift_of(int p, size_t k) {
    return static_cast<uint64_t>((static_cast<uint64_t>(p) * (2 * k + 1)) % phase_count) *
           phase_step();
}

// What a phase's run shows, for the lines of the phases and the choice of the worst one.
struct phase_figures {
    int status = 1;
    bool has_margin = false, has_room = false;
    int64_t margin = 0; // the least margin before a next pilot's deadline, as played
    int margin_block = 0;
    int64_t room = 0; // the least room of a decision (the loader's reader or the ROM's)
    int room_block = 0;
    bool room_rom = false; // that decision was the ROM's (room_block: its TZX block)
};

phase_figures figures_of_run(int status) {
    phase_figures f;
    f.status = status;
    for (size_t i = 0; i < records.size(); ++i) {
        const block_record &r = records[i];
        if (r.next_reader_entry) {
            int64_t m =
                static_cast<int64_t>(r.next_deadline) - static_cast<int64_t>(*r.next_reader_entry);
            if (!f.has_margin || m < f.margin)
                f.has_margin = true, f.margin = m, f.margin_block = static_cast<int>(i) + 1;
        }
        if (r.least_room && (!f.has_room || *r.least_room < f.room))
            f.has_room = true, f.room = *r.least_room, f.room_block = static_cast<int>(i) + 1,
            f.room_rom = false;
    }
    for (const rom_load &l : rom_loads)
        if (l.ok && l.least_room && (!f.has_room || *l.least_room < f.room))
            f.has_room = true, f.room = *l.least_room,
            f.room_block = l.tone >= 0 ? tones[l.tone].tape_block : -1, f.room_rom = true;
    return f;
}

void print_phase(int p, const phase_figures &f) {
    std::printf("  phase %d: %s", p, f.status == 0 ? "Loaded" : "NOT loaded");
    if (f.has_margin)
        std::printf("; least margin %" PRId64 " T-states (%.3f s), behind block %d", f.margin,
                    static_cast<double>(f.margin) / static_cast<double>(machine_clock_hz()),
                    f.margin_block);
    if (f.has_room) {
        std::printf("; least room of a decision %" PRId64 " T-states, ", f.room);
        if (f.room_rom)
            std::printf("the ROM's in TZX block %d", f.room_block);
        else
            std::printf("block %d", f.room_block);
    }
    std::printf("\n");
}

// One phase in a child process: its figures into `out`, nothing on the standard output.
[[noreturn]] void run_child(int p, std::FILE *out) {
    if (std::FILE *null = std::freopen("/dev/null", "w", stdout); !null)
        _exit(1);
    played_phase = p;
    shift_tape(p);
    std::string screen;
    std::swap(screen, settings.screen_file); // only the phase replayed writes the picture
    int status = check_one(std::chrono::steady_clock::now(), false);
    phase_figures f = figures_of_run(status);
    std::fprintf(out, "%d %d %" PRId64 " %d %d %" PRId64 " %d %d\n", f.status, f.has_margin,
                 f.margin, f.margin_block, f.has_room, f.room, f.room_block, f.room_rom);
    std::fflush(out);
    _exit(0);
}

bool read_figures(std::FILE *in, phase_figures &f) {
    std::rewind(in);
    int has_margin = 0, has_room = 0, rom = 0;
    if (std::fscanf(in, "%d %d %" SCNd64 " %d %d %" SCNd64 " %d %d", &f.status, &has_margin,
                    &f.margin, &f.margin_block, &has_room, &f.room, &f.room_block, &rom) != 8)
        return false;
    f.has_margin = has_margin, f.has_room = has_room, f.room_rom = rom;
    return true;
}

} // namespace

void shift_tape(int p) {
    tape_delay = 0;
    if (p == 0)
        return;
    tape_delay = shift_of(p, 0);
    const uint64_t frame = frame_tstates();
    std::vector<uint64_t> added(tones.size(), 0);
    uint64_t moved = tape_delay % frame; // where the blocks so far lie against phase 0
    for (size_t k = 1; k < tones.size(); ++k) {
        size_t before = tones[k].first_pulse;
        // Only a silence ahead of the tone grows; a tone that follows a signal right on stays.
        if (before == 0 || tape.pulses[before - 1] <= turbo_timing::bit_timeout)
            continue;
        uint64_t want = shift_of(p, k);
        uint64_t add = (want + frame - moved) % frame;
        uint64_t longer = tape.pulses[before - 1] + add;
        if (longer > UINT32_MAX)
            continue;
        tape.pulses[before - 1] = static_cast<uint32_t>(longer);
        added[k] = add;
        moved = want;
    }
    time_tape();
    for (size_t k = 0; k < tones.size() && k < added.size(); ++k)
        tones[k].shift = added[k];
}

int check_phases() {
    print_tape();
    std::printf("Played at %d phases, the tape's start and each block moved against the "
                "%" PRIu64 "-T-state frame (--phase N replays one):\n",
                phase_count, frame_tstates());
    std::fflush(stdout);

    // All phases at once: the machine's cores share them out, and the last ones do not wait
    // for a core that an earlier one freed.
    std::vector<phase_figures> figures(phase_count);
    std::vector<std::FILE *> outs(phase_count, nullptr);
    bool ok = true;
    std::vector<pid_t> pids;
    for (int p = 0; p < phase_count; ++p) {
        outs[p] = std::tmpfile();
        pid_t pid = outs[p] ? fork() : -1;
        if (pid == 0)
            run_child(p, outs[p]);
        if (pid < 0)
            ok = false;
        else
            pids.push_back(pid);
    }
    // Each phase's own child: other children of this process (the BANKM runs) end in their time.
    for (pid_t pid : pids) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
            ok = false;
    }
    for (int p = 0; p < phase_count; ++p) {
        if (!outs[p] || !read_figures(outs[p], figures[p]))
            ok = false;
        if (outs[p])
            std::fclose(outs[p]);
    }
    if (!ok) {
        std::printf("loomcheck: a phase's run ended without its figures\n");
        return 1;
    }

    // The worst phase: the first that fails, else the one of the least margin, else of the least
    // room.
    int worst = 0;
    for (int p = 0; p < phase_count; ++p) {
        const phase_figures &f = figures[p], &w = figures[worst];
        print_phase(p, f);
        if ((w.status == 0) != (f.status == 0)) {
            if (f.status != 0)
                worst = p;
        } else if (w.status == 0 &&
                   (f.has_margin ? !w.has_margin || f.margin < w.margin
                                 : !w.has_margin && f.has_room && w.has_room && f.room < w.room)) {
            worst = p;
        }
    }
    int least_room = -1;
    for (int p = 0; p < phase_count; ++p)
        if (figures[p].has_room && (least_room < 0 || figures[p].room < figures[least_room].room))
            least_room = p;
    if (figures[worst].has_margin)
        std::printf("Least margin at phase %d: %" PRId64 " T-states, behind block %d\n", worst,
                    figures[worst].margin, figures[worst].margin_block);
    if (least_room >= 0)
        std::printf("Least room of a decision at phase %d: %" PRId64 " T-states\n", least_room,
                    figures[least_room].room);
    std::printf("The report of phase %d, the worst:\n", worst);
    std::fflush(stdout);

    // The children played their phases on their own copies: here the tape is still as written.
    played_phase = worst;
    shift_tape(worst);
    return check_one(std::chrono::steady_clock::now(), false);
}

} // namespace loomcheck
