/*
 * Unpacks a block stream and validates it in one pass, returning 0, or 1 with a message in
 * r.error. Four-bit widths become a table of base values, then one whole byte and a loop of tokens
 * fill r.out until the end mark. Bits and whole bytes advance one shared position, so the order of
 * the read calls is itself part of the format. Each event also goes to an unpack_clock, whose
 * totals reach the result only once the end mark is found.
 */
#include "stream.h"

#include "stream_bytes.h"

namespace loompack {

namespace {

// Reads bits and literals from one pointer, as the Z80 routine does: `buffer`
// holds the unused bits of the current bit byte from bit 7 down, then a 1 bit
// (the sentinel), then zeros; 0x80 means empty.
struct stream_reader : stream_bytes {
    uint8_t buffer = 0x80;
    bool header = true; // the table header, which decompress reads as whole bytes
    unpack_clock &clock;

    stream_reader(const std::vector<uint8_t> &stream, unpack_clock &c)
        : stream_bytes(stream), clock(c) {}

    // `flag`: the bit that tells a literal from a match.
    int bit(bool flag = false) {
        // When the shift leaves 0, the bit that fell out was the sentinel, not data, so carry is
        // replaced from a new byte. For 0xA0 the call returns 1 and leaves 0x41; seven more calls
        // use up the data bits and leave 0x80.
        int carry = buffer >> 7;
        buffer = static_cast<uint8_t>(buffer << 1);
        if (buffer == 0) {
            // The buffer stays 0 here, so later calls end up here again and keep returning 0 with
            // `truncated` set. Callers can therefore test it once after a group of reads.
            if (!more())
                return 0;
            if (!header)
                clock.bit_byte(pos, flag);
            uint8_t b = s[pos++];
            carry = b >> 7;
            buffer = static_cast<uint8_t>((b << 1) | 1);
        }
        return carry;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 1) | static_cast<uint32_t>(bit());
        return v;
    }
};

} // namespace

int decode_stream(const std::vector<uint8_t> &stream, decode_result &r, const unpack_place *place) {
    r = decode_result{};
    unpack_clock clock;
    clock.place = place;
    stream_reader in(stream, clock);
    uint8_t width[table_entries];
    uint16_t base[table_entries];
    uint16_t running = 1;
    for (int i = 0; i < table_entries; i++) {
        if (i % 16 == 0)
            running = 1;
        width[i] = static_cast<uint8_t>(in.bits(4));
        // Each entry covers the 2^width values that follow the previous entry's: widths 0, 2, 1 at
        // the start of a group give bases 1, 2 and 6. The sum wraps at 16 bits.
        base[i] = running;
        running = static_cast<uint16_t>(running + (1u << width[i]));
        clock.table_entry(i, width[i], static_cast<size_t>(i / 2));
    }
    clock.table_done();
    in.header = false;
    if (in.truncated)
        return fail(r, "the stream ends inside its table header (" + std::to_string(stream.size()) +
                           " bytes, the header alone takes 26)");

    // Value of table entry e: base + w(e) bits, 16-bit; `overflow` as the carry.
    auto value = [&](int e, bool &overflow) {
        // Added in 32 bits so that the carry stays visible: base 40000 plus 30000 from the stream
        // is 70000, returned as 4464 with `overflow` set.
        uint32_t v = base[e] + in.bits(width[e]);
        overflow = v > 0xFFFF;
        return static_cast<uint16_t>(v);
    };
    auto truncated = [&]() {
        return fail(r, "the stream ends after " + std::to_string(r.out.size()) +
                           " unpacked bytes without its end mark");
    };

    clock.literal(in.pos, 0, true);
    int first = in.take();
    if (first < 0)
        return fail(r, "the stream has no first byte after its table header");
    r.out.push_back(static_cast<uint8_t>(first));
    r.taken.push_back(static_cast<uint32_t>(in.pos));
    r.literals = 1;
    for (;;) {
        int flag = in.bit(true);
        if (in.truncated)
            return truncated();
        if (flag) {
            clock.literal(in.pos, r.out.size(), false);
            int b = in.take();
            if (b < 0)
                return truncated();
            if (r.out.size() >= max_unpacked)
                return fail(r, "the unpacked data would exceed 65536 bytes");
            r.out.push_back(static_cast<uint8_t>(b));
            r.taken.push_back(static_cast<uint32_t>(in.pos));
            r.literals++;
            continue;
        }
        int k = 0;
        // Counts zero bits up to the first 1; sixteen zeros and a 1 are the end mark. A bit past
        // the end reads as 0, so `truncated` has to be tested before k is used.
        while (k <= end_length_index && !in.bit() && !in.truncated)
            k++;
        if (in.truncated)
            return truncated();
        if (k > end_length_index)
            return fail(r, "bad length index (more than 16 zero bits) after " +
                               std::to_string(r.out.size()) + " unpacked bytes");
        if (k == end_length_index) {
            clock.end();
            break;
        }
        const size_t at = r.out.size();
        bool overflow = false;
        uint32_t length = value(length_entry + k, overflow);
        if (in.truncated)
            return truncated();
        if (overflow || length == 0)
            return fail(r, "match length " + std::string(overflow ? "beyond 65535" : "0") +
                               " after " + std::to_string(at) + " unpacked bytes");
        int group = offset_group(length);
        int e = group + static_cast<int>(in.bits(selector_bits(length)));
        uint32_t offset = value(e, overflow);
        if (in.truncated)
            return truncated();
        if (overflow || offset == 0 || offset > at)
            return fail(r, "match offset " +
                               (overflow ? std::string("beyond 65535") : std::to_string(offset)) +
                               " after " + std::to_string(at) +
                               " unpacked bytes reaches outside the output");
        if (at + length > max_unpacked)
            return fail(r, "the unpacked data would exceed 65536 bytes");
        // Byte by byte, because an offset below the length reads bytes this loop has just written:
        // after a 7, length 4 at offset 1 appends 7 7 7 7.
        for (uint32_t i = 0; i < length; i++) {
            r.out.push_back(r.out[r.out.size() - offset]);
            r.taken.push_back(static_cast<uint32_t>(in.pos));
        }
        r.last_offset_entry = e;
        r.matches++;
        clock.match(
            k, length, offset, at,
            static_cast<uint64_t>(width[length_entry + k] + selector_bits(length) + width[e]));
    }
    r.consumed = in.pos;
    r.bit_buffer = in.buffer;
    r.tstates = clock.tstates;
    r.contended_cycles = clock.contended_cycles;
    return end_of_stream(r, in);
}

} // namespace loompack
