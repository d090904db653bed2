// Packing a block: the refinement of table and parse from several starts,
// the restarts near the best table, and the search that meets a time limit.
#include "encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "encoder_internal.h"
#include "turbo_timing.h"

namespace loompack {

namespace {

constexpr size_t restart_work = 20 * 49152; // parses times bytes parsed, for the restarts
constexpr int restart_patience = 8;         // restarts in a row without a gain that end them

} // namespace

uint64_t tstates_of_seconds(double seconds) {
    return static_cast<uint64_t>(
        std::llround(seconds * static_cast<double>(turbo_timing::clock_hz)));
}

std::vector<uint8_t> pack_block(const std::vector<uint8_t> &data, parse_mode mode, pack_info *info,
                                uint64_t max_tstates) {
    if (data.empty() || data.size() > max_unpacked)
        return {};
    const uint32_t limit = static_cast<uint32_t>(std::max<size_t>(data.size() - 1, 1));
    match_finder m;
    find_matches(data, m);
    table_costs c;
    int rounds = 0;
    auto set_costs = [&](const code_table &t) {
        build_costs(t, length_entry, limit, c.length);
        build_costs(t, offset1_entry, limit, c.offset1);
        build_costs(t, offset2_entry, limit, c.offset2);
        build_costs(t, offset3_entry, limit, c.offset3);
    };
    struct packed {
        code_table table;
        std::vector<token> tokens;
        size_t bits = std::numeric_limits<size_t>::max();
        uint64_t tstates = std::numeric_limits<uint64_t>::max();
    };
    auto time_of = [&](packed &p) {
        std::vector<uint8_t> stream;
        decode_result r;
        write_stream(data, p.table, p.tokens, stream);
        decode_stream(stream, r);
        p.tstates = r.tstates;
    };

    // Parse, choose the widths that code that parse best, parse again with
    // them, while the stream gets shorter.
    packed best;
    std::vector<token> tokens;
    auto refine = [&](code_table t, parse_mode how) {
        size_t last = std::numeric_limits<size_t>::max();
        for (int round = 0; round < 32; round++) {
            set_costs(t);
            if (how == parse_mode::optimal)
                parse_optimal(data, m, c, {0, 0}, tokens);
            else
                parse_greedy(data, m, c, tokens);
            rounds++;
            size_t bits = stream_bits(tokens, c);
            if (bits >= last)
                break;
            last = bits;
            if (bits < best.bits)
                best = {t, tokens, bits};
            t = choose_table(tokens, limit);
        }
    };
    if (mode == parse_mode::optimal) {
        // Start also from the table the greedy parse settles in. The optimal
        // parse under a table is never longer than the greedy one under it
        // (its candidates include the greedy choices), so the result is never
        // longer than the greedy stream, and this start sometimes leads the
        // refinement to a better table than the plain first one.
        refine(first_table(), parse_mode::greedy);
        const code_table greedy_table = best.table;
        best = packed{};
        refine(first_table(), parse_mode::optimal);
        refine(greedy_table, parse_mode::optimal);
        // Then from tables near the best one, some widths a step or two off,
        // until several in a row bring nothing or the parses tried add up to
        // the budget (about 20 parses of 48 KiB). Not for a stream that is
        // too slow already: the search below weighs time and sets its table.
        uint32_t seed = 0x2545F491;
        auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            return seed;
        };
        time_of(best);
        const bool too_slow = max_tstates && best.tstates > max_tstates;
        const int budget =
            too_slow ? 0 : static_cast<int>(std::min<size_t>(restart_work / data.size(), 400));
        const packed in_time_start = best;
        for (int fruitless = 0; fruitless < restart_patience && rounds < budget;) {
            const size_t before = best.bits;
            code_table t = best.table;
            for (int e = 0; e < table_entries; e++) {
                static constexpr int step[8] = {-2, -1, 1, 2, 0, 0, 0, 0};
                t.width[e] =
                    static_cast<uint8_t>(std::clamp(t.width[e] + step[next() >> 29], 0, 15));
            }
            refine(t, parse_mode::optimal);
            fruitless = best.bits < before ? 0 : fruitless + 1;
        }
        // With a limit, a shorter stream that is too slow does not replace
        // one in time.
        if (max_tstates && budget) {
            time_of(best);
            if (best.tstates > max_tstates)
                best = in_time_start;
        }
    } else {
        refine(first_table(), parse_mode::greedy);
    }
    time_of(best);

    if (mode == parse_mode::optimal && max_tstates && best.tstates > max_tstates) {
        // Too slow to unpack: weigh time against bits, more and more, until
        // the stream unpacks in time; then halve the gap to the weight that
        // was too light, keeping the shortest stream that is in time.
        packed in_time, fastest = best;
        auto consider = [&](const packed &p) {
            if (p.tstates <= max_tstates && p.bits < in_time.bits)
                in_time = p;
            if (p.tstates < fastest.tstates)
                fastest = p;
        };
        auto weighed = [&](code_table t, int64_t mu, int most_rounds) {
            packed p;
            int64_t last = std::numeric_limits<int64_t>::max();
            for (int round = 0; round < most_rounds; round++) {
                set_costs(t);
                parse_optimal(data, m, c, {mu, mu}, tokens);
                rounds++;
                packed q{t, tokens, stream_bits(tokens, c)};
                time_of(q);
                int64_t cost = bit_weight * static_cast<int64_t>(q.bits) +
                               mu * 8 * static_cast<int64_t>(q.tstates);
                if (cost >= last)
                    break;
                last = cost;
                p = q;
                t = choose_table(tokens, limit);
            }
            consider(p);
            return p;
        };
        // mu = bit_weight / 768 weighs a T-state like a bit's share of the
        // 96 T-states decompress spends on one.
        int64_t light = 0, heavy = 0;
        code_table t = best.table;
        for (int64_t mu = 16; mu <= (1 << 22); mu *= 4) {
            packed p = weighed(t, mu, 3);
            t = p.table;
            if (p.tstates <= max_tstates) {
                heavy = mu;
                break;
            }
            light = mu;
        }
        for (int step = 0; heavy && light && step < 3 && heavy - light > 1; step++) {
            const int64_t mu =
                static_cast<int64_t>(std::sqrt(static_cast<double>(light) * heavy) + 0.5);
            if (mu <= light || mu >= heavy)
                break;
            packed p = weighed(in_time.table, mu, 2);
            (p.tstates <= max_tstates ? heavy : light) = mu;
        }
        // Between the last two weights: the lighter one up to a position, the
        // heavier one after it, moving the position to use up the time left.
        uint32_t fits = 0, late = static_cast<uint32_t>(data.size());
        for (int step = 0; heavy && step < 6; step++) {
            const uint32_t split = fits + (late - fits) / 2;
            set_costs(in_time.table);
            parse_optimal(data, m, c, {light, heavy, split}, tokens);
            rounds++;
            packed p{in_time.table, tokens, stream_bits(tokens, c)};
            time_of(p);
            consider(p);
            (p.tstates <= max_tstates ? fits : late) = split;
        }
        best = in_time.bits != std::numeric_limits<size_t>::max() ? in_time : fastest;
    }

    std::vector<uint8_t> stream;
    write_stream(data, best.table, best.tokens, stream);
    if (info) {
        info->bits = best.bits;
        info->rounds = rounds;
        info->table = best.table;
        info->tstates = best.tstates;
        info->literals = 1;
        info->matches = 0;
        for (const token &tk : best.tokens)
            (tk.offset ? info->matches : info->literals)++;
    }
    return stream;
}

} // namespace loompack
