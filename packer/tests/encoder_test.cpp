// Packing: round trips through the decoder on the sample kinds, determinism,
// and the optimal parse against the greedy one.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "encoder.h"
#include "formats.h"
#include "stream.h"
#include "variants.h"

using namespace loompack;

namespace sample {
// Test names and failure messages show the kind's name, not its bytes.
void PrintTo(const kind &k, std::ostream *os) {
    *os << k.name;
}
} // namespace sample

namespace loompack {
void PrintTo(const format_entry *f, std::ostream *os) {
    *os << f->name;
}
} // namespace loompack

// Every format through the one table the programs use: packed, then decoded
// by the same format's checker, gives the input back, the same bytes each time.
class PackKinds : public ::testing::TestWithParam<std::tuple<const format_entry *, sample::kind>> {
};

TEST_P(PackKinds, RoundTrips) {
    const auto &[format, kind] = GetParam();
    uint64_t tstates = 0, again = 0;
    std::vector<uint8_t> packed = format->pack(kind.data, 0, tstates);
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_EQ(format->decode(packed, out, error), 0) << error;
    ASSERT_EQ(out, kind.data);
    EXPECT_EQ(format->pack(kind.data, 0, again), packed) << "same input, same bytes";
    EXPECT_EQ(again, tstates);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackKinds,
                         ::testing::Combine(::testing::ValuesIn(testsupport::formats()),
                                            ::testing::ValuesIn(sample::kinds())),
                         [](const auto &p) {
                             return std::string(std::get<0>(p.param)->name) + "_" +
                                    std::get<1>(p.param).name;
                         });

// The standard stream's own parse: its bit count, and never longer than greedy.
class StandardKinds : public ::testing::TestWithParam<sample::kind> {};

TEST_P(StandardKinds, CountsItsBitsAndBeatsGreedy) {
    const auto &data = GetParam().data;
    pack_info info;
    std::vector<uint8_t> packed = pack_block(data, parse_mode::optimal, &info);
    decode_result r;
    ASSERT_EQ(decode_stream(packed, r), 0) << r.error;
    ASSERT_EQ(r.out, data);
    EXPECT_EQ(r.consumed, packed.size());
    EXPECT_EQ((info.bits + 7) / 8, packed.size());
    EXPECT_EQ(info.tstates, r.tstates);

    std::vector<uint8_t> greedy = pack_block(data, parse_mode::greedy);
    ASSERT_EQ(decode_stream(greedy, r), 0) << r.error;
    ASSERT_EQ(r.out, data);
    EXPECT_LE(packed.size(), greedy.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, StandardKinds, ::testing::ValuesIn(sample::kinds()),
                         [](const auto &p) { return std::string(p.param.name); });

// The standard tape carries these streams: they must never move by a byte.
// Sizes and FNV-1a hashes of the streams of the sample kinds.
TEST(Pack, StandardStreamsStayAsTheyWere) {
    struct pinned {
        const char *name;
        size_t size;
        uint64_t hash;
    };
    const pinned pins[] = {
        {"one_byte", 30, 0x296335fae6ca3f45ull},   {"zeros", 32, 0xe45af4a7395c1940ull},
        {"runs", 389, 0x8c378e840a02f293ull},      {"text", 1626, 0xe2bf2a180a4fd8b3ull},
        {"z80_code", 3547, 0xa10bc54aed762519ull}, {"screen", 555, 0x412f7f53c10e2c34ull},
        {"random", 4452, 0x93b1b94d300d9bd9ull},   {"mixed_48k", 22579, 0x938955ea3906d20eull},
    };
    const std::vector<sample::kind> kinds = sample::kinds();
    ASSERT_EQ(kinds.size(), std::size(pins));
    for (size_t i = 0; i < kinds.size(); i++) {
        ASSERT_STREQ(kinds[i].name, pins[i].name);
        uint64_t tstates = 0;
        const std::vector<uint8_t> s = formats[0].pack(kinds[i].data, 0, tstates);
        EXPECT_EQ(s, pack_block(kinds[i].data)) << pins[i].name;
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : s)
            h = (h ^ b) * 1099511628211ull;
        EXPECT_EQ(s.size(), pins[i].size) << pins[i].name;
        EXPECT_EQ(h, pins[i].hash) << pins[i].name;
    }
    EXPECT_STREQ(formats[0].name, "standard");
}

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

// With a time limit the packer trades size for the loader's unpacking time,
// and only where the shortest stream would be too slow.
TEST(Pack, KeepsUnpackingWithinTime) {
    struct limit_case {
        const char *what;
        std::vector<uint8_t> data;
        uint64_t max_tstates;
    };
    const limit_case cases[] = {
        {"code", sample::z80_code(4096), 1'500'000},
        {"text", sample::text(6000), 1'000'000},
        {"screen, limit not reached", sample::screen(), z80_time::between_blocks},
        {"limit below any stream", sample::text(2000), 20'000},
        {"16 KiB of text", sample::text(16384), 4'000'000},
        {"16 KiB of code", sample::z80_code(16384, 8), 5'845'000},
    };
    for (const auto &c : cases) {
        pack_info shortest_info, info;
        auto shortest = pack_block(c.data, parse_mode::optimal, &shortest_info);
        auto packed = pack_block(c.data, parse_mode::optimal, &info, c.max_tstates);
        decode_result r;
        ASSERT_EQ(decode_stream(packed, r), 0) << c.what << ": " << r.error;
        ASSERT_EQ(r.out, c.data) << c.what;
        EXPECT_EQ(info.tstates, r.tstates) << c.what;
        // The search without a limit is never beaten by the one with it.
        EXPECT_LE(shortest.size(), packed.size()) << c.what;
        if (shortest_info.tstates <= c.max_tstates) {
            EXPECT_EQ(packed, shortest) << c.what;
        } else if (c.max_tstates > 100'000) {
            EXPECT_LE(info.tstates, c.max_tstates) << c.what;
            EXPECT_GT(packed.size(), shortest.size()) << c.what;
            EXPECT_LT(packed.size(), c.data.size()) << c.what << ": still packed";
        } else {
            // Nothing is fast enough: the fastest stream found.
            EXPECT_LT(info.tstates, shortest_info.tstates) << c.what;
        }
    }
}
