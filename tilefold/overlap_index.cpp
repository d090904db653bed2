// The overlap index and phase 1 of the packing: allocate_tables builds the
// index with the tables, build_tables sets the initial sums from it, and
// phase1 chains the characters by their overlaps.
//
// The overlap of character i behind character j is at most 7 and is non-zero
// only where a prefix of i equals a suffix of j, so it is never kept as an
// n x n table. Instead every L-byte string that begins or ends a character,
// for L from 1 to 7, is a key listing the characters that begin with it (its
// heads) and those that end with it (its tails): i may follow j with L shared
// bytes exactly when i is a head and j a tail of one key of length L.
//
// Phase 1 takes the largest overlap first. A pair that may be joined now could
// always have been joined before (sums only fall, groups only grow and merge),
// so once no pair with overlap L is left none will come back, and phase 1 runs
// the keys of length 7, then 6, and so on down to 1. At a length L, a pair of
// a key that may be joined with L shared bytes cannot share more, or it would
// have been joined at that larger length. Each key keeps its best pair (the
// smallest sum, then the smallest a, then the smallest b) and is looked at
// again only when one of its characters changed.
#include "packing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct Key {
    int32_t heads_begin, heads_count; // into ix.key_heads
    int32_t tails_begin, tails_count; // into ix.key_tails
    uint64_t best;                    // packed best pair, no_pair when there is none
};

// A pair packed so that integer order is the order of choice: the sum, then
// a, then b (sums are not negative and indices fit in 15 bits).
constexpr uint64_t no_pair = ~uint64_t(0);
uint64_t pack_pair(int32_t s, int32_t a, int32_t b) {
    return (uint64_t(uint32_t(s)) << 30) | (uint64_t(uint32_t(a)) << 15) | uint64_t(uint32_t(b));
}
int32_t pair_a(uint64_t pair) {
    return int32_t((pair >> 15) & 0x7FFF);
}
int32_t pair_b(uint64_t pair) {
    return int32_t(pair & 0x7FFF);
}
int32_t pair_sum(uint64_t pair) {
    return int32_t(pair >> 30);
}

// A key of the current length with its best pair, as held in the heap.
using Ranked = std::pair<uint64_t, int32_t>;

// The overlap index and the working state of phase 1. The index is built once
// by allocate_tables; phase 1 then only shortens the keys' lists.
struct OverlapIndex {
    // The index.
    std::vector<int32_t> prefix_key; // [8 * i + L]: the key of the first L bytes of i
    std::vector<int32_t> suffix_key; // [8 * i + L]: the key of the last L bytes of i
    std::vector<Key> keys;
    int32_t level_first_key[9]; // keys of length L: level_first_key[L] to [L + 1] - 1
    std::vector<int32_t> key_heads, key_tails;

    // The sums a join has already lowered, marked with its join_stamp.
    std::vector<uint32_t> head_seen, tail_seen;
    uint32_t join_stamp = 0;

    int current_level = 0; // key length phase 1 is working on, 0 outside phase 1
    // The keys of the current length that a head or a tail belongs to.
    std::vector<int32_t> head_level_key, tail_level_key;
    // key_dirty: 0 clean, 1 waiting to be ranked again, 2 without heads or
    // without tails, so without pairs for the rest of the phase.
    std::vector<int32_t> dirty_keys;
    std::vector<uint8_t> key_dirty;
    // Min-heap of (best pair, key) entries for the keys of the current length.
    // A key's entry is pushed whenever its best pair changes; entries that no
    // longer match their key's best pair are dropped when they come to the top.
    std::vector<Ranked> ranked;
    size_t level_key_count = 0;
};
OverlapIndex ix;

uint64_t first_bytes(int32_t i, int len) {
    uint64_t value = 0;
    for (int k = 0; k < len; k++)
        value = (value << 8) | bunch[8 * i + k];
    return value;
}

uint64_t last_bytes(int32_t i, int len) {
    uint64_t value = 0;
    for (int k = 8 - len; k < 8; k++)
        value = (value << 8) | bunch[8 * i + k];
    return value;
}

// Longest proper border (a prefix that is also a suffix) of text[0..len-1].
int longest_border(const uint8_t *text, int len) {
    for (int b = len - 1; b > 0; b--)
        if (memcmp(text, text + len - b, size_t(b)) == 0)
            return b;
    return 0;
}

