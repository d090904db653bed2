// Phase 2 of the packing: whole groups, placed end to end without overlap,
// the largest joined size that fits first.
#include "packing.h"

#include <iterator>
#include <set>

// The characters that may still be placed behind another (heads, the first
// of their groups) and those that may still have another placed behind them
// (tails, the last of their groups), by the size of their group.
static std::set<int32_t> heads_of_size[max_group_size + 1];
static std::set<int32_t> tails_of_size[max_group_size + 1];

void phase2() {
    int32_t n = numchars;
    for (uint32_t size = 0; size <= max_group_size; size++) {
        heads_of_size[size].clear();
        tails_of_size[size].clear();
    }
    for (int32_t k = 0; k < n; k++) {
        if (sumfilas[k] >= 0)
            heads_of_size[sizes[grupos[k]]].insert(k);
        if (sumcolumnas[k] >= 0)
            tails_of_size[sizes[grupos[k]]].insert(k);
    }
    for (;;) {
        // The largest joined size that fits; among pairs of that size the
        // smallest a, then the smallest b. Only a head's own tail, which has
        // the head's group size, is ever excluded.
        join_f = join_c = -1;
        join = 0;
        for (uint32_t m = max_group_size; m >= 16 && join_f < 0; m--) {
            for (uint32_t size_a = 8; size_a + 8 <= m; size_a++) {
                const std::set<int32_t> &heads = heads_of_size[size_a];
                const std::set<int32_t> &tails = tails_of_size[m - size_a];
                if (heads.empty() || tails.empty())
                    continue;
                auto head = heads.begin();
                auto tail = tails.begin();
                int32_t a = *head, b = *tail;
                if (grupos[a] == grupos[b]) {
                    if (std::next(tail) != tails.end()) {
                        b = *std::next(tail);
                    } else if (std::next(head) != heads.end()) {
                        a = *std::next(head);
                    } else {
                        continue;
                    }
                }
                if (join_f < 0 || a < join_f || (a == join_f && b < join_c)) {
                    join_f = a;
                    join_c = b;
                    join = int32_t(m); // in phase 2 the joined size (see tilefold.h)
                }
            }
        }
        if (join_f < 0) {
            join = 0;
            return;
        }
        int32_t f = join_f, c = join_c, target = grupos[c], last = last_member[size_t(f)];
        heads_of_size[sizes[f]].erase(f);
        tails_of_size[sizes[target]].erase(c);
        sumfilas[f] = -1;
        sumcolumnas[c] = -1;
        bool head_free = sumfilas[target] >= 0, tail_free = sumcolumnas[last] >= 0;
        if (head_free)
            heads_of_size[sizes[target]].erase(target);
        if (tail_free)
            tails_of_size[sizes[f]].erase(last);
        merge_groups(f, c, 0);
        if (head_free)
            heads_of_size[sizes[target]].insert(target);
        if (tail_free)
            tails_of_size[sizes[target]].insert(last);
    }
}
