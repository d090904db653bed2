// The costs a code table gives each length and offset, and the choice of a
// table for a parse.
#include <algorithm>
#include <limits>

#include "encoder_internal.h"

namespace loompack {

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

int entry_bits(const code_table &t, int first, int entry) {
    if (first == length_entry)
        return entry + 1 + t.width[entry];
    return (first == offset1_entry ? 2 : 4) + t.width[entry];
}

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

namespace {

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

} // namespace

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

bool codable(const code_table &t, int first, uint32_t value, int *bits) {
    int e;
    uint32_t base;
    if (!find_entry(t, first, value, e, base))
        return false;
    if (bits)
        *bits = entry_bits(t, first, e);
    return true;
}

} // namespace loompack
