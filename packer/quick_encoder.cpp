// The quick stream's packer: the writer and the optimal parse.
#include "quick_encoder.h"

#include <algorithm>
#include <limits>

#include "encoder.h"
#include "encoder_internal.h"

namespace loompack {

namespace {

using quick::gamma_bits;

void put_gamma(stream_writer &w, uint32_t v) {
    int top = 31;
    while (!(v >> top))
        top--;
    for (int i = top - 1; i >= 0; i--) {
        w.bit(0);
        w.bit((v >> i) & 1);
    }
    w.bit(1);
}

// Bits of the length code of a new match at `offset` (a high part below
// far_high: gamma(length - 1); from it on: gamma((length - 1) / 2), one bit).
int new_length_bits(uint32_t offset, uint32_t length) {
    return quick::high_of(offset) >= quick::far_high ? gamma_bits((length - 1) >> 1) + 1
                                                     : gamma_bits(length - 1);
}

// Token bits (see quick_stream.h): `1` a new match after a run or a match, `0`
// a rep match after a run and a run after a match.
constexpr int new_bits = 1, rep_bits = 1, run_bits = 1;
constexpr int end_bits = new_bits + quick::gamma_bits(quick::end_high);

constexpr int ways = 32;             // cheapest ways in kept per position
constexpr uint32_t all_lengths = 32; // up to this length every length is tried
constexpr int pair_depth = 32;       // earlier equal byte pairs tried at every position
constexpr uint32_t pair_scan = 64;   // the longest match looked for at each of them
constexpr uint32_t no_way = 0xFFFFFFFF;

// A way into a position: its cost in bits, the last offset there (a match's
// own offset), whether it ends a literal run (of `run` bytes so far) or a
// match of `length`, and which way into the position it comes from.
struct way {
    uint32_t cost = no_way;
    uint16_t rep = 1;
    uint16_t run = 0; // > 0: inside a literal run of this many bytes
    uint16_t length = 0;
    uint8_t slot = 0;
    quick_kind kind = quick_kind::run;
    uint32_t from(uint32_t pos) const { return pos - (run ? 1 : length); }
};

struct parse {
    const std::vector<uint8_t> &d;
    const match_finder &m;
    std::vector<way> w;
    uint32_t n;
    // For every offset, the position its match was last measured at and the
    // length found there, so that a match at an offset is measured once
    // along its whole length however many ways in ask for it.
    std::vector<uint32_t> rep_at, rep_len;

    parse(const std::vector<uint8_t> &data, const match_finder &mf)
        : d(data), m(mf), w((data.size() + 1) * ways), n(static_cast<uint32_t>(data.size())),
          rep_at(n, no_way), rep_len(n, 0) {}

    // Length of the match at offset r from position i (r <= i).
    uint32_t match_at(uint32_t i, uint32_t r) {
        uint32_t l = 0;
        if (rep_at[r] != no_way && rep_at[r] <= i && rep_at[r] + rep_len[r] > i)
            l = rep_at[r] + rep_len[r] - i;
        const uint32_t cap = std::min(n - i, quick::max_length);
        l = std::min(l, cap);
        while (l < cap && d[i + l] == d[i + l - r])
            l++;
        rep_at[r] = i;
        rep_len[r] = l;
        return l;
    }

    way *at(uint32_t pos) { return &w[static_cast<size_t>(pos) * ways]; }

    // Keeps the `ways` cheapest, one per last offset and kind of state; ways
    // inside runs whose counts take codes of different lengths are kept apart,
    // as the dearer one now may be the cheaper one when the run goes on.
    void offer(uint32_t pos, const way &a) {
        way *s = at(pos);
        const int run_code = a.run ? gamma_bits(a.run) : 0;
        for (int j = 0; j < ways && s[j].cost != no_way; j++)
            if (s[j].rep == a.rep && (s[j].run ? gamma_bits(s[j].run) : 0) == run_code) {
                if (s[j].cost <= a.cost)
                    return;
                std::move(s + j + 1, s + ways, s + j);
                s[ways - 1].cost = no_way;
                break;
            }
        int j = ways - 1;
        if (s[j].cost <= a.cost)
            return;
        while (j > 0 && s[j - 1].cost > a.cost) {
            s[j] = s[j - 1];
            j--;
        }
        s[j] = a;
    }

