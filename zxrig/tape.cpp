// Tape signals as pulse lists: from TZX files through libspectrum, and our own turbo block.
#include "tape_file.h"
#include "zxrig.h"

#include <libspectrum.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace zxrig {

namespace {

std::string last_error;

libspectrum_error keep_error(libspectrum_error error, const char *format, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, ap);
    last_error = buf;
    return error;
}

struct TapeDeleter {
    void operator()(libspectrum_tape *t) const { libspectrum_tape_free(t); }
};

// A tape whose jump and loop blocks never reach its end would never finish: stop well past any
// tape a test can mean (about three hours of signal).
constexpr uint64_t max_tape_tstates = 3500000ull * 10800;
// Jump and loop blocks can also go round without any time passing (a pause of 0 ms and a jump
// back to it, pulses of 0 T-states): edges that keep coming with no time between them.
constexpr uint64_t max_edges_without_time = 1u << 20;
// And they can repeat pulses far shorter than any loader can see until the pulse list fills the
// memory: a tape may hold a million pulses more than one per 64 T-states (the shortest pulses
// of a direct recording at 44.1 kHz take 79), and never more than 2^26 in all: over an hour of
// any tape signal, or 25 minutes of a recording with an edge at every sample. Reaching that
// bound takes a fuzz run's unit seconds under the sanitizers; twice as many took 15 to 17 s.
constexpr uint64_t pulses_beyond_rate = 1u << 20;
constexpr uint64_t min_mean_pulse = 64;
constexpr uint64_t max_pulses = 1u << 26;

void fail(const std::string &what) {
    throw std::runtime_error(what);
}

void start_libspectrum() {
    static bool initialised = false;
    if (!initialised) {
        libspectrum_init();
        libspectrum_error_function = keep_error;
        initialised = true;
    }
    last_error.clear();
}

bool starts_with(const std::vector<uint8_t> &bytes, const char *text, size_t n, size_t at = 0) {
    return bytes.size() >= at + n && std::equal(text, text + n, bytes.begin() + at,
                                                [](char c, uint8_t b) { return uint8_t(c) == b; });
}

using TapePtr = std::unique_ptr<libspectrum_tape, TapeDeleter>;

TapePtr read_tape(const std::vector<uint8_t> &bytes, libspectrum_id_t type, const char *path) {
    start_libspectrum();
    TapePtr tape(libspectrum_tape_alloc());
    if (libspectrum_tape_read(tape.get(), bytes.data(), bytes.size(), type, path) !=
        LIBSPECTRUM_ERROR_NONE)
        fail(last_error.empty() ? "libspectrum could not read the tape" : last_error);
    return tape;
}

