// Fast tapes (the BASIC line carrying the fast image, turbo blocks in a fast profile's pulses)
// judged by the check: which loader the tape carries, every block loaded where it belongs, a bad
// or cut block stopped with the red border, a reader's decision near its threshold named.
#include "basic_line_layout.h"
#include "fast_tape.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace loomtest;
using testsupport::fast_entry;
using testsupport::profile_pulses;
using testsupport::tape_fault;

namespace {

namespace fl = fast_layout;
constexpr uint16_t program = 0xF000; // where the last entry jumps

// A screen, a packed block in contended RAM, a packed block into bank 3 (contended on the 128K),
// the program.
std::vector<fast_entry> sample_entries() {
    return {testsupport::fast_entry_of(fl::next_entry, 0x4000, noise(6912, 1), 0, false),
            testsupport::fast_entry_of(fl::next_entry, 0x6000, packable(3000, 2), 0, true),
            testsupport::fast_entry_of(fl::next_entry, 0xC000, packable(5000, 3), 3, true),
            testsupport::fast_entry_of(program, program, parking_program(), 0, false)};
}

std::string write_tape(const scratch &s, const std::vector<uint8_t> &tzx) {
    const std::string path = s.path("fast.tzx");
    write_file(path, tzx);
    return path;
}

struct load_case {
    profile_pulses profile;
    int machine;
};

std::vector<load_case> load_cases() {
    std::vector<load_case> v;
    for (const profile_pulses &p : testsupport::profiles())
        for (int machine : {48, 128})
            v.push_back({p, machine});
    return v;
}

void PrintTo(const load_case &c, std::ostream *os) {
    *os << c.profile.name << " " << c.machine << "K";
}

std::string load_case_name(const testing::TestParamInfo<load_case> &info) {
    return std::string(info.param.profile.name) + "_" + std::to_string(info.param.machine) + "k";
}

class FastLoads : public testing::TestWithParam<load_case> {};

} // namespace

// The check knows the fast image by its bytes, follows its driver through every entry and finds
// every byte where the table puts it, with no breach and no decision too near its threshold.
TEST_P(FastLoads, EveryEntryLoadedAndInPlace) {
    const load_case &c = GetParam();
    phase_zero_only phase0;
    scratch s;
    const std::vector<fast_entry> entries = sample_entries();
    ASSERT_EQ(check(write_tape(s, testsupport::fast_tzx(c.profile, entries)), c.machine), 0);
    EXPECT_EQ(loomcheck::points, &loomcheck::images[1]);
    ASSERT_EQ(loomcheck::records.size(), entries.size());
    EXPECT_TRUE(loomcheck::breaches.empty());
    for (size_t i = 0; i < entries.size(); ++i) {
        const loomcheck::block_record &r = loomcheck::records[i];
        EXPECT_TRUE(r.loaded()) << "entry " << i;
        EXPECT_EQ(r.compressed, entries[i].packed) << "entry " << i;
        EXPECT_TRUE(r.least_room.has_value()) << "no decision judged in entry " << i;
        EXPECT_EQ(
            ram(c.machine == 128 ? entries[i].bank : 0, entries[i].address, entries[i].data.size()),
            entries[i].data)
            << "entry " << i;
    }
    // Every later block has the short pilot: the reader must be back in time for it.
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const loomcheck::block_record &r = loomcheck::records[i];
        ASSERT_TRUE(r.next_reader_entry) << "entry " << i;
        EXPECT_LE(*r.next_reader_entry, r.next_deadline) << "entry " << i;
    }
    EXPECT_TRUE(loomcheck::last_jump_reached);
    EXPECT_EQ(loomcheck::final_jump, program);
}

INSTANTIATE_TEST_SUITE_P(Profiles, FastLoads, testing::ValuesIn(load_cases()), load_case_name);

namespace {

// A profile's tape played from a sound file of 44.1 or 48 kHz by a player that rounds every pulse
// to whole samples on its own, as MAME renders a TZX file: the zero, the one, the pilot and the
// syncs each a whole number of samples.
struct sampled_case {
    load_case load;
    int rate;
};

std::vector<sampled_case> sampled_cases() {
    std::vector<sampled_case> v;
    for (const load_case &c : load_cases())
        for (int rate : {44100, 48000})
            v.push_back({c, rate});
    return v;
}

void PrintTo(const sampled_case &c, std::ostream *os) {
    *os << c.load.profile.name << " " << c.load.machine << "K at " << c.rate << " Hz";
}

class SampledPlayer : public testing::TestWithParam<sampled_case> {};

} // namespace

