// Packing through tapeloom with the kit's own packer pair, loompack and exoopt.
#include "stream.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(RealPacker, PackedBlockUnpacksToTheFile) {
    Scratch s;
    std::filesystem::create_symlink(EXOOPT_PATH, s.bin() + "/exoopt");
    std::string text;
    while (text.size() < 6000)
        text += "The quick brown fox " + std::to_string(text.size() % 97) + " jumps. ";
    Bytes screen(text.begin(), text.end()), program = random_bytes(300, 30);
    s.write("screen.bin", screen);
    s.write("main.bin", program);
    Outcome r = build_tape(s, "2\nscreen.bin 16384 0 1\nmain.bin 32768 0 0 32768\n",
                           {{"PACKER", LOOMPACK_PATH}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Going to execute: " + std::string(LOOMPACK_PATH) +
                         " raw -c -o loomwork.tmp screen.bin\n"),
              std::string::npos);
    auto blocks = read_tape(s.read("out.tzx"));
    ASSERT_EQ(blocks.size(), 6u);
    Bytes packed = blocks[4].contents();
    EXPECT_LT(packed.size(), screen.size() / 2);
    // The load table's entry for screen.bin (its last entry) carries the packed length.
    Bytes table = load_table_of(blocks[3]);
    ASSERT_EQ(table.size(), 16u);
    EXPECT_EQ((table[13] << 8) | table[14], static_cast<int>(packed.size()));
    EXPECT_EQ(table[15], 0x80);
    loompack::decode_result d;
    ASSERT_EQ(loompack::decode_stream(packed, d), 0) << d.error;
    EXPECT_EQ(d.out, screen);
    EXPECT_EQ(blocks[5].contents(), program);
    // It unpacks quickly: its pause stays the standard one and nothing is said about it.
    EXPECT_EQ(blocks[4].pause, 1000u);
    EXPECT_EQ(r.out.find("unpacks in up to"), std::string::npos) << r.out;
    EXPECT_FALSE(s.exists("loomwork.tmp"));
    EXPECT_FALSE(s.exists("tapeloom.tmp"));
}

} // namespace
