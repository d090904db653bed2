// Packing: round trips through the decoder on the sample kinds, determinism,
// and the optimal parse against the greedy one.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "encoder.h"
#include "stream.h"

using namespace loompack;

namespace sample {
// Test names and failure messages show the kind's name, not its bytes.
void PrintTo(const kind &k, std::ostream *os) {
    *os << k.name;
}
} // namespace sample

class PackKinds : public ::testing::TestWithParam<sample::kind> {};

TEST_P(PackKinds, RoundTripsAndBeatsGreedy) {
    const auto &data = GetParam().data;
    pack_info info;
    std::vector<uint8_t> packed = pack_block(data, parse_mode::optimal, &info);
    decode_result r;
    ASSERT_EQ(decode_stream(packed, r), 0) << r.error;
    ASSERT_EQ(r.out, data);
    EXPECT_EQ(r.consumed, packed.size());
    EXPECT_EQ((info.bits + 7) / 8, packed.size());
    EXPECT_EQ(pack_block(data), packed) << "same input, same bytes";

    std::vector<uint8_t> greedy = pack_block(data, parse_mode::greedy);
    ASSERT_EQ(decode_stream(greedy, r), 0) << r.error;
    ASSERT_EQ(r.out, data);
    EXPECT_LE(packed.size(), greedy.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackKinds, ::testing::ValuesIn(sample::kinds()),
                         [](const auto &p) { return std::string(p.param.name); });

// What each kind should come to: bounds that a broken match finder, parse or
// table choice would miss.
TEST(Pack, SizesOfSimpleKinds) {
    // One byte: header, the byte, the end mark.
    EXPECT_EQ(pack_block({0x5A}).size(), 30u);
    // A block of zeros is one match of offset 1 over the whole block,
    // overlapping itself, up to the largest block.
    for (size_t n : {2u, 3u, 100u, 65536u}) {
        std::vector<uint8_t> z(n, 0);
        std::vector<uint8_t> packed = pack_block(z);
        decode_result r;
        ASSERT_EQ(decode_stream(packed, r), 0) << r.error;
        EXPECT_EQ(r.out, z);
        EXPECT_LE(packed.size(), 33u) << n;
        EXPECT_EQ(r.matches, n > 1 ? 1u : 0u) << n;
    }
    // Random bytes cannot be packed: literals cost 9 bits.
    auto random = sample::random_bytes(65536, 99);
    std::vector<uint8_t> packed = pack_block(random);
    decode_result r;
    ASSERT_EQ(decode_stream(packed, r), 0) << r.error;
    EXPECT_EQ(r.out, random);
    EXPECT_LE(packed.size(), 65536u * 9 / 8 + 30);
    // A pattern repeated from far back: one literal run, then one long match.
    auto head = sample::random_bytes(3000, 5);
    auto twice = head;
    twice.insert(twice.end(), head.begin(), head.end());
    EXPECT_LE(pack_block(twice).size(), pack_block(head).size() + 8);
}

TEST(Pack, RefusesWhatCannotBeAStream) {
    EXPECT_TRUE(pack_block({}).empty());
    EXPECT_TRUE(pack_block(std::vector<uint8_t>(65537, 1)).empty());
}
