// The quick stream: decoding to the bit, the checks made on the way, and the
// packer on the edges of the format.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "encoder.h"
#include "quick_builder.h"
#include "quick_encoder.h"
#include "quick_stream.h"

using namespace loompack;
using quick_test::builder;
using quick_test::example;

namespace {

std::vector<uint8_t> bytes(const char *s) {
    return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s));
}

// Counts the events, and the stream bytes they account for.
struct counting_clock : quick_clock {
    size_t bit_bytes = 0, raw = 0, runs = 0, ends = 0;
    void bit_byte(size_t, quick_code) override { bit_bytes++; }
    void literal_run(uint32_t n, int, size_t, size_t, bool) override {
        raw += n;
        runs++;
    }
    void new_match(uint32_t, uint32_t, int, int, size_t, bool) override { raw++; }
    void end(bool) override { ends++; }
};

} // namespace

TEST(QuickStream, WorkedExample) {
    quick_result r;
    ASSERT_EQ(decode_quick(example, r), 0) << r.error;
    EXPECT_EQ(r.out, bytes("abcabcabxabyyy"));
    EXPECT_EQ(r.consumed, example.size());
    EXPECT_EQ(r.runs, 3u);
    EXPECT_EQ(r.new_matches, 2u);
    EXPECT_EQ(r.rep_matches, 1u);
    EXPECT_EQ(pack_quick(bytes("abcabcabxabyyy")), example);
}

// Each token in each state, and the length codes on both sides of the far
// offsets.
TEST(QuickStream, TokensInBothStates) {
    std::vector<uint8_t> head(2000);
    for (size_t i = 0; i < head.size(); i++)
        head[i] = static_cast<uint8_t>(i * 7 + i / 256);
    std::vector<uint8_t> want = head;
    auto copy = [&](uint32_t offset, uint32_t length) {
        for (uint32_t i = 0; i < length; i++)
            want.push_back(want[want.size() - offset]);
    };
    builder b;
    b.run(head);
    b.new_match(1792, 2);
    copy(1792, 2); // h = 7: from length 2
    b.new_match(1793, 3);
    copy(1793, 3); // h = 8: from length 3, gamma(1) and bit 0
    b.new_match(1800, 6);
    copy(1800, 6);              // gamma(2), bit 1
    b.bit(0).run({0xAA, 0xBB}); // a run after a match
    want.push_back(0xAA);
    want.push_back(0xBB);
    b.bit(0).gamma(3);
    copy(1800, 3); // rep after a run: the last new offset
    b.bit(0).run({0xCC});
    want.push_back(0xCC);
    b.new_match(1, 2);
    copy(1, 2); // a new match after a run
    b.end();
    quick_result r;
    ASSERT_EQ(decode_quick(b.done(), r), 0) << r.error;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.new_matches, 4u);
    EXPECT_EQ(r.rep_matches, 1u);
    EXPECT_EQ(r.runs, 3u);

    // A rep match right behind the first run is at offset 1; the end mark
    // after a run.
    builder first;
    first.run({1, 2, 3}).bit(0).gamma(2).new_match(3, 4).bit(0).run({9}).end();
    ASSERT_EQ(decode_quick(first.done(), r), 0) << r.error;
    EXPECT_EQ(r.out, (std::vector<uint8_t>{1, 2, 3, 3, 3, 3, 3, 3, 3, 9}));
}

// What the Z80 would do wrong, or outside its buffers, is refused with a
// message, and the output never grows past 65536 bytes.
TEST(QuickStream, RefusesBrokenStreams) {
    const std::vector<uint8_t> big(65535, 0x11);
    struct refusal {
        const char *what;
        std::vector<uint8_t> stream;
        const char *message;
    };
    const refusal cases[] = {
        {"empty", {}, "the stream is empty"},
        {"cut after the run's count", builder().gamma(3).raw('a').done(), "without its end mark"},
        {"no end mark", builder().run({1, 2}).done(), "without its end mark"},
        {"cut inside the end mark", builder().run({1}).bit(1).bits(0, 8).done(),
         "without its end mark"},
        {"new match before the start", builder().run({1, 2, 3}).new_match(4, 2).end().done(),
         "match offset 4 after 3 unpacked bytes reaches before the first unpacked byte"},
        {"a far match before the start",
         builder().run(std::vector<uint8_t>(1792, 3)).new_match(1793, 3).end().done(),
         "match offset 1793 after 1792 unpacked bytes"},
        {"a run past 65535", builder().gamma(65536).done(), "a literal run beyond 65535"},
        {"a rep length past 65535", builder().run({7}).bit(0).gamma(65536).done(),
         "a match length beyond 65535"},
        {"a high part above 256", builder().run({1}).bit(1).gamma(257).done(),
         "an offset's high part beyond 256"},
        {"more than 65536 bytes", builder().run(big).new_match(1, 2).end().done(),
         "the unpacked data would exceed 65536 bytes"},
        {"more than 65536 bytes by a rep match", builder().run(big).bit(0).gamma(2).end().done(),
         "the unpacked data would exceed 65536 bytes"},
        {"a byte after the end mark",
         [] {
             auto s = builder().run({1}).end().done();
             s.push_back(0);
             return s;
         }(),
         "1 bytes follow the end mark"},
    };
    for (const refusal &c : cases) {
        quick_result r;
        EXPECT_EQ(decode_quick(c.stream, r), 1) << c.what;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.what << ": " << r.error;
        EXPECT_LE(r.out.size(), quick::max_unpacked) << c.what;
    }
    // A far length of 2 * 32767 + 1 + 1 = 65536.
    builder far;
    far.run(std::vector<uint8_t>(1793, 5)).bit(1).gamma(8).raw(0).gamma(32767).bit(1).end();
    quick_result r;
    EXPECT_EQ(decode_quick(far.done(), r), 1);
    EXPECT_NE(r.error.find("a match length beyond 65535"), std::string::npos) << r.error;
    // The largest that is allowed: 65535.
    builder fits;
    fits.run({5}).new_match(1, 65535).end();
    ASSERT_EQ(decode_quick(fits.done(), r), 0) << r.error;
    EXPECT_EQ(r.out, std::vector<uint8_t>(65536, 5));
    // Every cut of the example is refused.
    for (size_t n = 0; n < example.size(); n++) {
        std::vector<uint8_t> cut(example.begin(), example.begin() + static_cast<long>(n));
        EXPECT_EQ(decode_quick(cut, r), 1) << n;
    }
}

