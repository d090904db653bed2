// Quick streams unpacked by quick_decompress on the emulated Z80: streams of the packer over
// every data kind and over random blocks, and streams built here bit by bit for each token in
// each state. The bytes, the registers it hands back, where it writes, and exactly the
// T-states the cost model counts.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "encoder.h"
#include "quick_encoder.h"
#include "quick_layout.h"
#include "quick_stream.h"
#include "quick_unpack_time.h"
#include "rig_unpack.h"
#include "zxrig.h"

using namespace loompack;

namespace {

constexpr uint16_t stream_at = quick_layout::unit_end + 64; // above the unit
constexpr uint16_t stack_top = 0xFFF0;
constexpr size_t stack_bytes = 4; // below the return address

// Everything quick_decompress hands back and writes must agree with the host decoder and the
// cost model. Returns the T-states it took.
uint64_t expect_like_host(const std::vector<uint8_t> &stream, uint16_t dest,
                          const std::string &what) {
    quick_result host;
    EXPECT_EQ(decode_quick(stream, host), 0) << what << ": " << host.error;
    unpack_cost cost;
    EXPECT_EQ(quick_unpack_time(stream, unpack_place{}, cost), 0) << what;
    testsupport::rig_call call;
    call.stream_at = stream_at;
    call.dest = dest;
    call.sp = stack_top;
    call.max_tstates = cost.tstates + 1000;
    std::vector<uint16_t> stray;
    const size_t n = host.out.size();
    call.on_write = [&](uint16_t a, uint8_t) {
        const bool output = a >= dest && a < dest + n;
        const bool stack = a >= stack_top - 2 - stack_bytes && a < stack_top;
        const bool own_code = a >= quick_layout::origin && a < quick_layout::unit_end;
        if (!output && !stack && !own_code && stray.size() < 8)
            stray.push_back(a);
    };
    call.before = [](zxrig::Machine &m) {
        m.set_reg(regIX, 0x1234);
        m.set_reg(regIY, 0x5678);
        m.set_reg(regBC_, 0x1357);
        m.set_reg(regDE_, 0x2468);
        m.set_reg(regHL_, 0x9ABC);
    };
    const testsupport::rig_run z = testsupport::decompress_on_rig(
        testsupport::decompressor_of(stream_format::quick), stream, n, call);
    EXPECT_TRUE(z.returned) << what;
    if (!z.returned)
        return ~uint64_t{0};
    EXPECT_EQ(z.out, host.out) << what;
    EXPECT_EQ(z.de, static_cast<uint16_t>(dest + n)) << what;
    EXPECT_EQ(z.hl, stream_at + stream.size()) << what;
    EXPECT_EQ(z.af, 0x0042) << what << ": A = 0, Z and N set";
    EXPECT_EQ(z.bc, 0x0100) << what;
    EXPECT_EQ(z.af_ >> 8, testsupport::quick_bits_left(stream)) << what << ": A', the bits left";
    EXPECT_EQ(z.ix, 0x1234) << what;
    EXPECT_EQ(z.iy, 0x5678) << what;
    EXPECT_TRUE(z.bc_ == 0x1357 && z.de_ == 0x2468 && z.hl_ == 0x9ABC) << what;
    EXPECT_EQ(z.tstates, cost.tstates) << what << ": the cost model's count";
    EXPECT_TRUE(stray.empty()) << what << ": wrote to " << stray.front();
    return z.tstates;
}

// Builds streams bit by bit: gamma codes as "0 b" pairs and a closing 1.
struct builder {
    stream_writer w;
    builder &bit(int b) {
        w.bit(b);
        return *this;
    }
    builder &bits(uint32_t v, int n) {
        w.bits(v, n);
        return *this;
    }
    builder &gamma(uint32_t v) {
        int top = 31;
        while (!(v >> top))
            top--;
        for (int i = top - 1; i >= 0; i--)
            bit(0).bit((v >> i) & 1);
        return bit(1);
    }
    builder &run(const std::vector<uint8_t> &d) {
        gamma(static_cast<uint32_t>(d.size()));
        for (uint8_t b : d)
            w.literal(b);
        return *this;
    }
    builder &new_match(uint32_t offset, uint32_t length) {
        bit(1).gamma(((offset - 1) >> 8) + 1);
        w.literal(static_cast<uint8_t>(offset - 1));
        if (((offset - 1) >> 8) + 1 >= 8)
            return gamma((length - 1) >> 1).bit((length - 1) & 1);
        return gamma(length - 1);
    }
    builder &end() { return bit(1).gamma(256); }
};

} // namespace

TEST(QuickZ80, WorkedExample) {
    const std::vector<uint8_t> example = {0x78, 0x61, 0x62, 0x63, 0x02, 0x51,
                                          0x78, 0x7C, 0x79, 0x00, 0x00, 0x02};
    expect_like_host(example, 0x6000, "the worked example");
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
    expect_like_host(far.w.out, 0x6000, "far offsets, the end after a run");

    builder near;
    near.run({1, 2, 3}).bit(0).gamma(1); // rep at offset 1 straight away
    near.new_match(3, 4).bit(0).run(head).new_match(2100, 3).bit(0).run({9});
    near.bit(0).gamma(5).new_match(1, 1000).end(); // the end mark after a match
    expect_like_host(near.w.out, 0x6000, "near offsets, the end after a match");

    builder one;
    one.run({0x5A}).end();
    expect_like_host(one.w.out, 0x6000, "one byte");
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
