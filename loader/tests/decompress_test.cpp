// decompress on the emulated Z80, with streams built here bit by bit: the bytes it writes, the
// registers it hands back, the table it builds and what that costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "image.h"
#include "rig_unpack.h"
#include "streams.h"

using namespace loader_test;

namespace {

constexpr uint16_t stream_at = 0xA000;
// The table built from widths of 0, by the instruction table: 18 to set up; 238 an odd entry,
// 255 an even one, 260 the first of a group; 5 less for the loop's last jump.
constexpr uint64_t table_of_zeros = 12851;
constexpr uint16_t stack_top = 0xFF00;

struct run_result : testsupport::rig_run {
    std::vector<uint16_t> stray; // writes outside the output, decode_table and the 8 stack bytes
};

run_result run(const std::vector<uint8_t> &stream, uint16_t dest, size_t n,
               uint16_t entry = decompress) {
    testsupport::rig_call call;
    call.stream_at = stream_at;
    call.dest = dest;
    call.sp = stack_top;
    call.sentinel = 0xFFF0;
    call.entry = entry;
    call.max_tstates = 200'000'000;
    call.before = [](zxrig::Machine &m) { m.set_reg(regIX, 0x80A5); }; // IXL must survive
    run_result r;
    call.on_write = [&](uint16_t a, uint8_t) {
        bool out = a >= dest && a < dest + n;
        bool table = a >= decode_table && a < decode_table_end;
        bool stack = a >= stack_top - 2 - 8 && a < stack_top;
        if (!out && !table && !stack)
            r.stray.push_back(a);
    };
    static_cast<testsupport::rig_run &>(r) =
        testsupport::decompress_on_rig(image(), stream, n, call);
    return r;
}

void expect_unpacks(const built &b, uint16_t dest, const std::string &what) {
    run_result r = run(b.stream, dest, b.out.size());
    ASSERT_TRUE(r.returned) << what;
    EXPECT_EQ(r.out, b.out) << what;
    EXPECT_EQ(r.de, static_cast<uint16_t>(dest + b.out.size())) << what;
    EXPECT_EQ(r.hl, stream_at + b.stream.size()) << what;
    EXPECT_EQ(r.iy, b.last_offset_entry < 0 ? 32820 : 32768 + b.last_offset_entry) << what;
    EXPECT_EQ(r.af >> 8, 16) << what;
    EXPECT_TRUE(r.af & 0x40) << what << ": zero flag";
    EXPECT_EQ(r.ix & 0xFF, 0xA5) << what << ": IXL";
    EXPECT_TRUE(r.stray.empty()) << what << ": wrote to " << (r.stray.empty() ? 0 : r.stray[0]);
}

} // namespace

TEST(Decompress, ExampleStream) {
    std::vector<uint8_t> s(32, 0);
    const uint8_t tail[] = {0x41, 0x81, 0x42, 0x10, 0x00, 0x04};
    std::copy(std::begin(tail), std::end(tail), s.begin() + 26);
    // The writer builds the same bytes from the tokens.
    built b = build(all_widths(0), 0x41, {lit(0x42), match(6, 2)});
    EXPECT_EQ(b.stream, s);
    run_result r = run(s, 0x6000, 8);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42}));
    EXPECT_EQ(r.de, 0x6008);
    EXPECT_EQ(r.hl, stream_at + 32);
    EXPECT_EQ(r.iy, 32785);
    EXPECT_EQ(r.af >> 8, 16);
    EXPECT_TRUE(r.af & 0x40);
}

