// The 128K's runs with BANKM as the free ROMs leave it. Only a Sinclair 128K ROM keeps BANKM (the
// copy of the last value written to port 0x7FFD) in step with the port; with the free ROMs it
// holds whatever the RAM held at power-on, 0x00 on some machines and 0xFF on others. A loader or
// a program that builds its paging from BANKM may then page otherwise. So a 128K check runs the
// tape with each of those values too, quietly and at the tape's own timing, before the run that
// is reported in full (BANKM as a Sinclair ROM keeps it), and the report says where their outcome
// differs from that run's.
#include "loomcheck.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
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

int run_check() {
    other_bankm.clear();
    std::vector<bankm_outcome> runs;
    if (settings.machine == 128 && settings.bankm < 0 && settings.free_rom_runs)
        for (const auto &v : free_rom_bankm)
            runs.push_back(quiet_run(v.value, v.why));
    other_bankm = runs;
    int status = check_tape();
    other_bankm.clear();
    return status;
}

bool bankm_runs_agree(bool loaded) {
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
