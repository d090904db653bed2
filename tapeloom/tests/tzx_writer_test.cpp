// The TZX header and the two block writers, called directly.
#include "loomwork.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Tests write through the global outfile, which SetUp opens on a new file. s must stay declared
// before path, which is built from it.
class BlockWriter : public testing::Test {
  protected:
    Scratch s;
    std::string path = s.path("t.tzx");
    void SetUp() override { outfile = fopen(path.c_str(), "wb"); }
    // Closing flushes what stdio still buffers, so the file can be read back. Clearing outfile
    // makes a second call harmless.
    Bytes written() {
        if (outfile)
            fclose(outfile);
        outfile = nullptr;
        return file_bytes(path);
    }
};

TEST(TzxHeader, FirstTenBytes) {
    Scratch s;
    std::string path = s.path("h.tzx");
    tzx_filename = path.c_str();
    ASSERT_EQ(write_tzx_header(), 0);
    ASSERT_EQ(close_output(), 0);
    EXPECT_EQ(file_bytes(path),
              (Bytes{0x5A, 0x58, 0x54, 0x61, 0x70, 0x65, 0x21, 0x1A, 0x01, 0x14}));
}

// The checksum covers the flag: FF ^ 01 ^ 02 = FC. A header block has flag 00, other data FF.
TEST_F(BlockWriter, RomBlockCarriesFlagDataAndChecksum) {
    struct Case {
        int header;
        Bytes data;
        uint8_t flag, checksum;
    } cases[] = {
        {0, {0x01, 0x02}, 0xFF, 0xFC},
        {1, Bytes(17, 0x00), 0x00, 0x00},
        {0, {0xFF, 0x0F, 0x30}, 0xFF, 0x3F},
    };
    Bytes expected;
    for (const Case &c : cases) {
        rom_block b;
        b.id = 0x10;
        put_word(b.pause, 1000);
        put_word(b.length, static_cast<uint32_t>(c.data.size() + 2));
        b.data = c.data.data();
        ASSERT_EQ(write_TZXROMblock(&b, c.header), 0);
        // The blocks follow one another in the same open file, so the expected bytes accumulate.
        expected =
            concat({expected,
                    {0x10, 0xE8, 0x03, static_cast<uint8_t>(c.data.size() + 2), 0x00, c.flag},
                    c.data,
                    {c.checksum}});
    }
    Bytes got = written();
    EXPECT_EQ(got, expected);
    // Each block takes 5 head bytes plus its length: 5 + 4, 5 + 19 and 5 + 5.
    EXPECT_EQ(got.size(), 9u + 24u + 10u); // length 19 gives 24 bytes in the file
}

// The third length byte would add 65536, yet 33 and 44 must stay unwritten and the checksum is FF
// ^ 11 ^ 22 = CC.
TEST_F(BlockWriter, TurboBlockWritesOnlyWhatTheLowLengthBytesSay) {
    Bytes data = {0x11, 0x22, 0x33, 0x44};
    turbo_block b{};
    b.id = 0x11;
    put_word(b.pilot_pulse, 2168);
    b.used_bits = 8;
    b.length[0] = 4; // two data bytes ...
    b.length[1] = 0;
    b.length[2] = 1; // ... whatever the third byte says
    b.data = data.data();
    ASSERT_EQ(write_TZXturboblock(&b, 0), 0);
    Bytes got = written();
    ASSERT_EQ(got.size(), 19u + 1 + 2 + 1);
    // 2168 is 0x0878, stored low byte first.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{0x11, 0x78, 0x08}));
    EXPECT_EQ(Bytes(got.begin() + 16, got.end()),
              (Bytes{0x04, 0x00, 0x01, 0xFF, 0x11, 0x22, 0xCC}));
}

TEST_F(BlockWriter, BlockWithoutDataFailsAfterHeadAndFlag) {
    Bytes data = {0xAA};
    // Length 2 leaves no data after flag and checksum; 1 and 0 are too small even for those.
    for (uint32_t length : {2u, 1u, 0u}) {
        SCOPED_TRACE(length);
        // The failed write of the previous round left outfile null; reopening with "wb" also
        // empties the file.
        if (!outfile)
            outfile = fopen(path.c_str(), "wb");
        rom_block b;
        b.id = 0x10;
        put_word(b.pause, 1000);
        put_word(b.length, length);
        b.data = data.data();
        testing::internal::CaptureStdout();
        EXPECT_EQ(write_TZXROMblock(&b, 0), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing TZX block\n");
        // The writer itself closes the file on failure, so the partial block can be read at once.
        EXPECT_EQ(outfile, nullptr);
        EXPECT_EQ(file_bytes(path),
                  (Bytes{0x10, 0xE8, 0x03, static_cast<uint8_t>(length), 0x00, 0xFF}));
    }
}

} // namespace
