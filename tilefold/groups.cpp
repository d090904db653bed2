// The packing tables and the group chains, and the join of two groups that
// both phases use.
#include "packing.h"

#include <cstdlib>

int32_t *sumfilas = nullptr;
int32_t *sumcolumnas = nullptr;
int32_t *offsets = nullptr;
int32_t *grupos = nullptr;
uint32_t *sizes = nullptr;
int32_t join_f, join_c, join_val, join;
std::vector<int32_t> next_member;
std::vector<int32_t> last_member;

// Appends the group headed by f to the group of c, overlapping by shared bytes. The two groups
// must differ and f must head its chain, since sizes[f] is taken as the whole group's size.
// Joining two 8-byte groups with 3 shared moves f to offset 5 and makes the size 13.
void merge_groups(int32_t f, int32_t c, int32_t shared) {
    int32_t target = grupos[c];
    // Saved first because the loop zeroes it.
    uint32_t moved = sizes[f];
    for (int32_t k = f; k >= 0; k = next_member[size_t(k)]) {
        sizes[k] = 0;
        offsets[k] = offsets[k] + int32_t(sizes[target]) - shared;
        grupos[k] = target;
    }
    next_member[size_t(last_member[size_t(target)])] = f;
    last_member[size_t(target)] = last_member[size_t(f)];
    sizes[target] = moved + sizes[target] - uint32_t(shared);
}

void free_tables() {
    free(sumfilas);
    free(sumcolumnas);
    free(offsets);
    free(grupos);
    free(sizes);
    sumfilas = sumcolumnas = offsets = grupos = nullptr;
    sizes = nullptr;
}
