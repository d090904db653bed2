// Tapes that tapeloom builds from templates load on the emulated Spectrum: every byte of every
// file where the template says, in its RAM bank, and the last jump reached.
#include "support.h"

#include <gtest/gtest.h>

using namespace loomtest;

namespace {

struct layout {
    const char *name;
    int machine;
    std::vector<tape_file> files;
};

// Real pieces of the files Debian packages install: Z80 code (the free ROM) and text (a licence),
// `n` bytes from `skip` on, wrapping round.
std::vector<uint8_t> piece(const char *path, size_t skip, size_t n) {
    std::vector<uint8_t> all = read_file(path);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(all.at((skip + i) % all.size()));
    return out;
}

const char *const rom_code = "/usr/share/spectrum-roms/opense.rom";
const char *const licence = "/usr/share/common-licenses/GPL-3";

std::vector<layout> layouts() {
    return {
        {"plain_48k",
         48,
         {{"a.bin", noise(1000, 1), 24576},
          {"b.bin", noise(3000, 2), 40000},
          {"c.bin", noise(500, 3), 60000},
          {"prog.bin", parking_program(), 30000, 0, false, 30000}}},
        {"compressed_and_banked_128k",
         128,
         {{"screen.scr", packable(6912, 4), 16384, 0, true},
          {"bank3.bin", noise(2000, 5), 49152, 3},
          {"bank6.pak", packable(5000, 6), 49152, 6, true},
          {"low.pak", packable(3000, 7), 28672, 0, true},
          {"prog.bin", parking_program(), 32000, 1, false, 32000}}},
        // The checksum byte of the first block passes through the image's first byte.
        {"block_right_below_the_image",
         48,
         {{"edge.bin", noise(400, 8), 33622 - 400},
          {"prog.bin", parking_program(), 30000, 0, false, 30000}}},
        // The bottom entry's packed data lands in the table behind its own jump instruction.
        {"compressed_bottom_entry_128k",
         128,
         {{"bank1.bin", noise(700, 9), 49152, 1},
          {"prog.pak", parking_program(), 30000, 0, true, 30000}}},
        // Real 16 KiB pieces, all packed and slow to unpack, into contended banks of the 128K and
        // into 49152 on the 48K: tapeloom lengthens the pauses behind them, so that with the
        // ULA's contention counted every block still finds its pilot on a tape 25% fast.
        {"real_16k_blocks_128k",
         128,
         {{"code1.bin", piece(rom_code, 0, 16384), 49152, 1, true},
          {"text3.bin", piece(licence, 0, 16384), 49152, 3, true},
          {"code4.bin", piece(rom_code, 8192, 16384), 49152, 4, true},
          {"prog.bin", parking_program(), 30000, 0, false, 30000}}},
        {"real_16k_block_48k",
         48,
         {{"text.bin", piece(licence, 0, 16384), 49152, 0, true},
          {"code.bin", piece(rom_code, 0, 4096), 45056, 0, true},
          {"prog.bin", parking_program(), 30000, 0, false, 30000}}},
    };
}

void PrintTo(const layout &l, std::ostream *os) {
    *os << l.name;
}

class Loads : public testing::TestWithParam<layout> {};

TEST_P(Loads, EveryFileArrivesWhereTheTemplateSays) {
    phase_zero_only one_phase;
    const layout &l = GetParam();
    scratch s;
    std::string tzx = build_tape(s, l.files);
    ASSERT_FALSE(tzx.empty());

    EXPECT_EQ(check(tzx, l.machine), 0);
    EXPECT_TRUE(loomcheck::last_jump_reached);
    EXPECT_TRUE(loomcheck::breaches.empty());
    ASSERT_EQ(loomcheck::records.size(), l.files.size());
    for (size_t i = 0; i < l.files.size(); ++i) {
        const tape_file &f = l.files[i];
        SCOPED_TRACE(f.name);
        const loomcheck::block_record &r = loomcheck::records[i];
        EXPECT_TRUE(r.loaded());
        EXPECT_EQ(r.load_address, f.address);
        if (l.machine == 128) {
            EXPECT_EQ(r.bank, f.bank);
        }
        if (f.compressed) {
            EXPECT_EQ(r.unpacked, f.bytes.size());
        }
        // Every block but the last leaves the reader time for the next pilot, also on a tape
        // running 25% fast.
        if (i + 1 < l.files.size()) {
            ASSERT_TRUE(r.fast_margin);
            EXPECT_GT(*r.fast_margin, 0);
        }
        // Later blocks may page other banks in: look at the bank itself.
        EXPECT_EQ(ram(l.machine == 128 ? f.bank : 0, f.address, f.bytes.size()), f.bytes);
    }
    EXPECT_EQ(loomcheck::machine->reg(regPC), l.files.back().jump);
    // The image's first byte got its old value back after the checksum byte of a block ending
    // below it.
    std::vector<uint8_t> bytes = read_file(tzx);
    EXPECT_EQ(loomcheck::machine->peek(33622), bytes[block_offset(bytes, 3) + 6]);

    // The tape lists cleanly with libspectrum's lister: every block, every checksum passes.
    std::string out;
    ASSERT_EQ(run({TZXLIST, tzx}, out), 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("--= Block #" + std::to_string(3 + l.files.size()) + " =--"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("--= Block #" + std::to_string(4 + l.files.size()) + " =--"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Templates, Loads, testing::ValuesIn(layouts()),
                         [](const auto &info) { return std::string(info.param.name); });

// The most entries the loader code block holds: 76, the table reaching up to 34641. Small blocks
// go round the six banks of the 128K that are not also seen at 16384 and 32768.
TEST(Loads, SeventySixEntries) {
    phase_zero_only one_phase;
    const int banks[] = {0, 1, 3, 4, 6, 7};
    std::vector<tape_file> files;
    for (int i = 0; i < 75; ++i)
        files.push_back({"f" + std::to_string(i), noise(8, 100 + i),
                         static_cast<uint16_t>(49152 + 16 * i), banks[i % 6]});
    files.push_back({"prog.bin", parking_program(), 30000, 0, false, 30000});
    scratch s;
    std::string tzx = build_tape(s, files);
    ASSERT_FALSE(tzx.empty());

    EXPECT_EQ(check(tzx, 128), 0);
    EXPECT_TRUE(loomcheck::last_jump_reached);
    ASSERT_EQ(loomcheck::table.size(), 76u);
    EXPECT_EQ(loomcheck::table.front().first_byte, 34034 + 8 * 75);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ram(files[i].bank, files[i].address, files[i].bytes.size()), files[i].bytes)
            << files[i].name;
}

// BANKM as the free ROMs leave it, 0x00 or 0xFF: the 128K check runs the tape with both too and
// says where their outcome differs. The loader never writes the lock bit, so its paging is the
// same with each. A loader that keeps BANKM's bit 5 (as tapeloom's did before it, its AND 0xD8
// made AND 0xF8 on the tape) is no image the check knows: it refuses it, in every run and with
// --bankm 0xFF too.
TEST(Loads, WithBankmAsTheFreeRomsLeaveIt) {
    phase_zero_only one_phase;
    const auto bank3 = noise(300, 61), bank6 = packable(2000, 62);
    const std::vector<tape_file> files = {{"bank3.bin", bank3, 49152, 3},
                                          {"bank6.pak", bank6, 49152, 6, true},
                                          {"prog.bin", parking_program(), 31000, 0, false, 31000}};
    for (bool locking : {false, true}) {
        SCOPED_TRACE(locking ? "a loader that keeps the lock bit" : "the loader");
        scratch s;
        std::string tzx = build_tape(s, files);
        ASSERT_FALSE(tzx.empty());
        if (locking) {
            std::vector<uint8_t> bytes = read_file(tzx);
            const size_t image = block_offset(bytes, 3) + 6; // past the head and the flag byte
            const size_t mask = image + loader_layout::next_entry + 7 - loader_layout::origin;
            ASSERT_EQ(bytes[mask - 1], 0xE6); // AND n
            ASSERT_EQ(bytes[mask], 0xD8);
            bytes[mask] = 0xF8;
            const size_t length = bytes[image - 3] | bytes[image - 2] << 8; // flag, data, checksum
            bytes[image - 2 + length] ^= 0xD8 ^ 0xF8;
            write_file(tzx, bytes);
        }
        loomcheck::settings = {};
        loomcheck::settings.machine = 128;
        loomcheck::settings.tape_file = tzx;
        testing::internal::CaptureStdout();
        const int status = loomcheck::run_check();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("BANKM set to 16, the value last written to port 0x7FFD\n"),
                  std::string::npos)
            << out;
        if (!locking) {
            // The run reported in full, BANKM as a Sinclair ROM keeps it.
            for (const auto &r : loomcheck::records)
                EXPECT_TRUE(r.loaded()) << out;
            EXPECT_EQ(ram(3, 49152, bank3.size()), bank3);
            EXPECT_EQ(ram(6, 49152, bank6.size()), bank6);
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("\nThe same with BANKM at 00 and at FF, as the free ROMs may leave "
                               "it\nLoaded\n"),
                      std::string::npos)
                << out;
            continue;
        }
        EXPECT_EQ(status, 1) << out;
        EXPECT_FALSE(loomcheck::loader_started) << out;
        EXPECT_NE(out.find("memory holds none of the loader images loomcheck knows"),
                  std::string::npos)
            << out;

        loomcheck::settings = {};
        loomcheck::settings.machine = 128;
        loomcheck::settings.bankm = 0xFF;
        loomcheck::settings.tape_file = tzx;
        testing::internal::CaptureStdout();
        EXPECT_EQ(loomcheck::run_check(), 1);
        const std::string alone = testing::internal::GetCapturedStdout();
        EXPECT_NE(alone.find("BANKM set to FF\n"), std::string::npos) << alone;
        EXPECT_FALSE(loomcheck::loader_started) << alone;
    }
}

} // namespace