// Such a player makes a digital zero 2 samples, a one 3 and the pilot 10 at either rate: the bit
// threshold, half the pilot, must still lie clear of both pairs (a one of 212 and a pilot of 672
// put a zero pair right on it at 44.1 kHz, and MAME did not load the tape).
TEST_P(SampledPlayer, PulsesRoundedToWholeSamplesLoad) {
    const sampled_case &c = GetParam();
    std::vector<uint8_t> tzx = testsupport::fast_tzx(c.load.profile, sample_entries());
    round_turbo_pulses(tzx, c.rate);
    scratch s;
    testing::internal::CaptureStdout();
    const int status = check(write_tape(s, tzx), c.load.machine);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Rates, SampledPlayer, testing::ValuesIn(sampled_cases()),
                         [](const testing::TestParamInfo<sampled_case> &info) {
                             return std::string(info.param.load.profile.name) + "_" +
                                    std::to_string(info.param.load.machine) + "k_" +
                                    std::to_string(info.param.rate);
                         });

class ProfileTapes : public testing::TestWithParam<load_case> {};

// The tapes tapeloom writes with -p: known as the fast image, loaded at every phase, every file
// where the template puts it (a packed one, one into bank 3, the program).
TEST_P(ProfileTapes, TapeloomsTapeLoaded) {
    const load_case &c = GetParam();
    scratch s;
    const std::vector<tape_file> files = {{"packed.bin", packable(2000, 71), 40000, 0, true},
                                          {"plain.bin", noise(300, 72), 50000, 3},
                                          {"prog.bin", parking_program(), 30000, 0, false, 30000}};
    const std::string tzx = build_tape(s, files, "", "", c.profile.name);
    ASSERT_FALSE(tzx.empty());
    testing::internal::CaptureStdout();
    const int status = check(tzx, c.machine);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(loomcheck::points, &loomcheck::images[1]);
    for (const tape_file &f : files)
        EXPECT_EQ(ram(c.machine == 128 ? f.bank : 0, f.address, f.bytes.size()), f.bytes) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTapes, testing::ValuesIn(load_cases()), load_case_name);

// A byte changed in a packed block, and the banked block cut short: the reader stops with the red
// border, which the check names for that block, and nothing after it loads.
TEST(FastFaults, BadBlockStopsWithTheRedBorder) {
    phase_zero_only phase0;
    const std::vector<fast_entry> entries = sample_entries();
    struct fault_case {
        tape_fault fault;
        size_t entry;
    } cases[] = {{tape_fault::data_byte, 1}, {tape_fault::cut_short, 2}};
    for (const load_case &c : load_cases())
        for (const fault_case &f : cases) {
            SCOPED_TRACE(std::string(c.profile.name) + " " + std::to_string(c.machine) + "K " +
                         (f.fault == tape_fault::data_byte ? "data byte" : "cut short"));
            scratch s;
            EXPECT_EQ(
                check(write_tape(s, testsupport::fast_tzx(c.profile, entries, f.fault, f.entry)),
                      c.machine),
                1);
            ASSERT_EQ(loomcheck::records.size(), entries.size());
            EXPECT_TRUE(loomcheck::records[f.entry].stopped);
            EXPECT_FALSE(loomcheck::records[f.entry].loaded());
            EXPECT_NE(loomcheck::stop_reason.find("block " + std::to_string(f.entry + 1) +
                                                  " bad and halted, the border red"),
                      std::string::npos)
                << loomcheck::stop_reason;
            EXPECT_FALSE(loomcheck::last_jump_reached);
        }
}

// A fast image with one of its free bytes changed is no loader the check knows: it says so and
// gives no verdict of Loaded, though the loader on the tape runs as well as ever.
TEST(FastFaults, UnknownImageIsRefused) {
    phase_zero_only phase0;
    std::vector<uint8_t> tzx = testsupport::fast_tzx(testsupport::profiles()[0], sample_entries());
    const size_t data = block_offset(tzx, 1); // the program block: 0x10, pause, length, flag
    ASSERT_EQ(tzx[data], 0x10);
    const size_t length = tzx[data + 3] | tzx[data + 4] << 8;
    const size_t image = data + 5 + 1 + basic_line_layout::unit_size;
    const size_t at = image + (fl::image_end - fl::image_start); // the free bytes behind it
    ASSERT_LT(fl::image_end, fl::load_table);
    tzx[at] ^= 0x01;
    tzx[data + 5 + length - 1] ^= 0x01; // the block's XOR made right again
    scratch s;
    EXPECT_EQ(check(write_tape(s, tzx), 48), 1);
    EXPECT_FALSE(loomcheck::loader_started);
    EXPECT_NE(loomcheck::stop_reason.find("none of the loader images"), std::string::npos)
        << loomcheck::stop_reason;
}