void build_keys() {
    int32_t n = numchars;
    ix.prefix_key.assign(size_t(8) * size_t(n), -1);
    ix.suffix_key.assign(size_t(8) * size_t(n), -1);
    ix.keys.clear();
    std::vector<std::pair<uint64_t, int32_t>> items(2 * size_t(n)); // value, 2i or 2i + 1
    std::vector<int32_t> item_key(2 * size_t(n));
    std::vector<int32_t> heads_fill, tails_fill;
    int32_t total_heads = 0, total_tails = 0;
    for (int len = 1; len <= 7; len++) {
        ix.level_first_key[len] = int32_t(ix.keys.size());
        for (int32_t i = 0; i < n; i++) {
            items[2 * size_t(i)] = {first_bytes(i, len), 2 * i};
            items[2 * size_t(i) + 1] = {last_bytes(i, len), 2 * i + 1};
        }
        std::sort(items.begin(), items.end());
        for (size_t k = 0; k < items.size(); k++) {
            if (k == 0 || items[k].first != items[k - 1].first)
                ix.keys.push_back({0, 0, 0, 0, no_pair});
            int32_t key = int32_t(ix.keys.size()) - 1;
            int32_t i = items[k].second >> 1;
            if (items[k].second & 1) {
                ix.suffix_key[8 * size_t(i) + size_t(len)] = key;
                ix.keys[size_t(key)].tails_count++;
                total_tails++;
            } else {
                ix.prefix_key[8 * size_t(i) + size_t(len)] = key;
                ix.keys[size_t(key)].heads_count++;
                total_heads++;
            }
        }
    }
    ix.level_first_key[8] = int32_t(ix.keys.size());
    int32_t heads_at = 0, tails_at = 0;
    for (Key &key : ix.keys) {
        key.heads_begin = heads_at;
        key.tails_begin = tails_at;
        heads_at += key.heads_count;
        tails_at += key.tails_count;
        key.heads_count = key.tails_count = 0;
    }
    ix.key_heads.assign(size_t(total_heads), 0);
    ix.key_tails.assign(size_t(total_tails), 0);
    for (int32_t i = 0; i < n; i++) {
        for (int len = 1; len <= 7; len++) {
            Key &head_key = ix.keys[size_t(ix.prefix_key[8 * size_t(i) + size_t(len)])];
            ix.key_heads[size_t(head_key.heads_begin + head_key.heads_count++)] = i;
            Key &tail_key = ix.keys[size_t(ix.suffix_key[8 * size_t(i) + size_t(len)])];
            ix.key_tails[size_t(tail_key.tails_begin + tail_key.tails_count++)] = i;
        }
    }
}

void mark_dirty(int32_t key) {
    if (!ix.key_dirty[size_t(key)]) {
        ix.key_dirty[size_t(key)] = 1;
        ix.dirty_keys.push_back(key);
    }
}

void touch_head(int32_t k) {
    if (ix.current_level != 0)
        mark_dirty(ix.head_level_key[size_t(k)]);
}

void touch_tail(int32_t k) {
    if (ix.current_level != 0)
        mark_dirty(ix.tail_level_key[size_t(k)]);
}

// Drops from a key's list of heads (or of tails) the characters whose sum is
// negative: they can no longer be placed behind another (heads) or have
// another placed behind them (tails), and never can again.
void compact_list(int32_t *list, int32_t &count, const int32_t *sums) {
    int32_t kept = 0;
    for (int32_t k = 0; k < count; k++)
        if (sums[list[k]] >= 0)
            list[kept++] = list[k];
    count = kept;
}

