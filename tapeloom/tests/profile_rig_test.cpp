// The fast profiles' tapes as tapeloom writes them, through the free ROM's own LOAD "" on the
// emulated 48K and 128K with the ULA's contention: every byte in place and the last jump taken,
// also with the turbo blocks played 25% fast. Printed: the time from PLAY to the jump, and what
// the loader took between blocks, measured, beside what the pause model allows.
#include "data_kinds.h"
#include "fast_layout.h"
#include "fast_timing.h"
#include "rig_pause.h"
#include "rig_unpack.h"
#include "rom_boot.h"
#include "test_support.h"
#include "zxrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifndef ROM_DIR
#define ROM_DIR ""
#endif

namespace {

namespace fl = fast_layout;
constexpr uint16_t program = 40000;

struct rig_case {
    const char *profile;
    zxrig::Model model;
    double speed; // of the turbo blocks
};

class ProfileTapeLoads : public testing::TestWithParam<rig_case> {};

TEST_P(ProfileTapeLoads, ThroughTheRomsOwnLoad) {
    const rig_case &c = GetParam();
    if (!testsupport::free_roms_in(ROM_DIR))
        GTEST_SKIP() << "the free ROMs are not installed";
    Scratch s;
    std::filesystem::create_symlink(EXOOPT_PATH, s.bin() + "/exoopt");
    std::filesystem::create_symlink(LOOMPACK_PATH, s.bin() + "/loompack");
    std::string t;
    while (t.size() < 6000)
        t += "LEVEL " + std::to_string(t.size() % 13) + ": the door is locked. ";
    const Bytes screen = random_bytes(6912, 70), text(t.begin(), t.end()),
                prog = {0x3E, 0x42, 0x32, 0x50, 0x9C, 0x18, 0xFE};
    s.write("screen.scr", screen);
    s.write("text.txt", text);
    s.write("prog.bin", prog);
    s.write("template.txt", std::string("3\nscreen.scr 16384 0 0\ntext.txt 49152 3 1\n"
                                        "prog.bin 40000 0 0 40000\n"));
    Outcome r =
        run_tapeloom(s, {"-i", "template.txt", "-o", "out.tzx", "-n", "GAME", "-p", c.profile});
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes tzx = s.read("out.tzx");

    zxrig::Machine m(c.model);
    m.set_contention(true);
    testsupport::boot_to_load(m, ROM_DIR);
    zxrig::Tape tape = zxrig::tape_from_tzx(tzx);
    ASSERT_EQ(tape.blocks.size(), 5u);
    // The turbo blocks and their pauses played at c.speed.
    for (size_t k = tape.blocks[2].first_pulse; k < tape.pulses.size(); ++k)
        tape.pulses[k] = static_cast<uint32_t>(tape.pulses[k] / c.speed);
    // When each turbo block's pilot starts and its last edge comes, as played from PLAY.
    std::vector<uint64_t> pilot_at, last_edge;
    uint64_t now = 0;
    for (size_t b = 0, k = 0; b < tape.blocks.size(); ++b) {
        const size_t end =
            b + 1 < tape.blocks.size() ? tape.blocks[b + 1].first_pulse : tape.pulses.size();
        pilot_at.push_back(now);
        // Longer than any pulse of a block (the ROM's pilot is 2168): silence.
        const double silence = b < 2 ? 2500 : 2500 / c.speed;
        uint64_t edge = now;
        for (; k < end; ++k) {
            now += tape.pulses[k];
            if (tape.pulses[k] < silence)
                edge = now;
        }
        last_edge.push_back(edge);
    }
    const uint64_t play = m.tstates();
    m.set_tape(tape);
    std::vector<uint64_t> first_sample; // the reader's first look at each turbo block
    bool fresh = false;
    uint64_t quiet_start = 0, quiet = 0;
    std::vector<uint64_t> quiet_took;
    std::vector<uint64_t> rom_reads; // the ROM's port reads (IN A,(n) in the ROM)
    m.on_instruction = [&](uint16_t pc) {
        if (pc < 0x4000 && m.peek(pc) == 0xDB)
            rom_reads.push_back(m.tstates() - play);
        if (pc == fl::read_adaptive)
            fresh = true;
        else if (pc == fl::pilot_pass && fresh) {
            first_sample.push_back(m.tstates() - play);
            fresh = false;
        } else if (pc == fl::quiet_pass && !quiet_start)
            quiet_start = m.tstates();
        else if (pc == fl::reader_end - 3 && quiet_start) { // POP IY, RET behind the quiet look
            quiet = m.tstates() - quiet_start;
            quiet_took.push_back(quiet);
            quiet_start = 0;
        }
    };
    const uint64_t second = 50ull * m.frame_length();
    ASSERT_TRUE(m.run_until_pc(program, m.tape_end() - m.tstates() + 2 * second))
        << "PC " << m.reg(regPC) << ", border " << m.border() << ", BASIC error "
        << int(m.peek(23610));
    const uint64_t took = m.tstates() - play;
    m.on_instruction = nullptr;
    EXPECT_EQ(m.dump(16384, screen.size()), screen);
    const Bytes in_bank = c.model == zxrig::Model::Spectrum128
                              ? Bytes(m.ram_bank(3), m.ram_bank(3) + text.size())
                              : m.dump(49152, text.size());
    EXPECT_EQ(in_bank, text);
    EXPECT_EQ(m.dump(program, prog.size()), prog);
    EXPECT_EQ(m.timing_mismatches(), 0u);
    ASSERT_EQ(first_sample.size(), 3u);
    ASSERT_EQ(quiet_took.size(), 3u);

    // The BASIC line's way to the reader, and the loader's between the plain first block and
    // the next, less its look for silence: what fast_timing::between_blocks must cover.
    const double basic_ms = (first_sample[0] - last_edge[1]) / 3500.0;
    // The ROM's way back to its reader behind the header (printing the name): the first time
    // without a port read for more than 5 ms after the header's last edge.
    uint64_t back = 0;
    for (size_t k = 1; k < rom_reads.size() && !back; ++k)
        if (rom_reads[k - 1] >= last_edge[0] && rom_reads[k] - rom_reads[k - 1] > 5 * 3500)
            back = rom_reads[k];
    const double header_ms = (back - last_edge[0]) / 3500.0;
    const uint64_t between = first_sample[1] - last_edge[2] - quiet_took[0];
    // Before each short pilot has fewer pulses left than the reader needs to lock on.
    int64_t least = INT64_MAX;
    for (size_t b = 3; b < 5; ++b) {
        const uint64_t pulse = tape.pulses[tape.blocks[b].first_pulse];
        const uint64_t deadline =
            pilot_at[b] + pulse * (fl::short_pilot_pulses - fast_timing::lock_pulses);
        least = std::min(least, static_cast<int64_t>(deadline) -
                                    static_cast<int64_t>(first_sample[b - 2]));
    }
    std::printf("%-7s %-4s %3.0f%%: PLAY to the jump %.2f s; the ROM back in its reader %.1f ms "
                "behind the header; BASIC to the reader %.1f ms; "
                "plain block to the next sample %llu T beside the quiet look; the reader looks "
                "%lld T before a short pilot's lock pulses run out\n",
                c.profile, c.model == zxrig::Model::Spectrum48 ? "48K" : "128K", c.speed * 100,
                took / 3.5e6, header_ms, basic_ms, static_cast<unsigned long long>(between),
                static_cast<long long>(least));
    EXPECT_LE(between, fast_timing::between_blocks);
    EXPECT_GT(least, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTapeLoads,
                         testing::Values(rig_case{"fast", zxrig::Model::Spectrum48, 1.0},
                                         rig_case{"fast", zxrig::Model::Spectrum128, 1.0},
                                         rig_case{"fast", zxrig::Model::Spectrum48, 1.25},
                                         rig_case{"fast", zxrig::Model::Spectrum128, 1.25},
                                         rig_case{"digital", zxrig::Model::Spectrum48, 1.0},
                                         rig_case{"digital", zxrig::Model::Spectrum128, 1.0},
                                         rig_case{"digital", zxrig::Model::Spectrum48, 1.25},
                                         rig_case{"digital", zxrig::Model::Spectrum128, 1.25}),
                         [](const testing::TestParamInfo<rig_case> &info) {
                             return std::string(info.param.profile) + "_" +
                                    (info.param.model == zxrig::Model::Spectrum48 ? "48K"
                                                                                  : "128K") +
                                    "_" + std::to_string(static_cast<int>(info.param.speed * 100));
                         });

// A slow packed block's pause, to the ms: the quick decompressor run on the rig for the block,
// bank 1 paged (contended on the 128K, as is the stack on both machines), its uncontended
// T-states and 6 for every cycle the ULA could hold up, with the loader's steps between blocks
// around it, on the machine that needs the longer pause, for a tape 25% fast.
TEST(ProfilePause, PackedBlockGetsThePauseTheRigMeasures) {
    for (const char *profile : {"fast", "digital"}) {
        Scratch s;
        std::filesystem::create_symlink(EXOOPT_PATH, s.bin() + "/exoopt");
        std::filesystem::create_symlink(LOOMPACK_PATH, s.bin() + "/loompack");
        const Bytes code = sample::z80_code(16384, 8), prog = {0x18, 0xFE};
        s.write("slow.bin", code);
        s.write("prog.bin", prog);
        s.write("template.txt", std::string("3\nprog.bin 30000 0 0\nslow.bin 49152 1 1\n"
                                            "prog.bin 30000 0 0 30000\n"));
        Outcome r =
            run_tapeloom(s, {"-i", "template.txt", "-o", "out.tzx", "-n", "GAME", "-p", profile});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<TapeBlock> blocks = read_tape(s.read("out.tzx"));
        ASSERT_EQ(blocks.size(), 5u);
        const Bytes stream = blocks[3].contents();
        uint32_t pause = 0;
        for (loompack::machine model :
             {loompack::machine::spectrum48, loompack::machine::spectrum128}) {
            loompack::unpack_place place = middle_entry_in_bank1(model, fl::load_table);
            place.stack_low = fl::stack_low;
            place.stack_high = fl::stack_high;
            testsupport::rig_run u =
                counted_unpack(testsupport::decompressor_of(loompack::stream_format::quick), place,
                               stream, code.size());
            ASSERT_TRUE(u.returned);
            ASSERT_EQ(u.out, code);
            const uint64_t busy = fast_timing::between_blocks + fast_timing::packed_steps +
                                  u.tstates + loompack::max_contention_delay * u.waitable;
            pause = std::max(pause, fast_timing::pause_for(busy, blocks[3].pilot, clock_of(model)));
        }
        EXPECT_EQ(blocks[3].pause, pause) << profile;
        EXPECT_GT(blocks[3].pause, blocks[2].pause) << profile;
        std::printf("%-7s the 16 KiB packed block's pause: %u ms\n", profile, blocks[3].pause);
    }
}

} // namespace
