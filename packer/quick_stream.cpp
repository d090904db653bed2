/*
 * Decodes a quick stream, refusing input that breaks the format's rules, and reports each step to
 * a clock that a cost model can supply. A reader hands out bits, gamma values and raw bytes from
 * one shared position, and the main loop turns them into runs and matches appended to the output.
 * The last offset and whether the previous token was a run carry over between tokens, since they
 * decide what the next bits mean.
 */
#include "quick_stream.h"

#include "stream_bytes.h"

namespace loompack {

namespace {

// Reads bits and raw bytes from one pointer, as the Z80 routine does.
struct quick_reader : stream_bytes {
    quick_clock &clock;
    uint8_t buffer = 0; // the bit byte in use
    int left = 0;       // its bits not used yet

    quick_reader(const std::vector<uint8_t> &stream, quick_clock &c)
        : stream_bytes(stream), clock(c) {}

    // Gives bits from the highest down. At the stream's end it returns 0, which is also a valid
    // bit, so callers have to look at `truncated` as well.
    int bit(quick_code code) {
        if (left == 0) {
            if (!more())
                return 0;
            clock.bit_byte(pos, code);
            buffer = s[pos++];
            left = 8;
        }
        left--;
        return (buffer >> left) & 1;
    }
    // Gamma code; 0 when cut short or above `most` (`pairs` then says how far it got).
    uint32_t gamma(quick_code code, uint32_t most, int &pairs) {
        // Each `0 b` pair appends b below a leading 1, and a 1 ends the code: the bits 0 1 0 0 1
        // take v through 1, 3, 6 in two pairs.
        uint32_t v = 1;
        pairs = 0;
        while (!bit(code)) {
            if (truncated)
                return 0;
            v = 2 * v + static_cast<uint32_t>(bit(code));
            pairs++;
            // Testing after each pair stops an overlong code early and keeps v from overflowing.
            if (v > most)
                return 0;
        }
        return truncated ? 0 : v;
    }
};

} // namespace

int decode_quick(const std::vector<uint8_t> &stream, quick_result &r, quick_clock *clock) {
    r = quick_result{};
    quick_clock none;
    quick_clock &c = clock ? *clock : none;
    quick_reader in(stream, c);
    auto where = [&] { return " after " + std::to_string(r.out.size()) + " unpacked bytes"; };
    auto cut = [&] { return fail(r, "the stream ends" + where() + " without its end mark"); };
    // A gamma value of `code`, refused above `most`.
    auto gamma = [&](quick_code code, uint32_t most, const char *what, int &pairs,
                     uint32_t &v) -> bool {
        v = in.gamma(code, most, pairs);
        // Tested before the value, because the reader returns 0 for a cut code and for one out of
        // range alike.
        if (in.truncated) {
            cut();
            return false;
        }
        if (v == 0) {
            fail(r, std::string(what) + " beyond " + std::to_string(most) + where());
            return false;
        }
        return true;
    };
    // Asked for a whole length before its first byte is appended, so the output never passes 65536
    // bytes.
    auto room = [&](uint32_t n) {
        if (r.out.size() + n <= quick::max_unpacked)
            return true;
        fail(r, "the unpacked data would exceed 65536 bytes");
        return false;
    };
    auto copy = [&](uint32_t length, uint32_t offset) {
        if (offset > r.out.size())
            return fail(r, "match offset " + std::to_string(offset) + where() +
                               " reaches before the first unpacked byte") == 0;
        if (!room(length))
            return false;
        // One byte at a time, because the source may overlap what is being written: after `ab`,
        // offset 2 and length 4 append `abab`.
        for (uint32_t i = 0; i < length; i++)
            r.out.push_back(r.out[r.out.size() - offset]);
        return true;
    };

    if (stream.empty())
        return fail(r, "the stream is empty");
    c.start();
    // write_quick starts from the same offset 1; a rep match right after the first run needs both
    // to agree.
    uint32_t rep = 1;
    bool after_run = false, first_run = true;
    for (;;) {
        int pairs = 0;
        bool run = first_run;
        bool rep_match = false;
        if (!first_run) {
            // The token bit: `1` is a new match in either state, `0` a rep
            // match after a run and a run after a match.
            const int b = in.bit(quick_code::token);
            if (in.truncated)
                return cut();
            if (!b)
                (after_run ? rep_match : run) = true;
        }
        first_run = false;
        const size_t at = r.out.size();
        if (run) {
            uint32_t n;
            if (!gamma(quick_code::run_length, quick::max_length, "a literal run", pairs, n))
                return 1;
            if (!room(n))
                return 1;
            // Reported before the literals are taken, while in.pos still points at the first of
            // them.
            c.literal_run(n, pairs, in.pos, at, at == 0);
            for (uint32_t i = 0; i < n; i++) {
                // Raw bytes bypass the bit buffer, whose unused bits stay for the next code.
                const int b = in.take();
                if (b < 0)
                    return cut();
                r.out.push_back(static_cast<uint8_t>(b));
            }
            r.runs++;
            r.literals += n;
            after_run = true;
            continue;
        }
        if (rep_match) {
            uint32_t length;
            if (!gamma(quick_code::rep_length, quick::max_length, "a match length", pairs, length))
                return 1;
            if (!copy(length, rep))
                return 1;
            c.rep_match(length, pairs, rep, at);
            r.rep_matches++;
        } else {
            uint32_t high;
            int high_pairs = 0;
            if (!gamma(quick_code::high, quick::end_high, "an offset's high part", high_pairs,
                       high))
                return 1;
            if (high == quick::end_high) {
                c.end(after_run);
                break;
            }
            c.offset_byte(in.pos);
            const int low = in.take();
            if (low < 0)
                return cut();
            // High 1 with low 0 is offset 1; high 3 with low 16 is 2 * 256 + 16 + 1 = 529.
            const uint32_t offset = (high - 1) * 256 + static_cast<uint32_t>(low) + 1;
            uint32_t g;
            if (!gamma(quick_code::new_length, quick::max_gamma, "a match length", pairs, g))
                return 1;
            uint32_t length = g + 1;
            // A far match has one extra low bit: g = 1 with bit 0 gives 3, the shortest, and g = 2
            // with bit 1 gives 6. As g may reach 65535, the doubled length needs its own check.
            if (high >= quick::far_high) {
                const int b = in.bit(quick_code::length_bit);
                if (in.truncated)
                    return cut();
                length = 2 * g + static_cast<uint32_t>(b) + 1;
                if (length > quick::max_length)
                    return fail(r, "a match length beyond 65535" + where());
            } else if (length > quick::max_length) {
                return fail(r, "a match length beyond 65535" + where());
            }
            if (!copy(length, offset))
                return 1;
            // A rep match leaves this alone, so later ones can reuse the offset across runs.
            rep = offset;
            c.new_match(length, offset, high_pairs, pairs, at, after_run);
            r.new_matches++;
        }
        after_run = false;
    }
    r.consumed = in.pos;
    return end_of_stream(r, in);
}

} // namespace loompack
