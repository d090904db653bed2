// The 128K's runs with BANKM as the free ROMs leave it. Only a Sinclair 128K ROM keeps BANKM (the
// copy of the last value written to port 0x7FFD) in step with the port; with the free ROMs it
// holds whatever the RAM held at power-on, 0x00 on some machines and 0xFF on others. A loader or
// a program that builds its paging from BANKM may then page otherwise. So a 128K check runs the
// tape with each of those values too, quietly and at the tape's own timing, in child processes
// beside the run that is reported in full (BANKM as a Sinclair ROM keeps it), and the report says
// where their outcome differs from that run's.
#include "loomcheck.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace loomcheck {

std::vector<bankm_outcome> other_bankm;

namespace {

// What a run came to: its verdict, and for each block whether it loaded and the bank it was read
// with.
bankm_outcome outcome_now(uint8_t value, const char *why, int status) {
    bankm_outcome o;
    o.value = value;
    o.why = why;
    o.loaded = status == 0;
    o.last_jump = last_jump_reached;
    o.until = until_reached;
    for (const block_record &r : records)
        o.blocks.push_back({r.loaded(), r.bank, r.expected_bank});
    return o;
}

// check_tape with BANKM at `value`, its report sent nowhere and no picture taken.
bankm_outcome quiet_run(uint8_t value, const char *why) {
    const check_settings kept = settings;
    settings.bankm = value;
    // BANKM changes the paging, not the timing: one phase (the one asked for, else phase 0) tells
    // where the outcome differs, and the run reported in full is the one judged at every phase.
    if (!settings.only_phase)
        settings.only_phase = 0;
    settings.screen_file.clear();
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (out >= 0 && null >= 0)
        dup2(null, STDOUT_FILENO);
    if (null >= 0)
        close(null);
    const int status = check_tape();
    std::fflush(stdout);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        close(out);
    }
    settings = kept;
    return outcome_now(value, why, status);
}

} // namespace

namespace {

// The runs with free_rom_bankm under way in child processes, beside the run reported in full:
// each writes its outcome into its file, and bankm_runs_agree() collects them before the verdict.
struct pending_run {
    const free_rom_value *v;
    pid_t pid;
    std::FILE *out;
};
std::vector<pending_run> pending;
pid_t pending_owner = -1; // the process that started them (a phase's child has none to wait for)

void write_outcome(std::FILE *out, const bankm_outcome &o) {
    std::fprintf(out, "%d %d %d %zu\n", o.loaded, o.last_jump, o.until, o.blocks.size());
    for (const auto &b : o.blocks)
        std::fprintf(out, "%d %d %d\n", b.loaded, b.bank, b.expected_bank);
    std::fflush(out);
}

bool read_outcome(std::FILE *in, bankm_outcome &o) {
    std::rewind(in);
    int loaded = 0, last_jump = 0, until = 0;
    size_t n = 0;
    if (std::fscanf(in, "%d %d %d %zu", &loaded, &last_jump, &until, &n) != 4 || n > 65536)
        return false;
    o.loaded = loaded;
    o.last_jump = last_jump;
    o.until = until;
    for (size_t i = 0; i < n; ++i) {
        int l = 0, bank = 0, expected = 0;
        if (std::fscanf(in, "%d %d %d", &l, &bank, &expected) != 3)
            return false;
        o.blocks.push_back({l != 0, bank, expected});
    }
    return true;
}

// Waits for the runs under way and puts their outcomes into other_bankm. A run that ended
// without its outcome counts as not loaded.
void collect_runs() {
    for (pending_run &r : pending) {
        bankm_outcome o;
        o.value = r.v->value;
        o.why = r.v->why;
        int wstatus = 0;
        bool ended =
            waitpid(r.pid, &wstatus, 0) == r.pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
        if (!ended || !read_outcome(r.out, o)) {
            o = bankm_outcome{};
            o.value = r.v->value;
            o.why = r.v->why;
        }
        std::fclose(r.out);
        other_bankm.push_back(o);
    }
    pending.clear();
}

} // namespace

int run_check() {
    other_bankm.clear();
    pending.clear();
    if (settings.machine == 128 && settings.bankm < 0 && settings.free_rom_runs) {
        pending_owner = getpid();
        for (const auto &v : free_rom_bankm) {
            std::fflush(stdout);
            std::FILE *out = std::tmpfile();
            pid_t pid = out ? fork() : -1;
            if (pid == 0) {
                if (!std::freopen("/dev/null", "w", stdout))
                    _exit(1);
                bankm_outcome o = quiet_run(v.value, v.why);
                write_outcome(out, o);
                _exit(0);
            }
            if (pid < 0) { // no process to spare: the run here, before the others
                if (out)
                    std::fclose(out);
                other_bankm.push_back(quiet_run(v.value, v.why));
                continue;
            }
            pending.push_back({&v, pid, out});
        }
    }
    int status = check_tape();
    collect_runs(); // those the verdict did not wait for (a run that ended before its report)
    other_bankm.clear();
    return status;
}

bool bankm_runs_agree(bool loaded) {
    if (getpid() != pending_owner && !pending.empty())
        return true; // a phase's run, in a child: the verdict with these runs is its parent's
    collect_runs();
    if (other_bankm.empty())
        return true;
    bool all_loaded = true, same = true;
    for (const bankm_outcome &o : other_bankm) {
        all_loaded = all_loaded && o.loaded;
        std::string differs;
        for (size_t i = 0; i < o.blocks.size() || i < records.size(); ++i) {
            const bool here = i < records.size() && records[i].loaded();
            const bool there = i < o.blocks.size() && o.blocks[i].loaded;
            if (here == there)
                continue;
            char what[120];
            if (!there && i < o.blocks.size() && o.blocks[i].bank != o.blocks[i].expected_bank)
                std::snprintf(what, sizeof what,
                              "; block %zu not loaded: RAM bank %d paged in, "
                              "not %d",
                              i + 1, o.blocks[i].bank, o.blocks[i].expected_bank);
            else
                std::snprintf(what, sizeof what, "; block %zu %s", i + 1,
                              there ? "loaded" : "not loaded");
            differs += what;
        }
        if (o.last_jump != last_jump_reached)
            differs += o.last_jump ? "; the last jump reached" : "; the last jump not reached";
        if (settings.until && o.until != until_reached)
            differs += std::string("; ") + std::to_string(*settings.until) +
                       (o.until ? " reached" : " not reached");
        if (differs.empty() && o.loaded == loaded)
            continue;
        same = false;
        std::printf("With BANKM at %02X (%s): %s%s\n", o.value, o.why,
                    o.loaded ? "Loaded" : "NOT loaded", differs.c_str());
    }
    if (same) {
        std::printf("The same with BANKM at");
        for (size_t i = 0; i < other_bankm.size(); ++i)
            std::printf("%s %02X", i ? " and at" : "", other_bankm[i].value);
        std::printf(", as the free ROMs may leave it\n");
    }
    return all_loaded;
}

} // namespace loomcheck