    // Calls f for the lengths lo..hi worth trying: all short ones, the last of
    // each cost step above them (2^k + shift) and the longest.
    template <class F> static void lengths(uint32_t lo, uint32_t hi, int shift, F f) {
        uint32_t x = lo;
        for (; x <= hi && x <= all_lengths; x++)
            f(x);
        for (uint32_t p = 64; p < hi; p *= 2) {
            const uint32_t e = static_cast<uint32_t>(static_cast<int>(p) + shift);
            if (e >= x && e < hi)
                f(e);
        }
        if (hi >= x)
            f(hi);
    }

    void run_from(uint32_t i) {
        way *s = at(i);
        for (int j = 0; j < ways && s[j].cost != no_way; j++) {
            const way a = s[j];
            way b;
            b.slot = static_cast<uint8_t>(j);
            b.rep = a.rep;
            b.kind = quick_kind::run;
            if (a.run > 0) {
                if (a.run < quick::max_length) {
                    b.run = static_cast<uint16_t>(a.run + 1);
                    b.cost = a.cost + 8 + gamma_bits(b.run) - gamma_bits(a.run);
                    offer(i + 1, b);
                }
                // A rep match.
                const uint32_t r = a.rep;
                if (r <= i) {
                    const uint32_t l = match_at(i, r);
                    lengths(1, l, -1, [&](uint32_t x) {
                        way c;
                        c.slot = static_cast<uint8_t>(j);
                        c.kind = quick_kind::rep;
                        c.rep = static_cast<uint16_t>(r);
                        c.length = static_cast<uint16_t>(x);
                        c.cost = a.cost + rep_bits + gamma_bits(x);
                        offer(i + x, c);
                    });
                }
            } else {
                b.run = 1;
                b.cost = a.cost + (i ? run_bits : 0) + gamma_bits(1) + 8;
                offer(i + 1, b);
            }
        }
    }

    // New matches, from the cheapest way in of each kind of state: their cost
    // does not depend on the last offset, which they replace.
    void new_from(uint32_t i) {
        way *s = at(i);
        for (int in_run = 0; in_run < 2; in_run++) {
            int bj = -1;
            for (int j = 0; j < ways && s[j].cost != no_way; j++)
                if ((s[j].run > 0) == (in_run == 1)) {
                    bj = j;
                    break;
                }
            if (bj < 0)
                continue;
            const uint32_t base = s[bj].cost + new_bits;
            auto try_offset = [&](uint32_t o, uint32_t lo, uint32_t hi) {
                if (o > i || o > quick::max_offset)
                    return;
                lo = std::max(lo, quick::min_length(o));
                hi = std::min(hi, quick::max_length);
                const uint32_t head = base + gamma_bits(quick::high_of(o)) + 8;
                lengths(lo, hi, 0, [&](uint32_t x) {
                    way c;
                    c.slot = static_cast<uint8_t>(bj);
                    c.kind = quick_kind::new_match;
                    c.rep = static_cast<uint16_t>(o);
                    c.length = static_cast<uint16_t>(x);
                    c.cost = head + new_length_bits(o, x);
                    offer(i + x, c);
                });
            };
            if (m.near2[i] && i + 2 <= n)
                try_offset(m.near2[i], 2, 2);
            // The nearer occurrences of the next two bytes, each at its
            // own offset: a farther offset than the nearest for a length
            // may be the one that a rep match takes up again later.
            if (!m.in_long[i] && i + 2 <= n) {
                const uint32_t cap = std::min(n - i, pair_scan);
                int depth = 0;
                for (int32_t p = m.prev2[i]; p >= 0 && depth < pair_depth;
                     p = m.prev2[p], depth++) {
                    const uint32_t o = i - static_cast<uint32_t>(p);
                    if (o > quick::max_offset)
                        break;
                    uint32_t l = 2;
                    while (l < cap && d[i + l] == d[i + l - o])
                        l++;
                    try_offset(o, 2, l);
                }
            }
            // The match finder's: the nearest offset for every length.
            uint32_t covered = 2;
            for (uint32_t e = m.first[i]; e < m.first[i + 1]; e++) {
                const uint32_t l = std::min(m.len[e], n - i);
                if (l > covered && m.off[e] <= quick::max_offset) {
                    try_offset(m.off[e], covered + 1, l);
                    covered = l;
                }
            }
        }
    }

