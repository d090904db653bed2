// The match finder: candidates and chains of earlier occurrences for every position.
#include "encoder_internal.h"

namespace loompack {

namespace {

constexpr int chain_depth = 512; // positions tried per search in the hash chain

} // namespace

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
        // The last two positions have no three bytes to hash. first[i] is already set, so their
        // candidate range is empty, and prev3 stays -1.
        if (i + 3 > n)
            continue;
        uint32_t key =
            static_cast<uint32_t>(d[i]) << 16 | static_cast<uint32_t>(d[i + 1]) << 8 | d[i + 2];
        uint32_t h = (key * 2654435761u) >> 16;
        // A match of 600 bytes found at position i gives 599 at i + 1, 598 at i + 2 and so on down
        // to 512 at i + 88, all with the same offset and no search. After that the search runs
        // again.
        if (carry_len > long_match) {
            // Inside a long match: its tail is the candidate here.
            carry_len--;
            m.in_long[i] = 1;
            m.len.push_back(carry_len);
            m.off.push_back(carry_off);
        } else if (i > 0) {
            const uint32_t limit = n - i;
            // Starting at 2 makes the first probe test the third byte. The chain runs from near to
            // far and a candidate must beat best, so lengths and offsets both rise; stopping at l
            // == limit keeps d[i + best] inside the block.
            uint32_t best = 2;
            int depth = 0;
            for (int32_t p = head[h]; p >= 0 && depth < chain_depth; p = prev[p], depth++) {
                const uint32_t l = match_length(&d[p], &d[i], best, limit);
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
        // Linked in only after the search, so a position cannot match itself, and also inside a
        // long match, so that later chains skip no position.
        prev[i] = head[h];
        head[h] = static_cast<int32_t>(i);
    }
    m.first[n] = static_cast<uint32_t>(m.len.size());
}

} // namespace loompack