// The pulses of a whole tape as libspectrum plays it, and where each of its blocks lies.
Tape pulses_of(libspectrum_tape *tape) {
    Tape out;
    libspectrum_tape_iterator it;
    int index = 0;
    for (libspectrum_tape_block *b = libspectrum_tape_iterator_init(&it, tape); b;
         b = libspectrum_tape_iterator_next(&it), ++index) {
        // libspectrum plays a pure tone of no pulses as one that never ends, and reads a pulse
        // sequence of none past the end of its pulse table.
        if (libspectrum_tape_block_type(b) == LIBSPECTRUM_TAPE_BLOCK_PURE_TONE &&
            libspectrum_tape_block_count(b) == 0)
            fail("TZX block " + std::to_string(index) + " is a pure tone of 0 pulses");
        if (libspectrum_tape_block_type(b) == LIBSPECTRUM_TAPE_BLOCK_PULSES &&
            libspectrum_tape_block_count(b) == 0)
            fail("TZX block " + std::to_string(index) + " is a pulse sequence of 0 pulses");
        out.blocks.push_back(
            {index, static_cast<uint8_t>(libspectrum_tape_block_type(b) & 0xFF), 0, 0, 0});
    }
    if (out.blocks.empty())
        return out;
    if (libspectrum_tape_nth_block(tape, 0) != LIBSPECTRUM_ERROR_NONE)
        fail(last_error);

    bool level = false;   // level during the pulse being timed
    uint64_t elapsed = 0; // end of the last pulse
    uint64_t pending = 0; // time since then
    size_t current = 0;
    std::vector<bool> started(out.blocks.size(), false);
    auto start_block = [&](size_t n) {
        if (n < out.blocks.size() && !started[n]) {
            started[n] = true;
            out.blocks[n].first_pulse = out.pulses.size();
            out.blocks[n].start_tstate = elapsed + pending;
        }
    };
    start_block(0);
    uint64_t edges_without_time = 0;
    while (true) {
        libspectrum_dword tstates = 0;
        int flags = 0;
        if (libspectrum_tape_get_next_edge(&tstates, &flags, tape) != LIBSPECTRUM_ERROR_NONE)
            fail(last_error);
        edges_without_time = tstates ? 0 : edges_without_time + 1;
        if (edges_without_time > max_edges_without_time)
            fail("tape does not end (its blocks repeat without any time passing)");
        pending += tstates;
        bool next = level;
        if (flags & LIBSPECTRUM_TAPE_FLAGS_LEVEL_LOW)
            next = false;
        else if (flags & LIBSPECTRUM_TAPE_FLAGS_LEVEL_HIGH)
            next = true;
        else if (!(flags & (LIBSPECTRUM_TAPE_FLAGS_NO_EDGE | LIBSPECTRUM_TAPE_FLAGS_TAPE)))
            next = !level; // the end of the tape is reported as an edge that is none
        if (next != level) {
            if (out.pulses.empty() && elapsed + pending == 0) {
                out.start_level = next; // a level set before any time has passed
            } else {
                if (pending > UINT32_MAX)
                    fail("tape pulse longer than 2^32 T-states");
                out.pulses.push_back(static_cast<uint32_t>(pending));
                elapsed += pending;
                pending = 0;
                if (out.pulses.size() > pulses_beyond_rate + elapsed / min_mean_pulse ||
                    out.pulses.size() > max_pulses)
                    fail("tape has too many pulses (" + std::to_string(out.pulses.size()) + " in " +
                         std::to_string(elapsed) + " T-states)");
            }
        }
        level = next;
        if (elapsed + pending > max_tape_tstates)
            fail("tape does not end");
        if (flags & LIBSPECTRUM_TAPE_FLAGS_BLOCK) {
            out.blocks[current].end_tstate = elapsed + pending;
            if (flags & LIBSPECTRUM_TAPE_FLAGS_TAPE)
                break;
            int pos = 0;
            libspectrum_tape_position(&pos, tape);
            current = static_cast<size_t>(pos);
            start_block(current);
        } else if (flags & LIBSPECTRUM_TAPE_FLAGS_TAPE) {
            break;
        }
    }
    // Silence at the very end has no edge to close it: keep it as a last pulse.
    if (pending > 0 && pending <= UINT32_MAX) {
        out.pulses.push_back(static_cast<uint32_t>(pending));
        elapsed += pending;
    }
    for (size_t n = 0; n < out.blocks.size(); ++n)
        if (!started[n]) // never reached (a jump went past it)
            out.blocks[n].first_pulse = out.pulses.size(), out.blocks[n].start_tstate = elapsed,
            out.blocks[n].end_tstate = elapsed;
    return out;
}

} // namespace

Tape tape_from_tzx(const std::vector<uint8_t> &tzx) {
    // Only a TZX signature reaches libspectrum (see tape_kind).
    static const char signature[8] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A};
    if (tzx.size() < 10 || !starts_with(tzx, signature, 8))
        fail("not a TZX file: it does not begin with \"ZXTape!\" and 0x1A");
    return pulses_of(read_tape(tzx, LIBSPECTRUM_ID_TAPE_TZX, nullptr).get());
}