// The cost model's events account for every byte of the stream.
TEST(QuickStream, ClockSeesEveryByte) {
    for (const sample::kind &k : sample::kinds()) {
        const std::vector<uint8_t> s = pack_quick(k.data);
        counting_clock c;
        quick_result r;
        ASSERT_EQ(decode_quick(s, r, &c), 0) << k.name << ": " << r.error;
        EXPECT_EQ(c.bit_bytes + c.raw, s.size()) << k.name;
        EXPECT_EQ(c.runs, r.runs) << k.name;
        EXPECT_EQ(c.ends, 1u) << k.name;
    }
}

TEST(QuickPack, EdgesOfTheBlock) {
    EXPECT_TRUE(pack_quick({}).empty());
    EXPECT_TRUE(pack_quick(std::vector<uint8_t>(65537, 1)).empty());
    // One byte: gamma(1), the end mark (19 bits in 3 bit bytes), and the byte.
    EXPECT_EQ(pack_quick({0x5A}).size(), 4u);
    // Runs can hold at most 65535 bytes and never follow each other, so the
    // largest blocks of noise need a match somewhere; 65535 bytes need none.
    for (size_t n : {65535u, 65536u}) {
        const std::vector<uint8_t> noise = sample::random_bytes(n, 31);
        quick_pack_info info;
        const std::vector<uint8_t> s = pack_quick(noise, &info);
        quick_result r;
        ASSERT_EQ(decode_quick(s, r), 0) << n << ": " << r.error;
        EXPECT_EQ(r.out, noise) << n;
        EXPECT_EQ((info.bits + 7) / 8, s.size()) << n;
        EXPECT_LE(s.size(), n + n / 200) << n; // at most 0.5% over the input
    }
    const std::vector<uint8_t> zeros(65536, 0);
    const std::vector<uint8_t> z = pack_quick(zeros);
    quick_result r;
    ASSERT_EQ(decode_quick(z, r), 0) << r.error;
    EXPECT_EQ(r.out, zeros);
    EXPECT_LE(z.size(), 12u);
}

// Random blocks made of pieces of the sample kinds, of every size up to a few
// KiB: each round trips, and its bit count is the stream's size.
TEST(QuickPack, FuzzedBlocksRoundTrip) {
    const std::vector<sample::kind> kinds = sample::kinds();
    sample::rng g(77);
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> d;
        const uint32_t pieces = 1 + g.below(6);
        for (uint32_t p = 0; p < pieces; p++) {
            const auto &src = kinds[g.below(static_cast<uint32_t>(kinds.size()))].data;
            const uint32_t at = g.below(static_cast<uint32_t>(src.size()));
            const uint32_t len =
                1 + g.below(std::min<uint32_t>(600, static_cast<uint32_t>(src.size()) - at));
            d.insert(d.end(), src.begin() + at, src.begin() + at + len);
            if (g.below(4) == 0 && !d.empty())
                d[g.below(static_cast<uint32_t>(d.size()))] ^= static_cast<uint8_t>(g.next());
        }
        quick_pack_info info;
        const std::vector<uint8_t> s = pack_quick(d, &info);
        quick_result r;
        ASSERT_EQ(decode_quick(s, r), 0) << round << ": " << r.error;
        ASSERT_EQ(r.out, d) << round;
        EXPECT_EQ((info.bits + 7) / 8, s.size()) << round;
        EXPECT_EQ(info.runs, r.runs) << round;
        EXPECT_EQ(info.new_matches + info.rep_matches, r.new_matches + r.rep_matches) << round;
    }
}

// Damaged streams are refused or unpacked within bounds, never read past
// their end (the sanitizer build watches) or run away.
TEST(QuickStream, DamagedStreamsStayInBounds) {
    const std::vector<uint8_t> good = pack_quick(sample::text(3000));
    sample::rng g(4321);
    int refused = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> s = good;
        switch (round % 3) {
        case 0:
            for (int k = 0; k <= static_cast<int>(g.below(3)); k++)
                s[g.below(static_cast<uint32_t>(s.size()))] ^=
                    static_cast<uint8_t>(1u << g.below(8));
            break;
        case 1:
            s.resize(g.below(static_cast<uint32_t>(s.size())));
            break;
        default:
            s.insert(s.begin() + g.below(static_cast<uint32_t>(s.size())),
                     static_cast<uint8_t>(g.next()));
            break;
        }
        quick_result d;
        if (decode_quick(s, d)) {
            refused++;
            EXPECT_FALSE(d.error.empty());
        } else {
            EXPECT_LE(d.out.size(), quick::max_unpacked);
            EXPECT_EQ(d.consumed, s.size());
        }
        EXPECT_LE(d.out.size(), quick::max_unpacked);
    }
    EXPECT_GT(refused, 1000);
}
