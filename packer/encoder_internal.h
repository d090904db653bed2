// What the parts of the block packer share: the costs a code table gives,
// the match finder, the two parses and the choice of a table for a parse.
// Only the packer's own sources include it; encoder.h is the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder.h"

namespace loompack {

constexpr uint32_t no_cost = 0x3FFFFFFF;
constexpr uint32_t long_match = 512; // beyond this, the next positions reuse the match found

// The entry of the group starting at `first` that holds `value`, with its base,
// taking the bases as running sums without 16-bit wrapping: an entry whose true
// base is above 65535 holds no value.
bool find_entry(const code_table &t, int first, uint32_t value, int &entry, uint32_t &base);

// Bits a value costs in a group (selector or unary length index included).
int entry_bits(const code_table &t, int first, int entry);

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

void build_costs(const code_table &t, int first, uint32_t limit, group_costs &g);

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

void find_matches(const std::vector<uint8_t> &d, match_finder &m);

// Length of the match of the bytes from `x` with those from `y`, at most `cap`;
// 0 when their first three bytes differ or byte `probe` does, a quick test
// that the match is no longer than one of `probe` bytes already found.
inline uint32_t match_length(const uint8_t *x, const uint8_t *y, uint32_t probe, uint32_t cap) {
    if (x[probe] != y[probe] || x[0] != y[0] || x[1] != y[1] || x[2] != y[2])
        return 0;
    uint32_t l = 3;
    while (l < cap && x[l] == y[l])
        l++;
    return l;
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
                   time_weight weight, std::vector<token> &tokens);

// Longest codable match at every position, a literal where no match is
// shorter in bits than the bytes it covers.
void parse_greedy(const std::vector<uint8_t> &d, const match_finder &m, const table_costs &c,
                  std::vector<token> &tokens);

// Bits of the stream that `tokens` make under the costs `c`: header, first
// byte and end mark included.
size_t stream_bits(const std::vector<token> &tokens, const table_costs &c);

// The widths that code the lengths and offsets of `tokens` in the fewest bits,
// every value of theirs codable, the entries left over reaching on to `limit`.
code_table choose_table(const std::vector<token> &tokens, uint32_t limit);

// The first table: widths 0, 1, 2, ... so that every group reaches 65535.
code_table first_table();

} // namespace loompack