TEST(Decompress, Streams) {
    widths_t mixed = all_widths(0);
    // lengths: 1 | 2..3 | 4..7 | 8..15 | 16 | 17..272 | ... ; entry 5 (w 8) spans 17..272
    unsigned lw[16] = {0, 1, 2, 3, 0, 8, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        mixed[i] = lw[i];
    // offsets for length >= 3: 1..2 | 3 | 4..259 | 260..33027
    mixed[16] = 1, mixed[17] = 0, mixed[18] = 8, mixed[19] = 15;
    // length 2: 1 | 2..5 | 6..69; length 1: 1..2 | 3..10 | 11 | 12
    mixed[32] = 0, mixed[33] = 2, mixed[34] = 6;
    mixed[48] = 1, mixed[49] = 3, mixed[50] = 0, mixed[51] = 0;

    std::vector<token> counting;
    for (int i = 1; i < 300; ++i)
        counting.push_back(lit(static_cast<uint8_t>(i * 7)));

    struct {
        const char *what;
        widths_t w;
        uint8_t first;
        std::vector<token> tokens;
    } cases[] = {
        {"one literal", all_widths(0), 0x5A, {}},
        {"literals only", all_widths(0), 1, {lit(2), lit(3), lit(0xFF), lit(0)}},
        {"offset 1 length 100", all_widths(7), 0xE5, {match(100, 1)}},
        {"length 1, offsets of entries 48..51",
         mixed,
         9,
         {lit(8), lit(7), lit(6), lit(5), lit(4), lit(3), lit(2), lit(1), lit(0), lit(10), lit(11),
          match(1, 1), match(1, 2), match(1, 3), match(1, 10), match(1, 11), match(1, 12)}},
        {"length 2, offsets of entries 32..34",
         mixed,
         1,
         {lit(2), lit(3), lit(4), lit(5), lit(6), match(2, 1), match(2, 5), match(2, 6),
          match(2, 2)}},
        {"lengths at the edges of their entries",
         mixed,
         0x11,
         {lit(0x22), match(3, 2), match(4, 1), match(7, 2), match(8, 3), match(15, 1), match(16, 2),
          match(17, 1), match(272, 3), match(273, 2)}},
        {"offsets at the edges of their entries", mixed, 0, counting},
        {"long offsets", mixed, 0, counting},
        {"match after match, overlapping",
         all_widths(2),
         0xAA,
         {lit(0x55), match(3, 1), match(4, 2), match(2, 3), match(1, 4), lit(1)}},
    };
    // Offsets 2, 3, 4, 259, 260 on the counting data, then a far one.
    cases[6].tokens.insert(cases[6].tokens.end(),
                           {match(3, 2), match(3, 3), match(3, 4), match(3, 259), match(3, 260)});
    cases[7].tokens.insert(cases[7].tokens.end(), {match(300, 299), match(20, 599)});
    for (auto &c : cases)
        expect_unpacks(build(c.w, c.first, c.tokens), 0x6000, c.what);
}

TEST(Decompress, AllWidthsFifteen) {
    // Bases of every group run 1, 32769, 1, 32769 ... (16-bit); lengths and offsets of 32768
    // and more are out of reach of a 64K machine, so the stream uses 1 and small offsets.
    built b = build(all_widths(15), 0x77, {lit(0x66), match(40, 2), match(1, 1), match(2, 3)});
    expect_unpacks(b, 0x6000, "all 15");
    zxrig::Machine m;
    set_up(m, stack_top);
    m.load(stream_at, b.stream);
    m.set_reg(regHL, stream_at);
    m.set_reg(regDE, 0x6000);
    ASSERT_TRUE(m.call(decompress, 10'000'000));
    for (int i = 0; i < 52; ++i) {
        uint16_t base = m.peek(32820 + i) | m.peek(32872 + i) << 8;
        EXPECT_EQ(m.peek(32768 + i), 15) << i;
        EXPECT_EQ(base, (i % 16) % 2 ? 32769 : 1) << i;
    }
}

TEST(Decompress, TableBuildCost) {
    // From the entry to the end of the entry loop: the 26 header bytes read, 52 entries built;
    // each width bit costs one more round of 31 T-states.
    for (auto [w, cost] : {std::pair{0u, table_of_zeros}, {15u, table_of_zeros + 31 * 15 * 52}}) {
        built b = build(all_widths(w), 1, {});
        zxrig::Machine m;
        set_up(m, stack_top);
        m.load(stream_at, b.stream);
        m.set_reg(regHL, stream_at);
        m.set_reg(regDE, 0x6000);
        m.set_reg(regPC, decompress);
        uint64_t t = tstates_to(m, symbol("tb_done"));
        EXPECT_EQ(t, cost) << "widths " << w;
        std::printf("table build, widths %u: %llu T-states\n", w, (unsigned long long)t);
    }
}

TEST(Decompress, ToScreen) {
    built b = build(all_widths(13), 0x3C, {lit(0x42), match(6000, 2), lit(0x7E)});
    run_result r = run(b.stream, 0x4000, b.out.size(), decompress_to_screen);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.out, b.out);
    EXPECT_EQ(r.de, 0x4000 + b.out.size());
}

TEST(Decompress, CostPerByte) {
    auto cost = [](const built &b) {
        run_result r = run(b.stream, 0x6000, b.out.size());
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(r.out, b.out);
        return r.tstates;
    };
    // Eight more literals: eight flag bits (ADD A,A 4, JR NZ 12, JR C 12), one more bit byte
    // (JR NZ 7 instead of 12, LD A,(HL) 7, INC HL 6, ADC A,A 4) and eight 16 T-state copies.
    std::vector<token> lits;
    for (int i = 0; i < 64; ++i)
        lits.push_back(lit(static_cast<uint8_t>(i * 37)));
    built a = build(all_widths(0), 1, lits);
    lits.insert(lits.end(), 8, lit(9));
    built b = build(all_widths(0), 1, lits);
    EXPECT_EQ(cost(b) - cost(a), 8u * (4 + 12 + 12 + 16) + 12);
    // A match one byte longer, coded in as many bits: 21 T-states more.
    EXPECT_EQ(cost(build(all_widths(8), 1, {match(201, 1)})) -
                  cost(build(all_widths(8), 1, {match(200, 1)})),
              21u);

    // T-states per unpacked byte, the table build included, for a few kinds of data.
    std::vector<token> text; // words repeated at short distances
    const char *words = "the quick brown fox jumps over the lazy dog ";
    for (const char *p = words + 1; *p; ++p)
        text.push_back(lit(static_cast<uint8_t>(*p)));
    for (int i = 0; i < 400; ++i) {
        text.push_back(match(5 + i % 7, 9 + i % 30));
        text.push_back(lit(static_cast<uint8_t>('a' + i % 26)));
    }
    std::vector<token> noise;
    for (uint8_t x : pattern(4000, 3))
        noise.push_back(lit(x));
    struct {
        const char *what;
        unsigned w;
        built b;
    } kinds[] = {
        {"literals only", 0, build(all_widths(0), 0, noise)},
        {"a screen of one byte", 13, build(all_widths(13), 0, {match(6911, 1)})},
        {"text-like matches", 3, build(all_widths(3), 't', text)},
    };
    for (auto &k : kinds)
        std::printf("decompress, %s: %zu bytes, %.1f T-states a byte (%.1f without the table)\n",
                    k.what, k.b.out.size(), double(cost(k.b)) / k.b.out.size(),
                    double(cost(k.b) - table_of_zeros - 31 * 52 * k.w) / k.b.out.size());
}
