// Tape profiles through the tapeloom program with the kit's own packer pair: the standard
// profile's tape as it always was, and the fast profiles' tapes read back block by block.
#include "basic_line.h"
#include "fast_image.h"
#include "quick_stream.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A small tape's files: a plain block, a packed one and the program the last entry starts.
struct small_tape {
    Scratch s;
    Bytes plain = random_bytes(700, 61), program = random_bytes(120, 62), text;
    small_tape() {
        std::filesystem::create_symlink(EXOOPT_PATH, s.bin() + "/exoopt");
        std::filesystem::create_symlink(LOOMPACK_PATH, s.bin() + "/loompack");
        std::string t;
        while (t.size() < 3000)
            t += "LEVEL " + std::to_string(t.size() % 13) + ": the door is locked. ";
        text.assign(t.begin(), t.end());
        s.write("plain.bin", plain);
        s.write("text.txt", text);
        s.write("prog.bin", program);
        s.write("template.txt", std::string("3\n"
                                            "plain.bin 24576 0 0\n"
                                            "text.txt 49152 3 1\n"
                                            "prog.bin 40000 0 0 40000\n"));
    }
    Outcome run(const std::vector<std::string> &extra, const Env &env = {{"PACKER", "loompack"}}) {
        std::vector<std::string> args = {"-i", "template.txt", "-o", "out.tzx", "-n", "SMALL"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tapeloom(s, args, env);
    }
};

uint64_t fnv1a(const Bytes &d) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : d)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// The standard tape must never move by a byte: its size and FNV-1a hash, as the tape builder
// wrote them before it knew of profiles, with no -p and with -p standard.
TEST(Profile, StandardTapeStaysAsItWas) {
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-p", "standard"}}) {
        small_tape t;
        Outcome r = t.run(extra);
        ASSERT_EQ(r.status, 0) << r.out;
        const Bytes tzx = t.s.read("out.tzx");
        EXPECT_EQ(tzx.size(), 1502u) << extra.size();
        EXPECT_EQ(fnv1a(tzx), 0x46a06a97bcc0c182ull) << std::hex << fnv1a(tzx);
    }
}

struct profile_case {
    const char *name;
    unsigned pilot, sync1, sync2, zero, one;
};

class FastProfiles : public testing::TestWithParam<profile_case> {};

