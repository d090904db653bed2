#include "encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "turbo_timing.h"

namespace loompack {

namespace {

constexpr uint32_t no_cost = 0x3FFFFFFF;
constexpr int chain_depth = 512;     // positions tried per search in the hash chain
constexpr uint32_t long_match = 512; // beyond this, the next positions reuse the match found
constexpr int entry_depth = 32;      // chain positions tried per parse, for every offset entry
constexpr size_t restart_work = 20 * 49152; // parses times bytes parsed, for the restarts
constexpr int restart_patience = 8;         // restarts in a row without a gain that end them

// The entry of the group starting at `first` that holds `value`, with its base,
// taking the bases as running sums without 16-bit wrapping: an entry whose true
// base is above 65535 holds no value.
bool find_entry(const code_table &t, int first, uint32_t value, int &entry, uint32_t &base) {
    uint32_t b = 1;
    for (int e = first; e < first + group_size(first); e++) {
        uint32_t next = b + (1u << t.width[e]);
        if (value >= b && value < next && value <= 0xFFFF) {
            entry = e;
            base = b;
            return true;
        }
        b = next;
    }
    return false;
}

// Bits a value costs in a group (selector or unary length index included).
int entry_bits(const code_table &t, int first, int entry) {
    if (first == length_entry)
        return entry + 1 + t.width[entry];
    return (first == offset1_entry ? 2 : 4) + t.width[entry];
}

// Costs of every value 1..limit of one group under a table.
struct group_costs {
    std::vector<uint32_t> cost; // index: value; no_cost when it cannot be coded
    uint32_t max_value = 0;     // largest codable value up to limit
    // Per entry: first and last value held (last clipped to limit), bits.
    uint32_t lo[16] = {}, hi[16] = {};
    uint32_t bits[16] = {};
    int used = 0;               // entries holding values up to limit
    std::vector<uint8_t> entry; // index: value; the entry holding it (within the group)
};

void build_costs(const code_table &t, int first, uint32_t limit, group_costs &g) {
    g.cost.assign(limit + 1, no_cost);
    g.entry.assign(limit + 1, 0);
    g.used = 0;
    uint32_t b = 1;
    for (int e = 0; e < group_size(first) && b <= limit; e++) {
        uint32_t last = std::min<uint32_t>(b + (1u << t.width[first + e]) - 1, limit);
        uint32_t c = static_cast<uint32_t>(entry_bits(t, first, first + e));
        for (uint32_t v = b; v <= last; v++) {
            g.cost[v] = c;
            g.entry[v] = static_cast<uint8_t>(e);
        }
        g.lo[e] = b;
        g.hi[e] = last;
        g.bits[e] = c;
        g.used = e + 1;
        b = last + 1;
    }
    g.max_value = b - 1;
}

struct table_costs {
    group_costs length, offset1, offset2, offset3;
};

// Match candidates of every position. For lengths of 3 or more: pairs of
// (length, offset) with both rising, each offset the smallest found that gives
// at least its length. For lengths 1 and 2: the smallest offset, 0 if none.
// The chains lead from a position to the one before it with the same byte,
// the same two bytes, or the same hash of three bytes (-1: none), so that a
// parse can look for the nearest occurrence in every offset entry of its table.
struct match_finder {
    std::vector<uint32_t> first; // candidates of position i: [first[i], first[i+1])
    std::vector<uint32_t> len, off;
    std::vector<uint32_t> near1, near2;
    std::vector<int32_t> prev1, prev2, prev3;
    std::vector<uint8_t> in_long; // 1 inside a match longer than long_match
};

void find_matches(const std::vector<uint8_t> &d, match_finder &m) {
    const uint32_t n = static_cast<uint32_t>(d.size());
    m.first.assign(n + 1, 0);
    m.near1.assign(n, 0);
    m.near2.assign(n, 0);
    m.prev1.assign(n, -1);
    m.prev2.assign(n, -1);
    m.prev3.assign(n, -1);
    m.in_long.assign(n, 0);
    m.len.clear();
    m.off.clear();
    std::vector<int32_t> last1(256, -1), last2(65536, -1), head(1 << 16, -1);
    std::vector<int32_t> &prev = m.prev3;
    uint32_t carry_len = 0, carry_off = 0; // a long match found earlier, still running
    for (uint32_t i = 0; i < n; i++) {
        m.first[i] = static_cast<uint32_t>(m.len.size());
        m.prev1[i] = last1[d[i]];
        if (last1[d[i]] >= 0)
            m.near1[i] = i - static_cast<uint32_t>(last1[d[i]]);
        last1[d[i]] = static_cast<int32_t>(i);
        if (i + 1 < n) {
            uint32_t k2 = static_cast<uint32_t>(d[i]) << 8 | d[i + 1];
            m.prev2[i] = last2[k2];
            if (last2[k2] >= 0)
                m.near2[i] = i - static_cast<uint32_t>(last2[k2]);
            last2[k2] = static_cast<int32_t>(i);
        }
        if (i + 3 > n)
            continue;
        uint32_t key =
            static_cast<uint32_t>(d[i]) << 16 | static_cast<uint32_t>(d[i + 1]) << 8 | d[i + 2];
        uint32_t h = (key * 2654435761u) >> 16;
        if (carry_len > long_match) {
            // Inside a long match: its tail is the candidate here.
            carry_len--;
            m.in_long[i] = 1;
            m.len.push_back(carry_len);
            m.off.push_back(carry_off);
        } else if (i > 0) {
            const uint32_t limit = n - i;
            uint32_t best = 2;
            int depth = 0;
            for (int32_t p = head[h]; p >= 0 && depth < chain_depth; p = prev[p], depth++) {
                const uint8_t *a = &d[p];
                const uint8_t *b = &d[i];
                if (a[best] != b[best] || a[0] != b[0] || a[1] != b[1] || a[2] != b[2])
                    continue;
                uint32_t l = 3;
                while (l < limit && a[l] == b[l])
                    l++;
                if (l > best) {
                    best = l;
                    m.len.push_back(l);
                    m.off.push_back(i - static_cast<uint32_t>(p));
                    if (l == limit)
                        break;
                }
            }
            if (best > long_match) {
                m.in_long[i] = 1;
                carry_len = best;
                carry_off = m.off.back();
            }
        }
        prev[i] = head[h];
        head[h] = static_cast<int32_t>(i);
    }
    m.first[n] = static_cast<uint32_t>(m.len.size());
}

// Weight of one bit in the parse's costs; one T-state of unpacking weighs
// mu / 8 against it (see parse_optimal).
constexpr int64_t bit_weight = 1 << 20;

// Shortest parse under the costs of one table: the fewest bits when mu is 0,
// else the least bits * bit_weight + mu * (8 * T-states of decompress), so
// that a larger mu buys a faster unpacking with more bits. Every position's
// cheapest way in is found by range-minimum updates: a match of a given offset
// costs the same for all lengths of one length entry, apart from the copy time
// per byte, which is moved into a potential (position * copy cost) so that
// ranges stay flat.
struct time_weight {
    int64_t before, after; // mu before position `split`, and from there on
    uint32_t split = 0;
};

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
                        static_cast<int64_t>(z80_time::bit_byte)) -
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
                     length_time[k] + static_cast<int64_t>(z80_time::bit_byte) * bits);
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
                const uint8_t *x = &d[p];
                const uint8_t *y = &d[i];
                const uint32_t probe_at = have < 3 ? 2 : have;
                if (x[probe_at] != y[probe_at] || x[0] != y[0] || x[1] != y[1] || x[2] != y[2])
                    continue;
                uint32_t l = 3;
                while (l < cap && x[l] == y[l])
                    l++;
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

