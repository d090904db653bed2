// The adaptive reader on the emulated 48K and 128K, the ULA's contention on: both profiles'
// blocks at tape speeds from 70% to 130% and at places across the frame, bad blocks and SPACE,
// the pilot it needs, and its instruction costs against the ones its thresholds are set for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adaptive_layout.h"
#include "test_data.h"
#include "variants.h"
#include "zxrig.h"

namespace al = adaptive_layout;
using loader_test::block_bytes;
using loader_test::model_name;
using loader_test::pattern;
using profile = testsupport::profile_pulses;

namespace {

const std::vector<profile> profiles = testsupport::profiles();

std::vector<uint8_t> reader_image() {
    std::ifstream f(ADAPTIVE_BIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Test data: runs of zeros and ones among random bytes.
std::vector<uint8_t> sample_data(size_t n, unsigned seed) {
    std::vector<uint8_t> v = pattern(n, seed);
    for (size_t i = 0; i < n && i < 8; ++i)
        v[i] = i < 4 ? 0x00 : 0xFF;
    return v;
}

// The block's pulses at `speed` (1 = as written), then `pause_ms` of silence. With `skew`, every
// first pulse of a pair is that much longer and every second one that much shorter, as a DC
// offset on a cassette leaves a square wave.
std::vector<uint32_t> block_pulses(const profile &p, const std::vector<uint8_t> &bytes,
                                   double speed, unsigned pilot = al::short_pilot_pulses,
                                   unsigned pause_ms = 100, double skew = 0) {
    std::vector<uint32_t> v;
    auto add = [&](double t) {
        const double k = v.size() % 2 ? 1 - skew : 1 + skew;
        v.push_back(static_cast<uint32_t>(std::lround(t * k / speed)));
    };
    for (unsigned i = 0; i < pilot; ++i)
        add(p.pilot);
    add(p.sync1);
    add(p.sync2);
    for (uint8_t b : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            add(b >> bit & 1 ? p.one : p.zero);
            add(b >> bit & 1 ? p.one : p.zero);
        }
    v.push_back(static_cast<uint32_t>(std::lround(pause_ms * 3500.0 / speed)));
    return v;
}

struct outcome {
    bool returned = false;
    bool stopped = false; // halted with interrupts off
    int border = -1;
    std::vector<uint8_t> mem;            // dest - 1 .. dest + length
    std::vector<uint16_t> stray;         // writes outside the block, its byte behind and the stack
    std::optional<int64_t> room;         // the least room of a bit decision, T-states
    std::optional<int64_t> lead;         // the least time from a bit's middle sample to its end
    std::optional<int64_t> room0, room1; // by the bit's value read
    std::optional<int64_t> early_room;   // the same with the line seen where each IN begins
    int threshold = -1;                  // thr, in passes
    uint64_t mismatches = 0;
};

constexpr uint16_t stack_top = 24570; // in contended memory, as the loader's stack
constexpr uint16_t sentinel = 0xFFF0;

struct run_spec {
    zxrig::Model model = zxrig::Model::Spectrum48;
    uint16_t dest = 0x6000;
    uint16_t length = 0;
    uint8_t flag = 0xFF;
    uint64_t tape_at = 5000;
    std::optional<uint64_t> space_at;
    int bank = 0; // 128K: the RAM bank paged at 0xC000
    uint64_t max_tstates = 60'000'000;
};

outcome run(const std::vector<uint32_t> &pulses, const run_spec &s) {
    zxrig::Machine m(s.model);
    m.set_contention(true);
    if (s.model == zxrig::Model::Spectrum128)
        m.port_write(0x7FFD, static_cast<uint8_t>(s.bank));
    m.load(al::reader_origin, reader_image());
    for (int i = -1; i <= s.length; ++i)
        m.poke(static_cast<uint16_t>(s.dest + i), i == s.length ? 0x3C : 0xA5);
    m.set_tape(pulses, false, s.tape_at);
    if (s.space_at)
        m.press_space_at(*s.space_at);
    std::vector<uint64_t> edges;
    uint64_t t = s.tape_at;
    for (uint32_t p : pulses)
        edges.push_back(t += p);

    outcome o;
    m.set_reg(regSP, stack_top - 2);
    m.poke(stack_top - 2, sentinel & 0xFF);
    m.poke(stack_top - 1, sentinel >> 8);
    m.set_reg(regIX, s.dest);
    m.set_reg(regBC, s.length);
    m.set_reg(regAF, static_cast<uint16_t>(s.flag << 8));
    m.set_reg(regIY, 0x5C3A); // as BASIC leaves it
    m.set_reg(regIFF1, 0);
    m.set_reg(regIFF2, 0);
    m.set_reg(regPC, al::read_adaptive);
    m.on_write = [&](uint16_t a, uint8_t) {
        bool block = a >= s.dest && a <= static_cast<uint16_t>(s.dest + s.length);
        bool stack = a >= stack_top - 16 && a < stack_top;
        if (!block && !stack && a != al::saved_behind + 1)
            o.stray.push_back(a);
    };
    // The samples of the bit being read: count in B, the T-state of the port read, which half.
    struct sample {
        uint8_t b;
        uint64_t at;    // when the port read latched EAR
        uint64_t start; // when the IN began: where an emulator that plays edges between
                        // instructions sees the line
        bool second;
    };
    std::vector<sample> samples;
    uint64_t in_start = 0;
    auto edge_before = [&](uint64_t at) -> std::optional<uint64_t> {
        auto it = std::upper_bound(edges.begin(), edges.end(), at);
        if (it == edges.begin())
            return {};
        return *(it - 1);
    };
    auto note = [](std::optional<int64_t> &least, int64_t v) {
        if (!least || v < *least)
            least = v;
    };
    m.on_instruction = [&](uint16_t pc) {
        const uint8_t b = static_cast<uint8_t>(m.reg(regBC) >> 8);
        if (pc == al::bit_first || pc == al::bit_second) {
            in_start = m.tstates();
        } else if (pc == al::bit_first + 2 || pc == al::bit_second + 2) {
            samples.push_back({b, m.last_port_read(), in_start, pc == al::bit_second + 2});
        } else if (pc == al::bit_end && !samples.empty()) {
            const uint8_t c = static_cast<uint8_t>(m.reg(regBC));
            const sample seen = samples.back();
            std::optional<uint64_t> edge = edge_before(seen.at);
            if (edge) {
                std::optional<uint64_t> turn; // the last sample that makes the pair short
                o.threshold = 255 - c;
                if (seen.b < c) {
                    for (const sample &x : samples)
                        if (x.b == c)
                            turn = x.at;
                    if (turn) {
                        note(o.room, static_cast<int64_t>(*edge) - static_cast<int64_t>(*turn));
                        note(o.room1, static_cast<int64_t>(*edge) - static_cast<int64_t>(*turn));
                    }
                    for (const sample &x : samples)
                        if (x.b == c)
                            note(o.early_room,
                                 static_cast<int64_t>(*edge) - static_cast<int64_t>(x.start));
                } else {
                    turn = seen.at + uint64_t(seen.b - c) * al::sample_pass;
                    note(o.room, static_cast<int64_t>(*turn) - static_cast<int64_t>(*edge));
                    note(o.room0, static_cast<int64_t>(*turn) - static_cast<int64_t>(*edge));
                    note(o.early_room,
                         static_cast<int64_t>(seen.start + uint64_t(seen.b - c) * al::sample_pass) -
                             static_cast<int64_t>(*edge));
                }
                // The first half's last sample must come before the bit's end.
                for (auto it = samples.rbegin(); it != samples.rend(); ++it)
                    if (!it->second) {
                        note(o.lead, static_cast<int64_t>(*edge) - static_cast<int64_t>(it->at));
                        break;
                    }
            }
            samples.clear();
        }
    };
    const uint64_t limit = m.tstates() + s.max_tstates;
    while (m.tstates() < limit) {
        if (m.reg(regPC) == sentinel) {
            o.returned = m.reg(regIY) == 0x5C3A;
            break;
        }
        if (z80ex_doing_halt(m.cpu())) {
            o.stopped = m.reg(regIFF1) == 0;
            break;
        }
        m.step();
    }
    o.border = m.border();
    o.mismatches = m.timing_mismatches();
    o.mem = m.dump(static_cast<uint16_t>(s.dest - 1), s.length + 2u);
    return o;
}

bool landed(const outcome &o, const std::vector<uint8_t> &data) {
    return o.returned && o.mem.size() == data.size() + 2 && o.mem.front() == 0xA5 &&
           o.mem.back() == 0x3C && std::equal(data.begin(), data.end(), o.mem.begin() + 1) &&
           o.stray.empty();
}

} // namespace

// Every speed from 70% to 130% in steps of 2.5%, at eight places of the tape against the frame:
// from 75% to 125% every block loads whole, with every bit decided at least in_n_latch T-states
// away from its threshold; at 70% and 130% a block either loads whole or stops the machine,
// never comes back with wrong bytes.
TEST(AdaptiveReader, LoadsAcrossSpeedsAndPhases) {
    const std::vector<uint8_t> data = sample_data(200, 5);
    const auto bytes = block_bytes(data);
    for (const profile &p : profiles)
        for (auto model : {zxrig::Model::Spectrum48, zxrig::Model::Spectrum128})
            for (int step = 0; step <= 24; ++step) {
                const double percent = 70 + 2.5 * step;
                std::optional<int64_t> room, early, lead;
                int loads = 0, phases = 0;
                for (uint64_t phase = 0; phase < 8; ++phase) {
                    run_spec s;
                    s.model = model;
                    s.length = static_cast<uint16_t>(data.size());
                    s.tape_at = 5000 + phase * 8737 + phase * phase * 7;
                    s.bank = 3;
                    s.dest = phase % 2 ? 0x6000 : 0xC000; // contended on both, in bank 3
                    outcome o = run(block_pulses(p, bytes, percent / 100.0), s);
                    ++phases;
                    EXPECT_EQ(o.mismatches, 0u);
                    const bool ok = landed(o, data);
                    loads += ok;
                    EXPECT_TRUE(ok || (o.stopped && o.border == 2))
                        << p.name << " " << model_name(model) << " " << percent << "% phase "
                        << phase;
                    if (ok) {
                        if (o.room && (!room || *o.room < *room))
                            room = o.room;
                        if (o.lead && (!lead || *o.lead < *lead))
                            lead = o.lead;
                        if (o.early_room && (!early || *o.early_room < *early))
                            early = o.early_room;
                    }
                }
                const bool meant = percent >= 75 && percent <= 125;
                std::printf("%-7s %-4s %5.1f%%: %d of %d load, least room %lld T (%lld T seen "
                            "where the IN begins), lead %lld T\n",
                            p.name, model_name(model), percent, loads, phases,
                            room ? static_cast<long long>(*room) : -1LL,
                            early ? static_cast<long long>(*early) : -1LL,
                            lead ? static_cast<long long>(*lead) : -1LL);
                if (meant) {
                    EXPECT_EQ(loads, phases)
                        << p.name << " " << model_name(model) << " " << percent << "%";
                    ASSERT_TRUE(room.has_value());
                    EXPECT_GE(*room, static_cast<int64_t>(zxrig::in_n_latch))
                        << p.name << " " << model_name(model) << " " << percent << "%";
                    EXPECT_GE(*lead, static_cast<int64_t>(zxrig::in_n_latch))
                        << p.name << " " << model_name(model) << " " << percent << "%";
                }
            }
}

// A bad block, or SPACE, stops the machine for good: halted with interrupts off and the border
// red, nothing written but the block's own bytes (with a wrong flag byte, not even those).
TEST(AdaptiveReader, BadBlocksStop) {
    const std::vector<uint8_t> data = sample_data(60, 9);
    struct bad {
        const char *what;
        std::vector<uint8_t> bytes; // flag, data, checksum as on the tape
        size_t cut_after = 0;       // not 0: the signal ends after this many bit pulses
        bool space_in_pilot = false, space_in_data = false;
        bool block_untouched = false;
    };
    auto flipped = block_bytes(data);
    flipped[20] ^= 0x10;
    auto longer = data;
    longer.push_back(0x5A);
    const bad cases[] = {
        {"a data byte flipped", flipped},
        {"the checksum wrong", block_bytes(data, 0xFF, 0x01)},
        {"another flag byte", block_bytes(data, 0x00), 0, false, false, true},
        {"cut short in a byte", block_bytes(data), 16 * 30 + 5},
        {"cut short between bytes", block_bytes(data), 16 * 30},
        {"cut short before the checksum", block_bytes(data), 16 * 61},
        {"one byte longer", block_bytes(longer)},
        {"SPACE in the pilot", block_bytes(data), 0, true},
        {"SPACE in the data", block_bytes(data), 0, false, true},
    };
    for (const profile &p : profiles)
        for (auto model : {zxrig::Model::Spectrum48, zxrig::Model::Spectrum128})
            for (const bad &c : cases) {
                auto pulses = block_pulses(p, c.bytes, 1.0);
                const size_t data_pulse = al::short_pilot_pulses + 2;
                if (c.cut_after) {
                    pulses.resize(data_pulse + c.cut_after);
                    pulses.push_back(3'500'000);
                }
                run_spec s;
                s.model = model;
                s.length = static_cast<uint16_t>(data.size());
                if (c.space_in_pilot)
                    s.space_at = s.tape_at + 20ull * p.pilot;
                if (c.space_in_data)
                    s.space_at = s.tape_at + al::short_pilot_pulses * p.pilot + 40ull * 8 * p.one;
                outcome o = run(pulses, s);
                const std::string what =
                    std::string(p.name) + " " + model_name(model) + ": " + c.what;
                EXPECT_TRUE(o.stopped) << what;
                EXPECT_EQ(o.border, 2) << what;
                EXPECT_TRUE(o.stray.empty()) << what;
                if (c.block_untouched) {
                    EXPECT_TRUE(std::all_of(o.mem.begin(), o.mem.end() - 1, [](uint8_t b) {
                        return b == 0xA5;
                    })) << what;
                    EXPECT_EQ(o.mem.back(), 0x3C) << what;
                }
            }
}

// The pilot the reader needs when it is running before the tone starts: the fewest pulses that
// load at every place against the frame, at 75%, 100% and 125% of the speed, on both machines.
// Every block but a tape's first may have a pilot that short; short_pilot_pulses leaves room.
TEST(AdaptiveReader, ShortPilotLocksOn) {
    const std::vector<uint8_t> data = sample_data(16, 3);
    const auto bytes = block_bytes(data);
    for (const profile &p : profiles) {
        unsigned fewest = 0;
        for (unsigned pilot = 10; pilot <= al::short_pilot_pulses && !fewest; ++pilot) {
            bool all = true;
            for (auto model : {zxrig::Model::Spectrum48, zxrig::Model::Spectrum128})
                for (double speed : {0.75, 1.0, 1.25})
                    for (uint64_t phase = 0; phase < 8 && all; ++phase) {
                        run_spec s;
                        s.model = model;
                        s.length = static_cast<uint16_t>(data.size());
                        s.tape_at = 20000 + phase * 8737;
                        all = landed(run(block_pulses(p, bytes, speed, pilot), s), data);
                    }
            if (all)
                fewest = pilot;
        }
        std::printf("%s: a pilot of %u pulses locks on; %u are written\n", p.name, fewest,
                    unsigned{al::short_pilot_pulses});
        ASSERT_GT(fewest, 0u) << p.name;
        EXPECT_LE(fewest + 16, unsigned{al::short_pilot_pulses}) << p.name;
    }
}

// The costs the thresholds are set for, measured on the core without contention: the T-states
// between the EAR samples of the edge searches, on every way the reader takes between them.
TEST(AdaptiveReader, TimingAsCounted) {
    for (const profile &p : profiles) {
        const std::vector<uint8_t> data = sample_data(40, 7);
        const auto bytes = block_bytes(data);
        zxrig::Machine m(zxrig::Model::Plain64K);
        m.load(al::reader_origin, reader_image());
        m.set_tape(block_pulses(p, bytes, 1.0), false, 5000);
        m.set_reg(regSP, 0xFF00);
        m.set_call_sentinel(0xFFF0);
        m.set_reg(regIX, 0x6000);
        m.set_reg(regBC, static_cast<uint16_t>(data.size()));
        m.set_reg(regAF, 0xFF00);
        enum where { pilot, first, second };
        struct sample {
            where w;
            uint8_t b;
            uint64_t at;
        };
        std::vector<sample> v;
        m.on_instruction = [&](uint16_t pc) {
            const uint8_t b = static_cast<uint8_t>(m.reg(regBC) >> 8);
            if (pc == al::pilot_pass + 2)
                v.push_back({pilot, b, m.last_port_read()});
            else if (pc == al::bit_first + 2)
                v.push_back({first, b, m.last_port_read()});
            else if (pc == al::bit_second + 2)
                v.push_back({second, b, m.last_port_read()});
        };
        ASSERT_TRUE(m.call(al::read_adaptive, 20'000'000)) << p.name;
        ASSERT_EQ(m.dump(0x6000, data.size()), data) << p.name;
        std::set<uint64_t> passes, middles, bit_gaps;
        std::vector<uint64_t> pilot_gaps;
        for (size_t i = 1; i < v.size(); ++i) {
            const sample &a = v[i - 1], &b = v[i];
            const uint64_t gap = b.at - a.at;
            if (a.w == b.w && b.b == static_cast<uint8_t>(a.b - 1))
                passes.insert(gap);
            else if (a.w == first && b.w == second)
                middles.insert(gap);
            else if (b.w == first)
                bit_gaps.insert(gap); // from a bit's end, or from the sync
            else if (a.w == pilot && b.w == pilot)
                pilot_gaps.push_back(gap);
        }
        EXPECT_EQ(passes, std::set<uint64_t>{al::sample_pass}) << p.name;
        // The second half starts pair_middle after the first half's last sample.
        EXPECT_EQ(middles, std::set<uint64_t>{al::pair_middle}) << p.name;
        EXPECT_EQ(bit_gaps, std::set<uint64_t>{al::bit_gap}) << p.name;
        // The run of sum_pulses pulses that the thresholds come from: the pulse that broke the
        // run before (or the silence) to its first, then sum_pulses - 1 from one to the next,
        // just before the longest way, the thresholds' arithmetic.
        auto longest = std::max_element(pilot_gaps.begin(), pilot_gaps.end());
        ASSERT_GE(longest - pilot_gaps.begin(), al::sum_pulses) << p.name;
        for (auto it = longest - (al::sum_pulses - 1); it != longest; ++it)
            EXPECT_TRUE(*it == al::sum_gap || *it == al::sum_gap + 3) << p.name << " " << *it;
        const uint64_t lock = *(longest - al::sum_pulses);
        EXPECT_TRUE(lock == al::lock_gap || lock == al::lock_gap + 3 || lock == al::lock_gap + 18)
            << p.name << " " << lock;
        // Then the pilot pulses of the search for the sync, one after the other.
        EXPECT_NE(std::find(longest, pilot_gaps.end(), uint64_t{al::sync_gap}), pilot_gaps.end())
            << p.name;
    }
}

// High and low halves of every pulse pair 15% apart: the pilot is still taken for a tone and
// every bit is read by its pair's length.
TEST(AdaptiveReader, SkewedSignal) {
    const std::vector<uint8_t> data = sample_data(80, 11);
    const auto bytes = block_bytes(data);
    for (const profile &p : profiles)
        for (auto model : {zxrig::Model::Spectrum48, zxrig::Model::Spectrum128})
            for (double speed : {0.75, 1.0, 1.25})
                for (double skew : {0.15, -0.15})
                    for (uint64_t phase = 0; phase < 4; ++phase) {
                        run_spec s;
                        s.model = model;
                        s.length = static_cast<uint16_t>(data.size());
                        s.tape_at = 5000 + phase * 17471;
                        EXPECT_TRUE(landed(
                            run(block_pulses(p, bytes, speed, al::short_pilot_pulses, 100, skew),
                                s),
                            data))
                            << p.name << " " << model_name(model) << " speed " << speed << " skew "
                            << skew << " phase " << phase;
                    }
}

// Wow on a long pilot: the tape runs at its speed while the reader locks on, then speeds up by
// `peak` during the pilot and is back at its speed for the sync and the data. A pilot pulse at
// the peak is shorter than three quarters of the pulses the reader locked on; it is still pilot,
// and the sync and every byte must follow.
TEST(AdaptiveReader, PilotSpeedingUp) {
    const std::vector<uint8_t> data = sample_data(40, 12);
    const auto bytes = block_bytes(data);
    constexpr unsigned pilot = 600, steady = 40;
    for (const profile &p : profiles)
        for (auto model : {zxrig::Model::Spectrum48, zxrig::Model::Spectrum128})
            for (double peak : {1.4, 1.7})
                for (uint64_t phase = 0; phase < 4; ++phase) {
                    std::vector<uint32_t> pulses = block_pulses(p, bytes, 1.0, pilot);
                    for (unsigned i = steady; i < pilot - steady; ++i) {
                        const double x = M_PI * (i - steady) / (pilot - 2 * steady);
                        pulses[i] = static_cast<uint32_t>(
                            std::lround(p.pilot / (1 + (peak - 1) * std::sin(x))));
                    }
                    run_spec s;
                    s.model = model;
                    s.length = static_cast<uint16_t>(data.size());
                    s.tape_at = 5000 + phase * 17471;
                    EXPECT_TRUE(landed(run(pulses, s), data))
                        << p.name << " " << model_name(model) << " peak " << peak << " phase "
                        << phase;
                }
}

// The reader waiting in silence for a long while, as between blocks, with one stray edge in
// it (a player's click, or the edge a TZX pause may put 1 ms in): wherever that edge and the
// pilot's first edge fall in its search, the pulse it times up to the pilot's first edge began
// before that search did and must never count.
TEST(AdaptiveReader, WaitsInSilence) {
    const std::vector<uint8_t> data = sample_data(40, 13);
    const auto bytes = block_bytes(data);
    for (const profile &p : profiles)
        for (auto model : {zxrig::Model::Spectrum48, zxrig::Model::Spectrum128})
            for (double speed : {0.8, 1.0, 1.24})
                for (uint64_t k = 0; k < 24; ++k) {
                    run_spec s;
                    s.model = model;
                    s.length = static_cast<uint16_t>(data.size());
                    const uint32_t stray = 300'000 + static_cast<uint32_t>(k * 977);
                    auto pulses = block_pulses(p, bytes, speed);
                    pulses.insert(pulses.begin(), {stray, 700'000 - stray + uint32_t(k * 401)});
                    EXPECT_TRUE(landed(run(pulses, s), data))
                        << p.name << " " << model_name(model) << " speed " << speed << " case "
                        << k;
                }
}
