// The loader code block and its load table, built by whole runs with the
// stand-in packer pair (which adds 4 bytes to every file it packs).
#include "loader_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Each test builds a tape from real template text in a temporary directory, then decodes the bytes
// written or reads the error output, so the loader code, its table and the turbo blocks are
// checked together. In every tape the loader image is 412 bytes at 33622 and the table follows at
// 34034 with 8 bytes per entry, last template entry first. The image holds the table's end
// address, so it changes with the entry count. Tests that pack install the packer pair first and
// pass this environment; the others use plain entries only.
const Env fakepack = {{"PACKER", "fakepack"}};

TEST(LoadTable, TwoEntryExample) {
    Scratch s;
    s.packer_pair();
    Bytes screen = random_bytes(2496, 10), program = random_bytes(8000, 11);
    s.write("screen.bin", screen);
    s.write("prog.bin", program);
    // The first entry gives no jump address, which puts 33796 (0x8404) in its table entry: the
    // loader goes on with the next block.
    Outcome r = build_tape(s, "2\nscreen.bin 16384 0 1\nprog.bin 24576 0 0 24576\n", fakepack);
    ASSERT_EQ(r.status, 0) << r.out;

    Bytes tzx = s.read("out.tzx");
    auto blocks = read_tape(tzx);
    // Four blocks come before the turbo blocks, the code header at index 2 and the code at index
    // 3, so template entry i is block 4 + i.
    ASSERT_EQ(blocks.size(), 6u);
    // Code header: data length 428; data block: length 430.
    EXPECT_EQ(Bytes(blocks[2].data.begin() + 12, blocks[2].data.end() - 1),
              (Bytes{0xAC, 0x01, 0x56, 0x83, 0x00, 0x80}));
    // A 0x10 block with a pause of 1000 ms; its length 430 is the 428 code bytes plus flag and
    // checksum.
    EXPECT_EQ(Bytes(tzx.begin() + 107, tzx.begin() + 112), (Bytes{0x10, 0xE8, 0x03, 0xAE, 0x01}));
    Bytes code = blocks[3].contents();
    ASSERT_EQ(code.size(), 428u);
    Bytes image = Bytes(turbo, turbo + 412);
    // Only this address differs from the built-in image: 34034 + 2 * 8 = 34050 = 0x8502, low byte
    // first.
    image[172] = 0x02; // table end 34050
    image[173] = 0x85;
    EXPECT_EQ(Bytes(code.begin(), code.begin() + 412), image);
    // An entry is C3 and the jump address low byte first, then load address and length, both high
    // byte first, then the bank with bit 7 set for packed data. The length is the one on tape:
    // 2496 + 4 = 2500 = 0x09C4 for screen.bin.
    EXPECT_EQ(load_table_of(blocks[3]), (Bytes{0xC3, 0x00, 0x60, 0x60, 0x00, 0x1F, 0x40, 0x00, //
                                               0xC3, 0x04, 0x84, 0x40, 0x00, 0x09, 0xC4, 0x80}));
    // The turbo blocks in template order, the packed one from the second run.
    EXPECT_EQ(blocks[4].contents(), concat({text_bytes("EOPK"), screen}));
    EXPECT_EQ(blocks[5].contents(), program);
    // The table's lines come last entry first.
    size_t table = r.out.find("PROGRAM:");
    // The search starts at PROGRAM: because the layout check has already packed screen.bin and
    // printed its line further up.
    EXPECT_LT(r.out.find("prog.bin is not a compressed block. Length: 8000 bytes", table),
              r.out.find("screen.bin is a compressed block. Length: 2500 bytes", table));
}