// Longest codable match at every position, a literal where no match is
// shorter in bits than the bytes it covers.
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

size_t stream_bits(const std::vector<token> &tokens, const table_costs &c) {
    size_t bits = header_bytes * 8 + 8 + 18;
    for (const token &t : tokens) {
        if (t.offset == 0) {
            bits += 9;
            continue;
        }
        const group_costs &g = t.length == 1 ? c.offset1 : t.length == 2 ? c.offset2 : c.offset3;
        bits += 1 + c.length.cost[t.length] + g.cost[t.offset];
    }
    return bits;
}

// Widths for one group that code the values counted in `hist` (index: value)
// in the fewest bits, all of them codable. Dynamic programming over (entry,
// first value still to hold).
void choose_group(const std::vector<uint32_t> &hist, int first, uint32_t limit, code_table &t) {
    const int entries = group_size(first);
    uint32_t top = 0;
    for (uint32_t v = 1; v < hist.size(); v++)
        if (hist[v])
            top = v;
    for (int e = 0; e < entries; e++)
        t.width[first + e] = 0;
    if (top == 0)
        return;
    std::vector<uint64_t> sum(top + 1, 0);
    for (uint32_t v = 1; v <= top; v++)
        sum[v] = sum[v - 1] + hist[v];
    const uint64_t unreachable = std::numeric_limits<uint64_t>::max() / 4;
    const size_t row = top + 2;
    // f[b]: the fewest bits for the values from b on with the entries from e
    // on; `rest` the same for e + 1. Widths are tried in rising order, each
    // over all b at once, and a tie keeps the narrower width.
    std::vector<uint64_t> f(row, unreachable), rest(row, unreachable);
    std::vector<uint8_t> choice(entries * row, 0);
    rest[top + 1] = 0;
    for (int e = entries - 1; e >= 0; e--) {
        const uint64_t extra = first == length_entry ? static_cast<uint64_t>(e) + 1 : 0;
        std::fill(f.begin(), f.end(), unreachable);
        f[top + 1] = 0;
        uint8_t *pick = &choice[e * row];
        for (uint32_t w = 0; w < 16; w++) {
            const uint64_t bits = w + extra;
            const uint32_t step = 1u << w;
            // Entries that end inside the values, then those that reach past the last.
            const uint32_t inside = top + 1 > step ? top + 1 - step : 0;
            for (uint32_t b = 1; b <= inside; b++) {
                const uint64_t cost = (sum[b + step - 1] - sum[b - 1]) * bits + rest[b + step];
                if (cost < f[b]) {
                    f[b] = cost;
                    pick[b] = static_cast<uint8_t>(w);
                }
            }
            for (uint32_t b = std::max<uint32_t>(inside + 1, 1); b <= top; b++) {
                const uint64_t cost = (sum[top] - sum[b - 1]) * bits;
                if (cost < f[b]) {
                    f[b] = cost;
                    pick[b] = static_cast<uint8_t>(w);
                }
            }
        }
        std::swap(f, rest);
    }
    uint32_t b = 1;
    int e = 0;
    for (; e < entries && b <= top; e++) {
        t.width[first + e] = choice[e * row + b];
        b += 1u << t.width[first + e];
    }
    // The entries left over cost nothing in this parse: they reach on to the
    // largest value, so that the next parse may use values this one did not.
    for (; e < entries && b <= limit; e++) {
        const uint32_t rest = limit - b + 1, left = static_cast<uint32_t>(entries - e);
        int w = 0;
        while (w < 15 && (static_cast<uint64_t>(left) << w) < rest)
            w++;
        t.width[first + e] = static_cast<uint8_t>(w);
        b += 1u << w;
    }
}

