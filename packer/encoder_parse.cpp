// The parses of a block into tokens under the costs of one table.
#include <algorithm>
#include <limits>

#include "encoder_internal.h"

namespace loompack {

namespace {

constexpr int entry_depth = 32; // chain positions tried per parse, for every offset entry

} // namespace

void parse_optimal(const std::vector<uint8_t> &d, const match_finder &m, const table_costs &c,
                   time_weight weight, std::vector<token> &tokens) {
    tokens.clear();
    const uint32_t n = static_cast<uint32_t>(d.size());
    if (n < 2)
        return;
    uint32_t size = 1;
    while (size < n + 1)
        size <<= 1;
    // A way into a position: cost (potential included), then the position it
    // comes from and the offset (0: literal), which also break ties.
    struct way {
        int64_t cost;
        uint64_t how;
        bool operator<(const way &o) const {
            return cost < o.cost || (cost == o.cost && how < o.how);
        }
    };
    const way none{std::numeric_limits<int64_t>::max(), 0};
    std::vector<way> tag(2 * size, none);
    auto make = [](int64_t cost, uint32_t from, uint32_t offset) {
        return way{cost, static_cast<uint64_t>(from) << 17 | offset};
    };
    auto update = [&](uint32_t l, uint32_t r, way v) {
        for (l += size, r += size + 1; l < r; l >>= 1, r >>= 1) {
            if (l & 1) {
                tag[l] = std::min(tag[l], v);
                l++;
            }
            if (r & 1) {
                --r;
                tag[r] = std::min(tag[r], v);
            }
        }
    };
    auto query = [&](uint32_t p) {
        way v = none;
        for (p += size; p; p >>= 1)
            v = std::min(v, tag[p]);
        return v;
    };
    // Costs. Time in eighths of a T-state: each bit brings 1/8 of a bit byte's load.
    // The weight is the one of the position a token starts at, but a match's
    // copy time is weighed byte by byte at the weight of the byte it writes,
    // so that the potential keeps ranges flat across the split as well.
    int64_t mu = -1, copy = 0, literal = 0;
    auto set_weight = [&](int64_t w) {
        mu = w;
        copy = mu * 8 * static_cast<int64_t>(z80_time::copy_byte);
        literal = bit_weight * 9 +
                  mu * (8 * static_cast<int64_t>(z80_time::literal) +
                        static_cast<int64_t>(z80_time::flag_bit_byte)) -
                  copy;
    };
    int64_t length_time[16] = {};
    for (int k = 0; k < c.length.used; k++) {
        const int64_t w = c.length.bits[k] - (k + 1);
        length_time[k] = 8 * (static_cast<int64_t>(z80_time::index_bit) * (k + 1) +
                              static_cast<int64_t>(z80_time::index_zero) * k +
                              static_cast<int64_t>(z80_time::value_bit) * w);
    }
    // A match without its copy time: offset bits include the selector.
    auto match = [&](uint32_t length_bits, int k, uint32_t offset_bits, uint32_t length) {
        const int64_t bits = 1 + length_bits + offset_bits;
        return bit_weight * bits +
               mu * (8 * static_cast<int64_t>(z80_time::match + z80_time::length_test(length) +
                                              z80_time::value_bit * offset_bits) +
                     length_time[k] + static_cast<int64_t>(z80_time::flag_bit_byte) +
                     static_cast<int64_t>(z80_time::bit_byte) * (bits - 1));
    };
    auto length_index = [&](uint32_t length) {
        int k = 0;
        while (c.length.hi[k] < length)
            k++;
        return k;
    };
    const group_costs &lc = c.length;

    // Offsets tried at every position besides the match finder's: those of
    // entries holding at most 4 values. The table gives a frequent offset
    // (a screen's row distance, a map's width) such an entry of its own, and
    // it may pay to use it where a nearer offset would give a longer match.
    struct probe {
        uint32_t offset, cost;
    };
    auto probes_of = [&](const group_costs &g, size_t most) {
        std::vector<probe> v;
        for (int e = 0; e < g.used; e++)
            for (uint32_t o = g.lo[e]; g.hi[e] - g.lo[e] < 4 && o <= g.hi[e] && v.size() < most;
                 o++)
                v.push_back({o, g.bits[e]});
        return v;
    };
    const std::vector<probe> probes1 = probes_of(c.offset1, 16), probes2 = probes_of(c.offset2, 64),
                             probes3 = probes_of(c.offset3, 32);
    // Length of the match at each position for each offset of probes3.
    std::vector<std::vector<uint16_t>> run(probes3.size());
    for (size_t p = 0; p < probes3.size(); p++) {
        const uint32_t o = probes3[p].offset;
        run[p].assign(n + 1, 0);
        for (uint32_t i = n; i-- > o;)
            if (d[i] == d[i - o])
                run[p][i] = static_cast<uint16_t>(std::min<uint32_t>(run[p][i + 1] + 1u, 0xFFFF));
    }

    // Candidates for lengths of 3 or more: a longest length and its offset.
    struct candidate {
        uint32_t hi, offset, cost;
    };
    std::vector<candidate> cands;
    struct segment {
        uint32_t lo, hi, offset, cost; // lengths lo..hi with one offset
    };
    std::vector<segment> segments;
    std::vector<way> best(n + 1, none);
    tag[size + 1] = make(0, 0, 0);
    const int k1 = lc.max_value >= 1 ? length_index(1) : 0;
    const int k2 = lc.max_value >= 2 ? length_index(2) : 0;
    auto fewest_bits = [](const group_costs &g) {
        uint32_t f = no_cost;
        for (int e = 0; e < g.used; e++)
            f = std::min(f, g.bits[e]);
        return f;
    };
    const uint32_t fewest1 = fewest_bits(c.offset1), fewest2 = fewest_bits(c.offset2),
                   fewest3 = fewest_bits(c.offset3);
    // The cheapest offset of an earlier occurrence along an exact chain (the
    // nearest among the cheapest), 0 if none is codable.
    auto cheapest_along = [&](const std::vector<int32_t> &chain, uint32_t i, const group_costs &g,
                              uint32_t fewest, uint32_t &bits) {
        uint32_t offset = 0;
        bits = no_cost;
        int depth = 0;
        for (int32_t p = chain[i]; p >= 0 && depth < entry_depth; p = chain[p], depth++) {
            const uint32_t o = i - static_cast<uint32_t>(p);
            if (o > g.max_value)
                break;
            if (g.cost[o] < bits) {
                bits = g.cost[o];
                offset = o;
                if (bits == fewest)
                    break;
            }
        }
        return offset;
    };
    for (uint32_t i = 1; i <= n; i++) {
        best[i] = query(i);
        if (i == n)
            break;
        if (int64_t w = i < weight.split ? weight.before : weight.after; w != mu)
            set_weight(w);
        const int64_t dp = best[i].cost;
        update(i + 1, i + 1, make(dp + literal, i, 0));
        uint32_t bits;
        if (lc.max_value >= 1) {
            if (uint32_t o = cheapest_along(m.prev1, i, c.offset1, fewest1, bits))
                update(i + 1, i + 1, make(dp + match(lc.cost[1], k1, bits, 1), i, o));
            for (const probe &p : probes1)
                if (p.offset <= i && d[i - p.offset] == d[i])
                    update(i + 1, i + 1, make(dp + match(lc.cost[1], k1, p.cost, 1), i, p.offset));
        }
        if (lc.max_value >= 2 && i + 2 <= n) {
            if (uint32_t o = cheapest_along(m.prev2, i, c.offset2, fewest2, bits))
                update(i + 2, i + 2, make(dp + match(lc.cost[2], k2, bits, 2), i, o));
            for (const probe &p : probes2)
                if (p.offset <= i && d[i - p.offset] == d[i] && d[i + 1 - p.offset] == d[i + 1])
                    update(i + 2, i + 2, make(dp + match(lc.cost[2], k2, p.cost, 2), i, p.offset));
        }
        if (lc.max_value < 3 || i + 3 > n)
            continue;

        // The longest match in every offset entry, along the hash chain:
        // a farther offset in a cheaper entry may pay for a shorter length.
        cands.clear();
        const uint32_t cap = std::min(n - i, lc.max_value);
        if (!m.in_long[i]) {
            uint32_t len[16] = {}, off[16] = {};
            int depth = 0;
            for (int32_t p = m.prev3[i]; p >= 0 && depth < entry_depth; p = m.prev3[p], depth++) {
                const uint32_t o = i - static_cast<uint32_t>(p);
                if (o > c.offset3.max_value)
                    break;
                const int e = c.offset3.entry[o];
                const uint32_t have = len[e];
                if (have >= cap)
                    continue;
                const uint32_t l = match_length(&d[p], &d[i], have < 3 ? 2 : have, cap);
                if (l > have) {
                    len[e] = l;
                    off[e] = o;
                    if (l == cap && c.offset3.bits[e] == fewest3)
                        break;
                }
            }
            for (int e = 0; e < c.offset3.used; e++)
                if (len[e] >= 3)
                    cands.push_back({len[e], off[e], c.offset3.bits[e]});
        }
        // The match finder's, which reach further along a long match.
        for (uint32_t j = m.first[i]; j < m.first[i + 1]; j++)
            if (c.offset3.cost[m.off[j]] != no_cost)
                cands.push_back({std::min(m.len[j], cap), m.off[j], c.offset3.cost[m.off[j]]});
        for (size_t p = 0; p < probes3.size(); p++) {
            const uint32_t hi = std::min<uint32_t>(run[p][i], cap);
            if (probes3[p].offset <= i && hi >= 3)
                cands.push_back({hi, probes3[p].offset, probes3[p].cost});
        }
        // For every length the cheapest candidate that reaches it.
        std::sort(cands.begin(), cands.end(), [](const candidate &x, const candidate &y) {
            return x.cost < y.cost || (x.cost == y.cost && x.offset < y.offset);
        });
        segments.clear();
        uint32_t covered = 2;
        for (const candidate &cd : cands)
            if (cd.hi > covered) {
                segments.push_back({covered + 1, cd.hi, cd.offset, cd.cost});
                covered = cd.hi;
            }
        for (const segment &sg : segments) {
            for (int k = 0; k < lc.used && lc.lo[k] <= sg.hi; k++) {
                if (lc.hi[k] < sg.lo)
                    continue;
                uint32_t lo = std::max(sg.lo, lc.lo[k]), hi = std::min(sg.hi, lc.hi[k]);
                if (lo < 256 && hi >= 256) { // lengths from 256 on are tested faster
                    update(i + 256, i + hi,
                           make(dp + match(lc.bits[k], k, sg.cost, 256), i, sg.offset));
                    hi = 255;
                }
                update(i + lo, i + hi, make(dp + match(lc.bits[k], k, sg.cost, lo), i, sg.offset));
            }
        }
    }
    for (uint32_t j = n; j > 1;) {
        uint32_t from = static_cast<uint32_t>(best[j].how >> 17) & 0x1FFFF;
        uint32_t offset = static_cast<uint32_t>(best[j].how) & 0x1FFFF;
        tokens.push_back({j - from, offset});
        j = from;
    }
    std::reverse(tokens.begin(), tokens.end());
}

void parse_greedy(const std::vector<uint8_t> &d, const match_finder &m, const table_costs &c,
                  std::vector<token> &tokens) {
    tokens.clear();
    const uint32_t n = static_cast<uint32_t>(d.size());
    const group_costs &lc = c.length;
    for (uint32_t i = 1; i < n;) {
        token t{1, 0};
        uint32_t bits = 9;
        uint32_t e = m.first[i];
        while (e < m.first[i + 1] && c.offset3.cost[m.off[e]] != no_cost)
            e++;
        if (e > m.first[i] && lc.max_value >= 3) {
            uint32_t l = std::min(m.len[e - 1], lc.max_value);
            t = {l, m.off[e - 1]};
            bits = 1 + lc.cost[l] + c.offset3.cost[t.offset];
        } else if (uint32_t o = m.near2[i];
                   o && i + 2 <= n && lc.max_value >= 2 && c.offset2.cost[o] != no_cost) {
            t = {2, o};
            bits = 1 + lc.cost[2] + c.offset2.cost[o];
        } else if (uint32_t o = m.near1[i];
                   o && lc.max_value >= 1 && c.offset1.cost[o] != no_cost) {
            t = {1, o};
            bits = 1 + lc.cost[1] + c.offset1.cost[o];
        }
        if (bits >= 9 * t.length)
            t = {1, 0};
        tokens.push_back(t);
        i += t.length;
    }
}

} // namespace loompack