// Bit pairs and a sync pulse laid near the thresholds the reader sets from the pilot (half a
// pilot pulse for a pair, three quarters of one for the sync, each judged on passes of 39
// T-states): the blocks load here, but another machine may read them otherwise, so the check
// does not call the tape loaded and counts the decisions. The sample tapes of FastLoads, with
// the pulses well clear of them, load with none.
TEST(FastFaults, DecisionNearItsThresholdIsNamed) {
    phase_zero_only phase0;
    const profile_pulses clear = testsupport::profiles()[0];
    struct near_case {
        const char *what;
        profile_pulses p;
    } cases[] = {
        // A 1's pair 40 T-states longer than half a pilot pulse (2 * 410 = 820 against 779 of the
        // fast profile's 1559).
        {"one",
         {"near one", clear.zero, clear.pilot / 4 + 20, clear.pilot, clear.sync1, clear.sync2}},
        // A first sync pulse 80 T-states shorter than three quarters of a pilot pulse (1089
        // against 1169).
        {"sync",
         {"near sync", clear.zero, clear.one, clear.pilot, clear.pilot * 3 / 4 - 80, clear.sync2}},
    };
    const std::vector<fast_entry> entries = sample_entries();
    for (const near_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch s;
        EXPECT_EQ(check(write_tape(s, testsupport::fast_tzx(c.p, entries)), 48), 1);
        EXPECT_TRUE(loomcheck::last_jump_reached);
        uint32_t close = 0;
        for (const loomcheck::block_record &r : loomcheck::records) {
            EXPECT_FALSE(r.stopped);
            close += r.close_calls;
        }
        EXPECT_GT(close, 0u);
    }
}

namespace {

// Fast tapes with their turbo blocks alone played at `speed` percent (every turbo pulse scaled
// by 100 / speed, the ROM's blocks and every pause as written), and what Fuse 1.6 did with the
// same tape (`spectrum-run-ext --exact`, the program reached with its bytes). On the 128K the
// check plays the signal Fuse plays, 1.34% fast.
struct edge_case {
    const char *name;
    int profile; // in testsupport::profiles()
    int machine;
    double speed;
    bool fuse_loads;
};

void PrintTo(const edge_case &c, std::ostream *os) {
    *os << c.name;
}

class FastEdges : public testing::TestWithParam<edge_case> {};

} // namespace

// At every phase: where Fuse fails (past the fast end of each window: the fast profile fails
// there from 340%, the digital one from 140% on the 48K and 135% on the 128K), the check does
// not say "Loaded"; within the window the profiles promise (75% to 125% of their speed), where
// Fuse loads, it does.
TEST_P(FastEdges, NoTapeLoomcheckPassesFailsInFuse) {
    const edge_case &c = GetParam();
    std::vector<uint8_t> tzx =
        testsupport::fast_tzx(testsupport::profiles()[c.profile], sample_entries());
    scale_turbo_pulses(tzx, 100.0 / c.speed);
    scratch s;
    testing::internal::CaptureStdout();
    const int status = check(write_tape(s, tzx), c.machine, {}, fuse_speed(c.machine));
    const std::string out = testing::internal::GetCapturedStdout();
    if (!c.fuse_loads)
        EXPECT_EQ(status, 1) << out;
    else
        EXPECT_EQ(status, 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Fuse, FastEdges,
                         testing::Values(edge_case{"fast_48k_at_75", 0, 48, 75, true},
                                         edge_case{"fast_48k_at_125", 0, 48, 125, true},
                                         edge_case{"fast_128k_at_75", 0, 128, 75, true},
                                         edge_case{"fast_128k_at_125", 0, 128, 125, true},
                                         edge_case{"fast_48k_at_360", 0, 48, 360, false},
                                         edge_case{"fast_128k_at_360", 0, 128, 360, false},
                                         edge_case{"digital_48k_at_75", 1, 48, 75, true},
                                         edge_case{"digital_48k_at_125", 1, 48, 125, true},
                                         edge_case{"digital_48k_at_140", 1, 48, 140, false},
                                         edge_case{"digital_128k_at_75", 1, 128, 75, true},
                                         edge_case{"digital_128k_at_125", 1, 128, 125, true},
                                         edge_case{"digital_128k_at_135", 1, 128, 135, false}),
                         [](const testing::TestParamInfo<edge_case> &info) {
                             return std::string(info.param.name);
                         });
