// The layout rules on their own, without a run: where a 128K's paged bank puts a byte (against the
// rig's own paging), and the ends of every range a write may not touch.
#include "layout_rules.h"
#include "loader_plan.h"
#include "zxrig.h"

#include <gtest/gtest.h>

namespace {

using namespace layout_rules;

// Every RAM bank paged in on the 128K (and the 48K's fixed RAM): a byte poked at an address lands
// in the bank and at the offset ram_index names, and reads back where seen_below says the CPU
// sees it.
TEST(LayoutRules, BanksAsTheMachinePagesThem) {
    const uint16_t addresses[] = {0x4000, 0x7FFF, 0x8000, 0xBFFF, 0xC000, 0xD234, 0xFFFF};
    for (int bank = -1; bank < 8; ++bank) {
        zxrig::Machine m(bank < 0 ? zxrig::Model::Spectrum48 : zxrig::Model::Spectrum128);
        if (bank >= 0)
            m.port_write(0x7FFD, static_cast<uint8_t>(bank));
        uint8_t v = 0x11;
        for (uint16_t a : addresses) {
            m.poke(a, ++v);
            int i = ram_index(a, bank);
            ASSERT_GE(i, 0);
            EXPECT_EQ(m.ram_bank(i / 16384)[i % 16384], v) << bank << " " << a;
            uint16_t seen = seen_below(a, bank);
            EXPECT_EQ(m.peek(seen), v) << bank << " " << a;
        }
    }
    EXPECT_EQ(ram_index(0x3FFF, -1), -1);
    EXPECT_EQ(ram_index(0x0000, 3), -1);
}

TEST(LayoutRules, EveryRangeEndsWhereItSays) {
    const layout_rules::loader_layout l = {{0x8000, 0x8100},
                                           {0x8080, 0x8100},
                                           {0x8060, 0x8070},
                                           {0x8050, 0x8055},
                                           {0x7000, 0x709C},
                                           0x8100,
                                           0x8090};
    const in_use loading = {{0x8100, 0x8108}, {0x6000, 0x6010}, false, -1};
    in_use unpacking = loading;
    unpacking.unpacking = true;
    in_use paged_2 = loading;
    paged_2.bank = 2;
    struct data_case {
        uint16_t a;
        const in_use &u;
        unsigned data, checksum;
    };
    const data_case cases[] = {
        {0x3FFF, loading, into_rom, 0},
        {0x0000, loading, into_rom, 0},
        {0x4000, loading, 0, 0},
        {0x5FFF, loading, 0, 0},
        {0x6000, loading, over_stack, over_stack},
        {0x600F, loading, over_stack, over_stack},
        {0x6010, loading, 0, 0},
        {0x7000, loading, 0, 0},
        {0x7000, unpacking, over_work_table, 0},
        {0x709B, unpacking, over_work_table, 0},
        {0x709C, unpacking, 0, 0},
        {0x7FFF, loading, 0, 0},
        {0x8000, loading, over_image, 0},
        {0x804F, loading, over_image, 0},
        {0x8050, loading, over_image, over_check},
        {0x8054, loading, over_image, over_check},
        {0x8055, loading, over_image, 0},
        {0x805F, loading, over_image, 0},
        {0x8060, loading, over_image, over_check},
        {0x806F, loading, over_image, over_check},
        {0x8070, loading, over_image, 0},
        {0x807F, loading, over_image, 0},
        {0x8080, loading, over_image, over_reader},
        {0x80FF, loading, over_image, over_reader},
        {0x8100, loading, over_table, 0},
        {0x8107, loading, over_table, 0},
        {0x8108, loading, 0, 0},
        // Bank 2 at 49152 is the RAM at 32768: its image and table, and no more.
        {0xC000, paged_2, over_image, 0},
        {0xC080, paged_2, over_image, over_reader},
        {0xC107, paged_2, over_table, 0},
        {0xC000, loading, 0, 0},
    };
    for (const data_case &c : cases) {
        EXPECT_EQ(data_breaches(l, c.u, c.a), c.data) << std::hex << c.a;
        EXPECT_EQ(checksum_breaches(l, c.u, c.a), c.checksum) << std::hex << c.a;
    }

    // This loader: its check of a block at 33781..33791 and the stop at 33834..33838 run while
    // the checksum byte may still lie on them, and so does the reader from 33853 on; the rest of
    // the image is only data to it (the decompressor, the driver).
    const layout_rules::loader_layout &plan = loader_plan::loader;
    const in_use none = {{}, {}, false, -1};
    const std::pair<uint16_t, unsigned> checksum_cases[] = {
        {33622, 0}, {33780, 0}, {33781, over_check},  {33791, over_check},
        {33792, 0}, {33833, 0}, {33834, over_check},  {33838, over_check},
        {33839, 0}, {33852, 0}, {33853, over_reader}, {34033, over_reader},
        {34034, 0},
    };
    for (auto [a, broken] : checksum_cases)
        EXPECT_EQ(checksum_breaches(plan, none, a), broken) << a;

    // The fast image: its reader runs from 33777 to 34032, the stop at 33924..33929 and the
    // check of a block from 34007 on inside it; the free bytes up to the table, the quick
    // unpacker and the driver are data to it. The unpacker writes only its last offset, the
    // operand at 33648..33649.
    const layout_rules::loader_layout &fast = loader_plan::adaptive;
    const unsigned reader_check = over_reader | over_check;
    const std::pair<uint16_t, unsigned> fast_checksum_cases[] = {
        {33622, 0},
        {33776, 0},
        {33777, over_reader},
        {33923, over_reader},
        {33924, reader_check},
        {33929, reader_check},
        {33930, over_reader},
        {34006, over_reader},
        {34007, reader_check},
        {34032, reader_check},
        {34033, 0},
        {34034, 0},
    };
    for (auto [a, broken] : fast_checksum_cases)
        EXPECT_EQ(checksum_breaches(fast, none, a), broken) << a;
    for (auto [a, own] :
         {std::pair<uint16_t, bool>{33647, false}, {33648, true}, {33649, true}, {33650, false}})
        EXPECT_EQ(unpacker_own_write(fast, none, a), own) << a;
    EXPECT_TRUE(reader_own_write(fast, none, 34011, 0x9000, 16)); // the saved byte's operand

    // The reader's own writes: the stack, its saved byte's operand, and its block with the byte
    // behind it (also across the top of memory).
    EXPECT_TRUE(reader_own_write(l, loading, 0x6005, 0x9000, 16));
    EXPECT_TRUE(reader_own_write(l, loading, 0x8090, 0x9000, 16));
    EXPECT_TRUE(reader_own_write(l, loading, 0x9010, 0x9000, 16));
    EXPECT_FALSE(reader_own_write(l, loading, 0x9011, 0x9000, 16));
    EXPECT_FALSE(reader_own_write(l, loading, 0x8FFF, 0x9000, 16));
    EXPECT_TRUE(reader_own_write(l, loading, 0x0002, 0xFFF8, 10));
    EXPECT_TRUE(unpacker_own_write(l, unpacking, 0x709B));
    EXPECT_FALSE(unpacker_own_write(l, unpacking, 0x709C));

    // A stream of 100 bytes at 0x9000 with 40 read: its bytes from the 41st on are not yet read.
    EXPECT_FALSE(over_unread_stream(0x9027, 0x9000, 100, 40));
    EXPECT_TRUE(over_unread_stream(0x9028, 0x9000, 100, 40));
    EXPECT_TRUE(over_unread_stream(0x9063, 0x9000, 100, 40));
    EXPECT_FALSE(over_unread_stream(0x9064, 0x9000, 100, 40));
    EXPECT_FALSE(over_unread_stream(0x8FFF, 0x9000, 100, 40));
}

} // namespace
