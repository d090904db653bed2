// loomcheck's tape facts: the tape's kind, its blocks as libspectrum numbers them, and the pilot
// tones in the signal as played.
#include "loomcheck.h"

#include "turbo_timing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace loomcheck {

std::vector<uint8_t> read_bytes(const std::string &path, bool &ok, std::string *why) {
    ok = false;
    auto fail = [&](int err) {
        if (why)
            *why = std::strerror(err);
        return std::vector<uint8_t>{};
    };
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return fail(errno);
    // A directory opens, and reading it fails.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return fail(EISDIR);
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err)
        return fail(err);
    ok = true;
    return bytes;
}

bool read_tape() {
    bool ok = false;
    std::string why;
    std::vector<uint8_t> bytes = read_bytes(settings.tape_file, ok, &why);
    if (!ok) {
        std::printf("loomcheck: cannot read %s: %s\n", settings.tape_file.c_str(), why.c_str());
        return false;
    }
    try {
        tape_kind = zxrig::tape_kind(bytes);
        tape = zxrig::tape_from_file(bytes, settings.tape_file);
    } catch (const std::exception &e) {
        std::printf("loomcheck: %s is no tape: %s\n", settings.tape_file.c_str(), e.what());
        return false;
    }
    // The tape's T-states count at 3.5 MHz, the machine's at its own clock: on the 128K a tape
    // in real time lasts more of them.
    scale_tape(tape, settings.speed * static_cast<double>(turbo_timing::clock_hz) /
                         static_cast<double>(machine_clock_hz()));
    time_tape();
    return true;
}

void time_tape() {
    tones = find_tones(tape);
    edge_times.clear();
    edge_times.reserve(tape.pulses.size());
    for (uint64_t t = 0; uint32_t p : tape.pulses)
        edge_times.push_back(t += p);
}

uint64_t machine_clock_hz() {
    return settings.machine == 128 ? turbo_timing::clock_128k_hz : turbo_timing::clock_hz;
}

// Percent is a speed, so durations divide by it: at 80 a pulse of 1000 becomes 1250, at 125 it
// becomes 800.
void scale_tape(zxrig::Tape &t, double percent) {
    if (percent == 100)
        return;
    auto scaled = [&](uint64_t v) {
        return static_cast<uint64_t>(std::llround(static_cast<double>(v) * 100.0 / percent));
    };
    for (uint32_t &p : t.pulses) {
        uint64_t q = scaled(p);
        // A pulse of zero length stays zero, but rounding may not turn a real pulse into one,
        // hence the lower bound of 1.
        p = p == 0 ? 0 : static_cast<uint32_t>(std::clamp<uint64_t>(q, 1, UINT32_MAX));
    }
    for (zxrig::TapeBlock &b : t.blocks)
        b.start_tstate = scaled(b.start_tstate), b.end_tstate = scaled(b.end_tstate);
}

// The standard reader locks onto pulses its leader check accepts, enough of them for its wait.
tone_run find_standard_tone(const std::vector<uint32_t> &pulses, size_t first) {
    auto pilot = [&](size_t i) {
        return pulses[i] >= turbo_timing::pilot_accepted_min &&
               pulses[i] <= turbo_timing::pilot_accepted_max;
    };
    size_t j = first;
    while (j < pulses.size() && pilot(j))
        ++j;
    return {std::max(j, first + 1), j - first >= turbo_timing::pilot_pulses_after_wait};
}

uint64_t standard_deadline(const std::vector<uint64_t> &at, size_t first, size_t last) {
    if (last - first < turbo_timing::pilot_pulses_after_wait)
        return 0;
    return turbo_timing::reader_deadline_in(
        at[last] - at[first], at[last] - at[last - turbo_timing::pilot_pulses_after_wait]);
}

// The tones of every image's reader: at each pulse the first image whose reader finds a tone
// there; each tone with every reader's deadline.
std::vector<pilot_tone> find_tones(const zxrig::Tape &t) {
    std::vector<pilot_tone> found;
    const size_t n = t.pulses.size();
    std::vector<uint64_t> at(n + 1, 0); // at[i]: the edge that starts pulse i
    for (size_t i = 0; i < n; ++i)
        at[i + 1] = at[i] + t.pulses[i];
    size_t block = 0;
    for (size_t i = 0; i < n;) {
        std::optional<tone_run> tone;
        size_t next = n, found_by = 0;
        for (const watch_points &w : images) {
            const tone_run r = w.find_tone(t.pulses, i);
            if (r.tone) {
                tone = r;
                found_by = static_cast<size_t>(&w - images);
                break;
            }
            next = std::min(next, r.end);
        }
        if (!tone) {
            i = std::max(next, i + 1);
            continue;
        }
        const size_t j = tone->end;
        pilot_tone p{};
        p.first_pulse = i;
        p.sync_pulse = j;
        p.start = at[i];
        p.end = at[j];
        for (size_t k = 0; k < image_count; ++k) {
            const uint64_t d = images[k].deadline(at, i, j);
            p.deadlines[k] = d ? p.start + d : p.start;
        }
        p.deadline = p.deadlines[0];
        // The block's signal ends at a silence: a pulse the standard reader times out on, or
        // behind a tone only another reader finds, one as long as a pilot pulse (no pulse of
        // data is, and such a reader's pauses may be shorter than that time-out).
        const uint64_t silence =
            found_by == 0 ? uint64_t{turbo_timing::bit_timeout} + 1 : t.pulses[i];
        size_t k = j;
        while (k < n && t.pulses[k] <= turbo_timing::bit_timeout && t.pulses[k] < silence)
            ++k;
        p.signal_end = at[k];
        // The last block that starts at or before the tone's first pulse (blocks with no
        // pulses of their own share their first pulse with the block after them).
        while (block + 1 < t.blocks.size() && t.blocks[block + 1].first_pulse <= i)
            ++block;
        p.tape_block = t.blocks.empty() ? -1 : t.blocks[block].tzx_index;
        found.push_back(p);
        i = j;
    }
    return found;
}

} // namespace loomcheck
