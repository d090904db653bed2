// The block stream: decoding to the bit, the checks made on the way, and the
// writer's byte order.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "encoder.h"
#include "stream.h"

using namespace loompack;

namespace {

// 26 bytes of header with the given widths (entry order).
void header(stream_writer &w, const code_table &t) {
    for (int e = 0; e < table_entries; e++)
        w.bits(t.width[e], 4);
}

void end_mark(stream_writer &w) {
    w.bit(0);
    w.bits(0, 16);
    w.bit(1);
}

std::vector<uint8_t> bytes(const char *s) {
    return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s));
}

const std::vector<uint8_t> example = {0, 0, 0, 0, 0,    0,    0,    0,    0,    0,   0,
                                      0, 0, 0, 0, 0,    0,    0,    0,    0,    0,   0,
                                      0, 0, 0, 0, 0x41, 0x81, 0x42, 0x10, 0x00, 0x04};

} // namespace

TEST(Stream, ExampleWithAllWidthsZero) {
    decode_result r;
    ASSERT_EQ(decode_stream(example, r), 0) << r.error;
    EXPECT_EQ(r.out, bytes("ABABABAB"));
    EXPECT_EQ(r.consumed, 32u);
    EXPECT_EQ(r.last_offset_entry, 17);

    // The writer puts bit bytes and literals in the same interleaved order.
    std::vector<uint8_t> written;
    ASSERT_EQ(write_stream(bytes("ABABABAB"), code_table{}, {{1, 0}, {6, 2}}, written), 0);
    EXPECT_EQ(written, example);
}

TEST(Stream, OneByteAndNoMatch) {
    stream_writer w;
    header(w, code_table{});
    w.literal(0x99);
    end_mark(w);
    ASSERT_EQ(w.out.size(), 30u); // 26 + literal + 3 bytes of end mark
    decode_result r;
    ASSERT_EQ(decode_stream(w.out, r), 0) << r.error;
    EXPECT_EQ(r.out, std::vector<uint8_t>{0x99});
    EXPECT_EQ(r.last_offset_entry, -1);
}

// Widths other than 0: values at the last value of an entry and at the base of
// the next one, selectors, and offsets that repeat a pattern.
TEST(Stream, EntryBoundariesWithWidths) {
    code_table t;
    t.width[0] = 2;  // lengths 1..4
    t.width[1] = 3;  // lengths 5..12
    t.width[16] = 1; // offsets 1..2
    t.width[17] = 4; // offsets 3..18
    stream_writer w;
    header(w, t);
    w.literal('X');
    w.bit(1), w.literal('Y');
    w.bit(1), w.literal('Z');
    // length 12 = last of entry 1, offset 3 = base of entry 17
    w.bit(0), w.bits(1, 2), w.bits(7, 3), w.bits(1, 4), w.bits(0, 4);
    // length 5 = base of entry 1, offset 2 = last of entry 16
    w.bit(0), w.bits(1, 2), w.bits(0, 3), w.bits(0, 4), w.bits(1, 1);
    end_mark(w);
    decode_result r;
    ASSERT_EQ(decode_stream(w.out, r), 0) << r.error;
    EXPECT_EQ(r.out, bytes("XYZXYZXYZXYZXYZYZYZY"));
    EXPECT_EQ(r.last_offset_entry, 16);

    std::vector<uint8_t> written;
    ASSERT_EQ(write_stream(r.out, t, {{1, 0}, {1, 0}, {12, 3}, {5, 2}}, written), 0);
    EXPECT_EQ(written, w.out);
    // A match of length 1 takes its offset from entries 48..51, here 1..4 only.
    EXPECT_EQ(write_stream(bytes("ABCDEA"), t, {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 5}}, written),
              1);
}