TapeKind tape_kind(const std::vector<uint8_t> &b) {
    if (starts_with(b, "ZXTape!\x1A", 8))
        return TapeKind::tzx;
    if (starts_with(b, "PZXT", 4))
        return TapeKind::pzx;
    if (starts_with(b, "Compressed Square Wave\x1A", 23))
        return TapeKind::csw;
    if (starts_with(b, "RIFF", 4) && starts_with(b, "WAVE", 4, 8))
        return TapeKind::wav;
    if (starts_with(b, "\x1F\x8B", 2))
        fail("a gzip file: unpack the tape first");
    if (starts_with(b, "BZh", 3))
        fail("a bzip2 file: unpack the tape first");
    if (starts_with(b, "PK\x03\x04", 4) || starts_with(b, "PK\x05\x06", 4))
        fail("a zip file: unpack the tape first");
    size_t pos = 0;
    while (pos + 2 <= b.size()) {
        size_t length = b[pos] | b[pos + 1] << 8;
        if (length < 2)
            break;
        pos += 2 + length;
    }
    if (pos == b.size() && !b.empty())
        return TapeKind::tap;
    fail("not a tape of any kind read here (TZX, TAP, PZX, CSW or WAV)");
    return TapeKind::tzx;
}

const char *tape_kind_name(TapeKind kind) {
    switch (kind) {
    case TapeKind::tzx:
        return "TZX";
    case TapeKind::tap:
        return "TAP";
    case TapeKind::pzx:
        return "PZX";
    case TapeKind::csw:
        return "CSW";
    case TapeKind::wav:
        return "WAV";
    }
    return "?";
}

Tape tape_from_file(const std::vector<uint8_t> &bytes, const std::string &path) {
    static const libspectrum_id_t ids[] = {LIBSPECTRUM_ID_TAPE_TZX, LIBSPECTRUM_ID_TAPE_TAP,
                                           LIBSPECTRUM_ID_TAPE_PZX, LIBSPECTRUM_ID_TAPE_CSW,
                                           LIBSPECTRUM_ID_TAPE_WAV};
    TapeKind kind = tape_kind(bytes);
    if (kind == TapeKind::tzx)
        return tape_from_tzx(bytes);
    return pulses_of(
        read_tape(bytes, ids[static_cast<int>(kind)], path.empty() ? nullptr : path.c_str()).get());
}

Tape tape_from_tzx(const std::vector<uint8_t> &tzx, int first_block, int last_block) {
    Tape whole = tape_from_tzx(tzx);
    int count = static_cast<int>(whole.blocks.size());
    if (first_block < 0 || last_block >= count || first_block > last_block)
        throw std::out_of_range("tape block range out of range");
    const TapeBlock &first = whole.blocks[first_block];
    size_t begin = first.first_pulse;
    size_t end =
        last_block + 1 < count ? whole.blocks[last_block + 1].first_pulse : whole.pulses.size();
    // Jump blocks can play the blocks out of their order, or never: a block that lies before
    // the first one's pulses (or one never played, placed at the tape's end) is pinned to the
    // part's ends.
    end = std::max(end, begin);
    Tape out;
    out.start_level = whole.start_level != ((begin & 1) != 0);
    out.pulses.assign(whole.pulses.begin() + begin, whole.pulses.begin() + end);
    auto since_first = [&](uint64_t t) {
        return t > first.start_tstate ? t - first.start_tstate : 0;
    };
    for (int n = first_block; n <= last_block; ++n) {
        TapeBlock b = whole.blocks[n];
        b.first_pulse = std::clamp(b.first_pulse, begin, end) - begin;
        b.start_tstate = since_first(b.start_tstate);
        b.end_tstate = std::max(since_first(b.end_tstate), b.start_tstate);
        out.blocks.push_back(b);
    }
    return out;
}

std::vector<uint32_t> turbo_pulses(const std::vector<uint8_t> &data, unsigned pause_ms,
                                   unsigned pilot_count) {
    std::vector<uint32_t> p;
    p.reserve(pilot_count + 2 + data.size() * 16 + 1);
    p.insert(p.end(), pilot_count, turbo_timing::pilot_pulse);
    p.push_back(turbo_timing::sync1_pulse);
    p.push_back(turbo_timing::sync2_pulse);
    for (uint8_t byte : data)
        for (int bit = 7; bit >= 0; --bit) {
            uint32_t len = (byte >> bit) & 1 ? turbo_timing::one_pulse : turbo_timing::zero_pulse;
            p.push_back(len);
            p.push_back(len);
        }
    if (pause_ms)
        p.push_back(pause_ms * static_cast<uint32_t>(turbo_timing::tstates_per_ms));
    return p;
}

} // namespace zxrig