// The best pair of a key for the current length: the smallest sum, then the
// smallest a, then the smallest b, among the pairs of different groups whose
// joined size fits.
void rank_key(int32_t key_number) {
    Key &key = ix.keys[size_t(key_number)];
    ix.key_dirty[size_t(key_number)] = 0;
    uint64_t before = key.best;
    key.best = no_pair;
    compact_list(ix.key_heads.data() + key.heads_begin, key.heads_count, sumfilas);
    compact_list(ix.key_tails.data() + key.tails_begin, key.tails_count, sumcolumnas);
    if (key.heads_count == 0 || key.tails_count == 0) {
        ix.key_dirty[size_t(key_number)] = 2;
        return;
    }
    const int32_t *heads = ix.key_heads.data() + key.heads_begin;
    const int32_t *tails = ix.key_tails.data() + key.tails_begin;
    const uint32_t limit = max_group_size + uint32_t(ix.current_level);
    int32_t best_s = 0, best_a = -1, best_b = -1;
    auto consider = [&](int32_t a, int32_t b) {
        int32_t s = sumfilas[a] + sumcolumnas[b];
        if (best_a < 0 || s < best_s ||
            (s == best_s && (a < best_a || (a == best_a && b < best_b)))) {
            best_s = s;
            best_a = a;
            best_b = b;
        }
    };
    if (int64_t(key.heads_count) * key.tails_count <= 512) {
        for (int32_t x = 0; x < key.heads_count; x++) {
            int32_t a = heads[x];
            for (int32_t y = 0; y < key.tails_count; y++) {
                int32_t b = tails[y];
                if (grupos[a] != grupos[b] && sizes[grupos[a]] + sizes[grupos[b]] <= limit)
                    consider(a, b);
            }
        }
    } else {
        // The two best tails of every group size, then of every size bound,
        // each as (column sum, index) in one integer. Only one tail can be in
        // the group of a given head, so two suffice.
        constexpr uint64_t none = ~uint64_t(0);
        static uint64_t first[max_group_size + 1], second[max_group_size + 1];
        std::fill(first, first + max_group_size + 1, none);
        std::fill(second, second + max_group_size + 1, none);
        auto add = [](uint64_t ranked_tail, uint32_t at) {
            if (ranked_tail < first[at]) {
                second[at] = first[at];
                first[at] = ranked_tail;
            } else if (ranked_tail < second[at]) {
                second[at] = ranked_tail;
            }
        };
        for (int32_t y = 0; y < key.tails_count; y++) {
            int32_t b = tails[y];
            add((uint64_t(uint32_t(sumcolumnas[b])) << 32) | uint32_t(b), sizes[grupos[b]]);
        }
        for (uint32_t at = 1; at <= max_group_size; at++) {
            add(first[at - 1], at);
            add(second[at - 1], at);
        }
        for (int32_t x = 0; x < key.heads_count; x++) {
            int32_t a = heads[x];
            uint32_t own = sizes[grupos[a]];
            if (own >= limit)
                continue;
            uint32_t bound = std::min(limit - own, max_group_size);
            uint64_t pick = first[bound];
            if (pick != none && grupos[int32_t(uint32_t(pick))] == grupos[a])
                pick = second[bound];
            if (pick != none)
                consider(a, int32_t(uint32_t(pick)));
        }
    }
    if (best_a < 0)
        return;
    key.best = pack_pair(best_s, best_a, best_b);
    if (key.best != before) {
        ix.ranked.push_back({key.best, key_number});
        std::push_heap(ix.ranked.begin(), ix.ranked.end(), std::greater<Ranked>());
    }
}

// For one key's list of heads (or tails) at overlap length len: drops the
// characters whose sum is marked, and lowers by len every positive sum met for
// the first time in this join, except the joined character's own.
void lower_listed_sums(int32_t *list, int32_t &count, int32_t *sums, std::vector<uint32_t> &seen,
                       int32_t self, int len, void (*touch)(int32_t)) {
    int32_t kept = 0, changed = -1;
    for (int32_t x = 0; x < count; x++) {
        int32_t k = list[x];
        if (sums[k] < 0)
            continue;
        list[kept++] = k;
        if (k == self || seen[size_t(k)] == ix.join_stamp)
            continue;
        seen[size_t(k)] = ix.join_stamp;
        if (sums[k] > 0) {
            sums[k] -= len;
            if (len >= ix.current_level)
                changed = k;
            else
                touch(k);
        }
    }
    count = kept;
    if (changed >= 0)
        touch(changed);
}

// Phase 1 join of f behind c with v shared bytes, with the sum adjustments:
// every head k lowers its row sum by its overlap behind c, every tail k its
// column sum by the overlap of f behind k, while those sums are positive.
void join_overlapping(int32_t f, int32_t c, int32_t v) {
    int32_t t = overlap(grupos[c], grupos[f]);
    sumfilas[c] -= t;
    sumcolumnas[f] -= t;
    touch_head(c);
    touch_tail(f);
    ix.join_stamp++;
    for (int len = 7; len >= 1; len--) {
        // Heads that begin with the last len bytes of c; the first length at
        // which a head is met is its overlap behind c. When len is at least
        // the current length, all of them are heads of one key of that length.
        Key &key = ix.keys[size_t(ix.suffix_key[8 * size_t(c) + size_t(len)])];
        lower_listed_sums(ix.key_heads.data() + key.heads_begin, key.heads_count, sumfilas,
                          ix.head_seen, c, len, touch_head);
    }
    for (int len = 7; len >= 1; len--) {
        // Tails that end with the first len bytes of f.
        Key &key = ix.keys[size_t(ix.prefix_key[8 * size_t(f) + size_t(len)])];
        lower_listed_sums(ix.key_tails.data() + key.tails_begin, key.tails_count, sumcolumnas,
                          ix.tail_seen, f, len, touch_tail);
    }
    sumfilas[f] = -1;
    sumcolumnas[c] = -1;
    touch_head(f);
    touch_tail(c);
    merge_groups(f, c, v);
    touch_head(grupos[c]);
    touch_tail(last_member[size_t(grupos[c])]);
}

// The top of the heap after dropping entries that are out of date.
bool best_ranked(Ranked &top) {
    while (!ix.ranked.empty()) {
        top = ix.ranked.front();
        if (ix.keys[size_t(top.second)].best == top.first)
            return true;
        std::pop_heap(ix.ranked.begin(), ix.ranked.end(), std::greater<Ranked>());
        ix.ranked.pop_back();
    }
    return false;
}