// All widths 15: the bases of each group run 1, 32769, 1, ... in 16 bits.
TEST(Stream, WidthsFifteenWrapBasesAndLimits) {
    code_table t;
    for (auto &w : t.width)
        w = 15;
    auto stream = [&](uint32_t length_bits, bool extra_literal, int length_index) {
        stream_writer w;
        header(w, t);
        w.literal(7);
        w.bit(0), w.bits(1, length_index + 1), w.bits(length_bits, 15);
        // length 1 uses a 2-bit selector, all others a 4-bit one; offset 1 = base + 0
        w.bits(0, length_index == 2 ? 2 : 4), w.bits(0, 15);
        if (extra_literal)
            w.bit(1), w.literal(8);
        end_mark(w);
        return w.out;
    };
    decode_result r;
    // Entry 2 wraps back to base 1: its first value is the length 1.
    ASSERT_EQ(decode_stream(stream(0, false, 2), r), 0) << r.error;
    EXPECT_EQ(r.out, (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(r.last_offset_entry, 48);
    // Entry 1: 32769 + 32766 = 65535, filling exactly 65536 bytes.
    ASSERT_EQ(decode_stream(stream(32766, false, 1), r), 0) << r.error;
    EXPECT_EQ(r.out.size(), 65536u);
    EXPECT_EQ(r.out.back(), 7);
    EXPECT_NE(decode_stream(stream(32766, true, 1), r), 0);
    EXPECT_NE(r.error.find("65536"), std::string::npos) << r.error;
    // 32769 + 32767 overflows 16 bits.
    EXPECT_NE(decode_stream(stream(32767, false, 1), r), 0);
    EXPECT_NE(r.error.find("length"), std::string::npos) << r.error;
}

TEST(Stream, RefusesBrokenStreams) {
    auto zero_header = [](stream_writer &w) { header(w, code_table{}); };
    struct broken {
        const char *what;
        std::vector<uint8_t> stream;
        const char *message; // part of the error
    };
    std::vector<broken> cases;
    cases.push_back({"empty", {}, "header"});
    cases.push_back({"header cut short", std::vector<uint8_t>(25, 0), "header"});
    cases.push_back({"no first byte", std::vector<uint8_t>(26, 0), "first byte"});
    {
        stream_writer w;
        zero_header(w);
        w.literal('A');
        cases.push_back({"nothing after the first byte", w.out, "end mark"});
        w.bit(1);
        cases.push_back({"literal flag without its byte", w.out, "end mark"});
    }
    {
        auto cut = example;
        cut.pop_back();
        cases.push_back({"end mark cut short", cut, "end mark"});
    }
    {
        stream_writer w;
        zero_header(w);
        w.literal('A');
        w.bit(0), w.bits(0, 17), w.bit(1);
        cases.push_back({"length index 17", w.out, "length index"});
    }
    {
        stream_writer w;
        zero_header(w);
        w.literal('A');
        w.bit(0), w.bit(1), w.bits(1, 2); // length 1, offset 2 after one byte
        end_mark(w);
        cases.push_back({"offset below the start", w.out, "offset 2"});
    }
    {
        stream_writer w;
        zero_header(w);
        w.literal('A');
        w.bit(1), w.literal('B');
        w.bit(0), w.bits(1, 3), w.bits(2, 4); // length 3, offset 3 after two bytes
        end_mark(w);
        cases.push_back({"long match reaching below the start", w.out, "offset 3"});
    }
    {
        auto extra = example;
        extra.push_back(0);
        cases.push_back({"byte after the end mark", extra, "follow the end mark"});
    }
    for (const auto &c : cases) {
        decode_result r;
        EXPECT_EQ(decode_stream(c.stream, r), 1) << c.what;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.what << ": " << r.error;
    }
}

// Damaged streams are refused or unpacked within bounds, never read past
// their end (the sanitizer build watches) or run away.
TEST(Stream, DamagedStreamsStayInBounds) {
    std::vector<uint8_t> good = pack_block(sample::text(3000));
    sample::rng r(1234);
    int refused = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> s = good;
        switch (round % 3) {
        case 0:
            for (int k = 0; k <= static_cast<int>(r.below(3)); k++)
                s[r.below(static_cast<uint32_t>(s.size()))] ^=
                    static_cast<uint8_t>(1u << r.below(8));
            break;
        case 1:
            s.resize(r.below(static_cast<uint32_t>(s.size())));
            break;
        default:
            s.insert(s.begin() + r.below(static_cast<uint32_t>(s.size())),
                     static_cast<uint8_t>(r.next()));
            break;
        }
        decode_result d;
        if (decode_stream(s, d)) {
            refused++;
            EXPECT_FALSE(d.error.empty());
        } else {
            EXPECT_LE(d.out.size(), max_unpacked);
            EXPECT_EQ(d.consumed, s.size());
        }
    }
    EXPECT_GT(refused, 1000); // truncation and insertion nearly always break a stream
}
