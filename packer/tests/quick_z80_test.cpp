// Quick streams unpacked by quick_decompress on the emulated Z80: streams of the packer over
// every data kind and over random blocks, and streams built here bit by bit for each token in
// each state. The bytes, the registers it hands back, where it writes, and exactly the
// T-states the cost model counts.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "quick_builder.h"
#include "quick_encoder.h"
#include "quick_stream.h"
#include "quick_unpack_time.h"
#include "rig_unpack.h"

using namespace loompack;
using quick_test::builder;

namespace {

// Everything quick_decompress hands back and writes must agree with the host decoder and the
// cost model.
void expect_like_host(const std::vector<uint8_t> &stream, uint16_t dest, const std::string &what) {
    quick_result host;
    EXPECT_EQ(decode_quick(stream, host), 0) << what << ": " << host.error;
    unpack_cost cost;
    EXPECT_EQ(quick_unpack_time(stream, unpack_place{}, cost), 0) << what;
    for (const std::string &fault :
         testsupport::quick_contract_faults(stream, dest, host.out, cost.tstates))
        ADD_FAILURE() << what << ": " << fault;
}

} // namespace

TEST(QuickZ80, WorkedExample) {
    expect_like_host(quick_test::example, 0x6000, "the worked example");
}

// Every token in each state; lengths on both sides of the far offsets, and values of more than
// 8 bits in every gamma code.
TEST(QuickZ80, EveryToken) {
    std::vector<uint8_t> head(2100);
    for (size_t i = 0; i < head.size(); i++)
        head[i] = static_cast<uint8_t>(i * 7 + i / 256);
    builder far;
    far.run(head);
    far.new_match(1792, 2).new_match(1793, 3).new_match(1800, 6).new_match(2000, 700);
    far.bit(0).run({0xAA, 0xBB}); // a run after a match
    far.bit(0).gamma(300);        // rep at 2000
    far.bit(0).run({0xCC}).new_match(256, 2).new_match(257, 300);
    far.bit(0).run({0xDD}).end(); // the end mark after a run
    expect_like_host(far.done(), 0x6000, "far offsets, the end after a run");

    builder near;
    near.run({1, 2, 3}).bit(0).gamma(1); // rep at offset 1 straight away
    near.new_match(3, 4).bit(0).run(head).new_match(2100, 3).bit(0).run({9});
    near.bit(0).gamma(5).new_match(1, 1000).end(); // the end mark after a match
    expect_like_host(near.done(), 0x6000, "near offsets, the end after a match");

    builder one;
    one.run({0x5A}).end();
    expect_like_host(one.done(), 0x6000, "one byte");
}

// The packer's streams of every data kind, at their largest below the unit.
TEST(QuickZ80, PackedKindsComeBackWhole) {
    auto kinds = sample::kinds();
    kinds.push_back({"text_16k", sample::text(16384)});
    kinds.push_back({"z80_code_16k", sample::z80_code(16384, 8)});
    for (auto &k : kinds) {
        auto data = k.data;
        if (data.size() > 32768)
            data.resize(32768);
        const std::vector<uint8_t> stream = pack_quick(data);
        expect_like_host(stream, 0, k.name);
        if (data.size() <= 6912)
            expect_like_host(stream, 0x4000, k.name);
    }
}

// Random blocks made of pieces of the sample kinds, of every size up to a few KiB.
TEST(QuickZ80, FuzzedBlocks) {
    const std::vector<sample::kind> kinds = sample::kinds();
    sample::rng g(2027);
    for (int round = 0; round < 60; round++) {
        std::vector<uint8_t> data;
        const size_t size = 1 + g.below(round < 30 ? 64 : 6000);
        while (data.size() < size) {
            const auto &src = kinds[g.below(static_cast<uint32_t>(kinds.size()))].data;
            const size_t from = g.below(static_cast<uint32_t>(src.size()));
            const size_t len = std::min<size_t>(1 + g.below(300), src.size() - from);
            data.insert(data.end(), src.begin() + static_cast<long>(from),
                        src.begin() + static_cast<long>(from + len));
        }
        data.resize(size);
        expect_like_host(pack_quick(data), 0x4000, "round " + std::to_string(round));
    }
}