// Rebuilds the heap from the keys' best pairs once stale entries dominate it.
void prune_ranked(int len) {
    if (ix.ranked.size() < 2 * ix.level_key_count + 64)
        return;
    ix.ranked.clear();
    for (int32_t key = ix.level_first_key[len]; key < ix.level_first_key[len + 1]; key++)
        if (ix.keys[size_t(key)].best != no_pair)
            ix.ranked.push_back({ix.keys[size_t(key)].best, key});
    std::make_heap(ix.ranked.begin(), ix.ranked.end(), std::greater<Ranked>());
}
} // namespace

int allocate_tables() {
    size_t n = size_t(numchars);
    sumfilas = static_cast<int32_t *>(malloc(4 * n));
    sumcolumnas = static_cast<int32_t *>(malloc(4 * n));
    offsets = static_cast<int32_t *>(malloc(4 * n));
    grupos = static_cast<int32_t *>(malloc(4 * n));
    sizes = static_cast<uint32_t *>(malloc(4 * n));
    bool failed = !sumfilas || !sumcolumnas || !offsets || !grupos || !sizes;
    if (!failed) {
        try {
            build_keys();
            next_member.assign(n, -1);
            last_member.assign(n, 0);
            ix.head_seen.assign(n, 0);
            ix.tail_seen.assign(n, 0);
            ix.dirty_keys.reserve(ix.keys.size());
            ix.key_dirty.assign(ix.keys.size(), 0);
            ix.head_level_key.assign(n, 0);
            ix.tail_level_key.assign(n, 0);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    }
    if (failed) {
        printf("Error al reservar memoria para las tablas");
        return 1;
    }
    return 0;
}

void build_tables() {
    int32_t n = numchars;
    for (int32_t j = 0; j < n; j++) {
        // The characters that j may follow with L shared bytes are the tails
        // of its L-byte prefix. Those that share L bytes and also L' < L
        // bytes are the same ones when L' is a border of the prefix, and none
        // otherwise, so each length adds L less its longest border per tail.
        const uint8_t *bytes = bunch + 8 * j;
        int32_t row = 0, column = 0;
        for (int len = 1; len <= 7; len++) {
            const Key &head_key = ix.keys[size_t(ix.prefix_key[8 * size_t(j) + size_t(len)])];
            int32_t behind = head_key.tails_count;
            if (ix.suffix_key[8 * size_t(j) + size_t(len)] ==
                ix.prefix_key[8 * size_t(j) + size_t(len)])
                behind--; // j itself
            row += (len - longest_border(bytes, len)) * behind;
            const Key &tail_key = ix.keys[size_t(ix.suffix_key[8 * size_t(j) + size_t(len)])];
            int32_t after = tail_key.heads_count;
            if (ix.suffix_key[8 * size_t(j) + size_t(len)] ==
                ix.prefix_key[8 * size_t(j) + size_t(len)])
                after--;
            column += (len - longest_border(bytes + 8 - len, len)) * after;
        }
        sumfilas[j] = row;
        sumcolumnas[j] = column;
        offsets[j] = 0;
        sizes[j] = 8;
        grupos[j] = j;
        next_member[size_t(j)] = -1;
        last_member[size_t(j)] = j;
    }
}

void phase1() {
    int32_t n = numchars;
    for (int len = 7; len >= 1; len--) {
        ix.current_level = len;
        ix.ranked.clear();
        ix.dirty_keys.clear();
        ix.level_key_count = size_t(ix.level_first_key[len + 1] - ix.level_first_key[len]);
        for (int32_t k = 0; k < n; k++) {
            ix.head_level_key[size_t(k)] = ix.prefix_key[8 * size_t(k) + size_t(len)];
            ix.tail_level_key[size_t(k)] = ix.suffix_key[8 * size_t(k) + size_t(len)];
        }
        for (int32_t key = ix.level_first_key[len]; key < ix.level_first_key[len + 1]; key++) {
            ix.keys[size_t(key)].best = no_pair;
            ix.key_dirty[size_t(key)] = 1;
            ix.dirty_keys.push_back(key);
        }
        for (;;) {
            for (int32_t key : ix.dirty_keys)
                rank_key(key);
            ix.dirty_keys.clear();
            prune_ranked(len);
            Ranked top;
            if (!best_ranked(top))
                break;
            join = pair_sum(top.first); // in phase 1 the sum of the pair (see tilefold.h)
            join_f = pair_a(top.first);
            join_c = pair_b(top.first);
            join_val = len;
            join_overlapping(join_f, join_c, len);
        }
    }
    ix.current_level = 0;
    ix.ranked.clear();
    join_f = join_c = -1;
    join_val = 0;
}