// One program header and one program block at ROM speed, as 0x11 blocks with the ROM's pulses
// and the pilot the ROM's SAVE gives a data block; the program block holds the BASIC line, the
// image with its table end set and the table. Then a 0x11 block per entry with the profile's
// pulses, the long pilot first and short ones after, the packed entry in the quick format.
// tzxlist reads the same tape with every checksum good.
TEST_P(FastProfiles, BlocksAsTheLoaderReadsThem) {
    const profile_case &c = GetParam();
    small_tape t;
    Outcome r = t.run({"-p", c.name}, {}); // PACKER unset: the fast profiles take loompack
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Going to execute: loompack raw -c --format quick -o loomwork.tmp "
                         "text.txt\nGoing to execute: exoopt --format quick loomwork.tmp "
                         "tapeloom.tmp\n"),
              std::string::npos)
        << r.out;
    const Bytes tzx = t.s.read("out.tzx");
    const std::vector<TapeBlock> blocks = read_tape(tzx);
    ASSERT_EQ(blocks.size(), 5u);
    for (const TapeBlock &b : blocks) {
        EXPECT_EQ(b.type, 0x11);
        EXPECT_TRUE(b.checksum_ok());
        EXPECT_EQ(b.bits_in_last_byte, 8u);
    }
    for (int k = 0; k < 2; k++) {
        const TapeBlock &b = blocks[k];
        EXPECT_EQ(b.data[0], k == 0 ? 0x00 : 0xFF);
        EXPECT_EQ(
            std::vector<unsigned>({b.pilot, b.sync1, b.sync2, b.bit0, b.bit1, b.pilot_pulses}),
            std::vector<unsigned>({2168, 667, 735, 855, 1710, 3223}))
            << k;
        EXPECT_GE(b.pause, 200u);
        EXPECT_LE(b.pause, 300u);
    }
    const Bytes header = blocks[0].contents(), program = blocks[1].contents();
    ASSERT_EQ(header.size(), 17u);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(std::string(header.begin() + 1, header.begin() + 11), "SMALL     ");
    EXPECT_EQ(header[11] | header[12] << 8, static_cast<int>(program.size()));
    EXPECT_EQ(header[13] | header[14] << 8, basic_line[0] << 8 | basic_line[1]); // autostart
    EXPECT_EQ(header[15] | header[16] << 8, basic_line_layout::program_length);
    const size_t line = basic_line_layout::unit_size, table_at = line + fast_layout::unit_size;
    ASSERT_EQ(program.size(), table_at + 3 * 8);
    EXPECT_EQ(Bytes(program.begin(), program.begin() + line), Bytes(basic_line, basic_line + line));
    Bytes image(program.begin() + line, program.begin() + table_at);
    const size_t operand = fast_layout::table_end_operand - fast_layout::origin;
    EXPECT_EQ(image[operand] | image[operand + 1] << 8, fast_layout::load_table + 3 * 8);
    image[operand] = fast_image[operand];
    image[operand + 1] = fast_image[operand + 1];
    EXPECT_EQ(image, Bytes(fast_image, fast_image + fast_layout::unit_size));
    // The table, last entry first: prog.bin's jump, then text.txt and plain.bin going on.
    const Bytes table(program.begin() + table_at, program.end());
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 3), Bytes({0xC3, 0x40, 0x9C}));
    for (int k = 1; k < 3; k++)
        EXPECT_EQ(table[8 * k + 1] | table[8 * k + 2] << 8, fast_layout::next_entry) << k;

    for (int k = 2; k < 5; k++) {
        const TapeBlock &b = blocks[k];
        EXPECT_EQ(b.data[0], fast_layout::block_flag);
        EXPECT_EQ(std::vector<unsigned>({b.pilot, b.sync1, b.sync2, b.bit0, b.bit1}),
                  std::vector<unsigned>({c.pilot, c.sync1, c.sync2, c.zero, c.one}))
            << k;
        EXPECT_EQ(b.pilot_pulses,
                  k == 2 ? fast_layout::first_pilot_pulses : fast_layout::short_pilot_pulses);
    }
    EXPECT_EQ(blocks[2].contents(), t.plain);
    EXPECT_EQ(blocks[4].contents(), t.program);
    loompack::quick_result unpacked;
    ASSERT_EQ(loompack::decode_quick(blocks[3].contents(), unpacked), 0) << unpacked.error;
    EXPECT_EQ(unpacked.out, t.text);
    // Behind a plain block the silence lasts two pilot pulses, in whole ms (the reader's look
    // for more signal is one); the packed block's pause is longer and is reported.
    const unsigned plain = (2 * c.pilot + 3499) / 3500;
    EXPECT_EQ(blocks[2].pause, plain);
    EXPECT_EQ(blocks[4].pause, plain);
    EXPECT_GT(blocks[3].pause, plain);
    EXPECT_NE(r.out.find("text.txt unpacks in up to 0."), std::string::npos) << r.out;

    testsupport::Outcome l = testsupport::run_program("tzxlist", {t.s.path("out.tzx")}, t.s.work());
    const std::string listing = l.out + l.err;
    EXPECT_EQ(l.status, 0) << listing;
    EXPECT_NE(listing.find("3223 pilot pulses of 2168 tstates"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("FAIL"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("0x10"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("0x19"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, FastProfiles,
    testing::Values(profile_case{"fast", fast_layout::fast_pilot, fast_layout::fast_sync1,
                                 fast_layout::fast_sync2, fast_layout::fast_zero,
                                 fast_layout::fast_one},
                    profile_case{"digital", fast_layout::digital_pilot, fast_layout::digital_sync1,
                                 fast_layout::digital_sync2, fast_layout::digital_zero,
                                 fast_layout::digital_one}),
    [](const testing::TestParamInfo<profile_case> &info) { return std::string(info.param.name); });

// -p anywhere among the options, in either case; a profile that does not exist, or -p given
// twice, is refused before anything is written, with the usage text.
TEST(Profile, CommandLine) {
    small_tape t;
    Outcome r = t.run({});
    ASSERT_EQ(r.status, 0);
    const Bytes standard = t.s.read("out.tzx");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-p", "fast", "-i", "template.txt", "-o", "f.tzx", "-n",
                                   "SMALL"},
          std::vector<std::string>{"-i", "template.txt", "-P", "fast", "-o", "g.tzx", "-n",
                                   "SMALL"}}) {
        Outcome f = run_tapeloom(t.s, args);
        ASSERT_EQ(f.status, 0) << f.out;
    }
    EXPECT_EQ(t.s.read("f.tzx"), t.s.read("g.tzx"));
    EXPECT_NE(t.s.read("f.tzx"), standard);
    struct refused {
        std::vector<std::string> extra;
        std::string first_line;
    } cases[] = {
        {{"-p", "turbo"}, "Unknown profile turbo: the profiles are standard, fast and digital\n"},
        {{"-p", "Fast"}, "Unknown profile Fast: the profiles are standard, fast and digital\n"},
        {{"-p"}, "Option -p has no value: <profile> follows it\n"},
    };
    for (const refused &c : cases) {
        std::filesystem::remove(t.s.path("out.tzx"));
        Outcome b = t.run(c.extra, {});
        EXPECT_EQ(b.status, 1) << b.out;
        EXPECT_EQ(b.out.substr(0, c.first_line.size()), c.first_line) << b.out;
        EXPECT_NE(b.out.find("-p tape profile"), std::string::npos);
        EXPECT_FALSE(t.s.exists("out.tzx"));
    }
    Outcome twice =
        run_tapeloom(t.s, {"-p", "fast", "-i", "template.txt", "-o", "h.tzx", "-p", "digital"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.out.substr(0, 50), "Option -p is given twice\nMissing: -n <BASIC name>\n")
        << twice.out;
    Outcome twice_i = run_tapeloom(
        t.s, {"-i", "template.txt", "-o", "h.tzx", "-n", "SMALL", "-i", "template.txt"});
    EXPECT_EQ(twice_i.status, 1);
    EXPECT_EQ(twice_i.out.substr(0, 25), "Option -i is given twice\n") << twice_i.out;
    EXPECT_FALSE(t.s.exists("h.tzx"));
}

// The fast image takes no memory the standard one leaves free, so the layout check holds every
// profile's tape to the same rules: a template it refuses with one profile it refuses with every
// one, for the same bytes of the unpacked data, and one it takes it takes with every one.
TEST(Profile, LayoutCheckAgreesAcrossProfiles) {
    struct layout_case {
        const char *what, *entries;
        bool refused;
    } cases[] = {
        {"the small tape", "plain.bin 24576 0 0\ntext.txt 49152 3 1\n", false},
        {"plain data over the image", "plain.bin 33200 0 0\ntext.txt 49152 3 1\n", true},
        {"unpacked data over the image", "plain.bin 24576 0 0\ntext.txt 31000 0 1\n", true},
        {"unpacked data over its own table", "plain.bin 24576 0 0\ntext.txt 33900 0 1\n", true},
    };
    for (const layout_case &c : cases) {
        std::vector<std::string> lines;
        for (const char *profile : {"standard", "fast", "digital"}) {
            small_tape t;
            t.s.write("template.txt",
                      std::string("3\n") + c.entries + "prog.bin 40000 0 0 40000\n");
            Outcome r = t.run({"-p", profile});
            EXPECT_EQ(r.status, c.refused ? 1 : 0) << c.what << " " << profile << "\n" << r.out;
            EXPECT_EQ(t.s.exists("out.tzx"), !c.refused) << c.what << " " << profile;
            // The lines about the unpacked data and plain data, but for where the stream lies,
            // which depends on the packed format.
            std::string said;
            for (size_t at = r.out.find("Block "); at != std::string::npos;
                 at = r.out.find("Block ", at + 1)) {
                const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
                if ((line.find("packed data") == std::string::npos ||
                     line.find("unpacked data") != std::string::npos) &&
                    line.find("its packed data") == std::string::npos)
                    said += line + "\n";
            }
            lines.push_back(said);
        }
        EXPECT_EQ(lines[1], lines[0]) << c.what;
        EXPECT_EQ(lines[2], lines[0]) << c.what;
        EXPECT_EQ(lines[0].empty(), !c.refused) << c.what << ": " << lines[0];
    }
}

// A template that names the standard image's way on (33796) by hand runs the middle of the fast
// image: the fast profiles say so, the standard one does not.
TEST(Profile, WarnsOfAJumpIntoTheLoader) {
    for (const char *profile : {"standard", "fast"}) {
        small_tape t;
        t.s.write("template.txt", std::string("2\nplain.bin 24576 0 0 33796\n"
                                              "prog.bin 40000 0 0 40000\n"));
        Outcome r = t.run({"-p", profile});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string warning =
            "Warning: block 1 (plain.bin) jumps to 33796, inside the fast profile's loader; a "
            "jump of 0 goes on with the next block (" +
            std::to_string(fast_layout::next_entry) + ")\n";
        EXPECT_EQ(r.out.find(warning) != std::string::npos, std::string(profile) == "fast")
            << r.out;
        EXPECT_EQ(r.out.find("Warning: block"), r.out.find(warning)) << r.out;
    }
}

} // namespace