TEST(LoadTable, EntryEncoding) {
    struct Case {
        const char *what;
        std::string line; // one entry of the file f.bin (16 bytes, packs to 20)
        Bytes entry;
    } cases[] = {
        {"bank 7 compressed",
         "f.bin 32768 7 1 32768",
         {0xC3, 0x00, 0x80, 0x80, 0x00, 0x00, 0x14, 0x87}},
        {"any non-zero compressed sets bit 7",
         "f.bin 49152 1 5 24576",
         {0xC3, 0x00, 0x60, 0xC0, 0x00, 0x00, 0x14, 0x81}},
        {"plain, bank 0",
         "f.bin 24576 0 0 24576",
         {0xC3, 0x00, 0x60, 0x60, 0x00, 0x00, 0x10, 0x00}},
        {"the highest address and jump",
         "f.bin 65520 3 0 65535",
         {0xC3, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x10, 0x03}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so a pack_args.log from a packed case cannot show up in a
        // plain one.
        Scratch s;
        s.packer_pair();
        s.write("f.bin", random_bytes(16, 12));
        Outcome r = build_tape(s, "1\n" + c.line + "\n", fakepack);
        ASSERT_EQ(r.status, 0) << r.out;
        auto blocks = read_tape(s.read("out.tzx"));
        ASSERT_EQ(blocks.size(), 5u);
        EXPECT_EQ(Bytes(blocks[2].data.begin() + 12, blocks[2].data.begin() + 14),
                  (Bytes{0xA4, 0x01})); // 420
        Bytes code = blocks[3].contents();
        ASSERT_EQ(code.size(), 420u);
        EXPECT_EQ(code[172], 0xFA); // 34042
        EXPECT_EQ(code[173], 0x84);
        EXPECT_EQ(load_table_of(blocks[3]), c.entry);
        // The log is written only when the packer runs, so a plain entry must leave none.
        EXPECT_EQ(s.exists("pack_args.log"), c.entry[7] >= 0x80);
    }
}

TEST(LoadTable, SeventySixEntriesInReverseOrder) {
    Scratch s;
    s.write("f.bin", random_bytes(3, 13));
    std::string text = "76\n";
    // Address and bank vary with i so that a misplaced entry shows up, though all 76 share one
    // file. Only the last entry names a jump; a 0 in the others must come out as 33796.
    for (int i = 0; i < 76; i++)
        text += "f.bin " + std::to_string(40000 + i) + " " + std::to_string(i % 8) + " 0 " +
                std::to_string(i == 75 ? 32768 : 0) + "\n";
    Outcome r = build_tape(s, text);
    ASSERT_EQ(r.status, 0) << r.out;
    auto blocks = read_tape(s.read("out.tzx"));
    ASSERT_EQ(blocks.size(), 4u + 76u);
    Bytes code = blocks[3].contents();
    ASSERT_EQ(code.size(), 1020u);
    EXPECT_EQ(code[172], 0x52); // 34642
    EXPECT_EQ(code[173], 0x87);
    Bytes table = load_table_of(blocks[3]);
    for (int k = 0; k < 76; k++) {
        int i = 75 - k; // template index of table entry k
        int address = 40000 + i;
        int jump = i == 75 ? 32768 : 33796;
        // For k = 0, i is 75: jump 0x8000, address 40075 = 0x9C8B and bank 75 % 8 = 3 give C3 00
        // 80 9C 8B 00 03 03.
        Bytes expected = {0xC3,
                          static_cast<uint8_t>(jump & 0xFF),
                          static_cast<uint8_t>(jump >> 8),
                          static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address & 0xFF),
                          0x00,
                          0x03,
                          static_cast<uint8_t>(i % 8)};
        EXPECT_EQ(Bytes(table.begin() + 8 * k, table.begin() + 8 * k + 8), expected) << k;
    }
}

TEST(LoadTable, RefusedBeforeTheOutputExists) {
    Scratch s;
    s.write("f.bin", random_bytes(3, 14));
    // One byte over the limit of 65533.
    s.write("big.bin", Bytes(65534, 0));
    struct Case {
        std::string text, message;
    } cases[] = {
        {[] {
             std::string t = "77\n";
             for (int i = 0; i < 77; i++)
                 t += "f.bin 40000 0 0 1\n";
             return t;
         }(),
         "The template uses 77 blocks, the loader's table holds at most 76\n"},
        {"1\nf.bin 0 8 0 1\n", "Block 1 (f.bin): RAM bank 8 is out of range, it must be 0 to 7\n"},
        {"1\nbig.bin 0 0 0 1\n",
         "Block 1 (big.bin): the file is 65534 bytes long, a block holds at most 65533\n"},
    };
    for (const Case &c : cases) {
        Outcome r = build_tape(s, c.text);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tail_like(r.out, c.message), c.message);
        // All cases share one directory, so a tape left by any of them would also fail those after
        // it.
        EXPECT_FALSE(s.exists("out.tzx"));
    }
}

TEST(LoadTable, PackedLengthLimit) {
    Scratch s;
    s.packer_pair();
    s.write("max.bin", random_bytes(65529, 15));  // packs to 65533
    s.write("over.bin", random_bytes(65530, 16)); // packs to 65534
    // 65533 bytes from the table on cover the ROM and the loader: the layout check refuses them
    // before a tape exists.
    Outcome r = build_tape(s, "1\nmax.bin 0 0 1 32768\n", fakepack);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Block 1 (max.bin) writes packed data into the ROM at 0..16383 "
                         "(16384 bytes)\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(s.exists("out.tzx"));

    // One byte more and the length check answers instead. The expected text also fixes the order:
    // both work files are removed before the error is printed.
    r = build_tape(s, "1\nover.bin 0 0 1 32768\n", fakepack);
    EXPECT_EQ(r.status, 1);
    const std::string message = "over.bin is a compressed block. Length: 65534 bytes\n"
                                "Going to execute: rm -f loomwork.tmp\n"
                                "Going to execute: rm -f tapeloom.tmp\n"
                                "over.bin: the packed data is 65534 bytes, a block holds at most "
                                "65533\n";
    EXPECT_EQ(tail_like(r.out, message), message);
}

} // namespace