    // The cheapest parse's bits (end mark included) and tokens; no_way if none.
    uint32_t run(std::vector<quick_token> &tokens) {
        way start;
        start.cost = 0;
        at(0)[0] = start;
        for (uint32_t i = 0; i < n; i++) {
            if (at(i)[0].cost == no_way)
                continue;
            run_from(i);
            if (i > 0)
                new_from(i);
        }
        uint32_t best = no_way;
        int slot = 0;
        for (int j = 0; j < ways; j++)
            if (at(n)[j].cost != no_way && at(n)[j].cost + end_bits < best) {
                best = at(n)[j].cost + end_bits;
                slot = j;
            }
        tokens.clear();
        if (best == no_way)
            return best;
        for (uint32_t pos = n; pos > 0;) {
            const way &a = at(pos)[slot];
            if (a.run > 0) {
                if (tokens.empty() || tokens.back().kind != quick_kind::run)
                    tokens.push_back({quick_kind::run, 0, 0});
                tokens.back().length++;
            } else {
                tokens.push_back({a.kind, a.length, a.rep});
            }
            slot = a.slot;
            pos = a.from(pos);
        }
        std::reverse(tokens.begin(), tokens.end());
        return best;
    }
};

} // namespace

int write_quick(const std::vector<uint8_t> &data, const std::vector<quick_token> &tokens,
                std::vector<uint8_t> &stream) {
    stream_writer w;
    size_t pos = 0;
    bool after_run = false;
    uint32_t rep = 1;
    for (size_t t = 0; t < tokens.size(); t++) {
        const quick_token &k = tokens[t];
        if (k.length == 0 || k.length > quick::max_length || pos + k.length > data.size())
            return 1;
        if (t == 0 && k.kind != quick_kind::run)
            return 1;
        switch (k.kind) {
        case quick_kind::run:
            if (after_run)
                return 1;
            if (t > 0)
                w.bit(0);
            put_gamma(w, k.length);
            for (uint32_t i = 0; i < k.length; i++)
                w.literal(data[pos + i]);
            break;
        case quick_kind::rep:
            if (!after_run || k.offset != rep)
                return 1;
            w.bit(0);
            put_gamma(w, k.length);
            break;
        case quick_kind::new_match: {
            if (k.offset < 1 || k.offset > quick::max_offset ||
                k.length < quick::min_length(k.offset))
                return 1;
            w.bit(1);
            const uint32_t o = k.offset - 1;
            put_gamma(w, (o >> 8) + 1);
            w.literal(static_cast<uint8_t>(o));
            if (quick::high_of(k.offset) >= quick::far_high) {
                put_gamma(w, (k.length - 1) >> 1);
                w.bit(static_cast<int>((k.length - 1) & 1));
            } else {
                put_gamma(w, k.length - 1);
            }
            break;
        }
        }
        if (k.kind != quick_kind::run) {
            if (k.offset > pos)
                return 1;
            rep = k.offset;
        }
        after_run = k.kind == quick_kind::run;
        pos += k.length;
    }
    if (pos != data.size() || tokens.empty())
        return 1;
    w.bit(1);
    put_gamma(w, quick::end_high);
    stream = std::move(w.out);
    return 0;
}

std::vector<uint8_t> pack_quick(const std::vector<uint8_t> &data, quick_pack_info *info) {
    if (data.empty() || data.size() > quick::max_unpacked)
        return {};
    match_finder m;
    find_matches(data, m);
    std::vector<quick_token> best_tokens;
    const uint32_t best = parse(data, m).run(best_tokens);
    std::vector<uint8_t> stream;
    if (best == no_way || write_quick(data, best_tokens, stream))
        return {};
    if (info) {
        *info = quick_pack_info{};
        info->bits = best;
        for (const quick_token &t : best_tokens) {
            switch (t.kind) {
            case quick_kind::run:
                info->runs++;
                info->literals += t.length;
                break;
            case quick_kind::rep:
                info->rep_matches++;
                break;
            case quick_kind::new_match:
                info->new_matches++;
                break;
            }
        }
    }
    return stream;
}

} // namespace loompack