code_table choose_table(const std::vector<token> &tokens, uint32_t limit) {
    std::vector<uint32_t> lengths(limit + 1, 0), off1(limit + 1, 0), off2(limit + 1, 0),
        off3(limit + 1, 0);
    for (const token &t : tokens) {
        if (t.offset == 0)
            continue;
        lengths[t.length]++;
        (t.length == 1 ? off1 : t.length == 2 ? off2 : off3)[t.offset]++;
    }
    code_table t;
    choose_group(lengths, length_entry, limit, t);
    choose_group(off3, offset3_entry, limit, t);
    choose_group(off2, offset2_entry, limit, t);
    choose_group(off1, offset1_entry, limit, t);
    return t;
}

// The first table: widths 0, 1, 2, ... so that every group reaches 65535.
code_table first_table() {
    code_table t;
    for (int e = 0; e < table_entries; e++)
        t.width[e] = static_cast<uint8_t>(e % 16);
    return t;
}

} // namespace

uint64_t tstates_of_seconds(double seconds) {
    return static_cast<uint64_t>(
        std::llround(seconds * static_cast<double>(turbo_timing::clock_hz)));
}

bool codable(const code_table &t, int first, uint32_t value, int *bits) {
    int e;
    uint32_t base;
    if (!find_entry(t, first, value, e, base))
        return false;
    if (bits)
        *bits = entry_bits(t, first, e);
    return true;
}

int write_stream(const std::vector<uint8_t> &data, const code_table &t,
                 const std::vector<token> &tokens, std::vector<uint8_t> &stream) {
    if (data.empty())
        return 1;
    stream_writer w;
    for (int e = 0; e < table_entries; e++)
        w.bits(t.width[e], 4);
    w.literal(data[0]);
    size_t pos = 1;
    for (const token &tk : tokens) {
        if (tk.length == 0 || pos + tk.length > data.size())
            return 1;
        if (tk.offset == 0) {
            if (tk.length != 1)
                return 1;
            w.bit(1);
            w.literal(data[pos++]);
            continue;
        }
        int le, oe;
        uint32_t lb, ob;
        const int group = offset_group(tk.length);
        if (tk.offset > pos || !find_entry(t, length_entry, tk.length, le, lb) ||
            !find_entry(t, group, tk.offset, oe, ob))
            return 1;
        w.bit(0);
        for (int k = 0; k < le; k++)
            w.bit(0);
        w.bit(1);
        w.bits(tk.length - lb, t.width[le]);
        w.bits(static_cast<uint32_t>(oe - group), selector_bits(tk.length));
        w.bits(tk.offset - ob, t.width[oe]);
        pos += tk.length;
    }
    if (pos != data.size())
        return 1;
    w.bit(0);
    for (int k = 0; k < end_length_index; k++)
        w.bit(0);
    w.bit(1);
    stream = std::move(w.out);
    return 0;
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
