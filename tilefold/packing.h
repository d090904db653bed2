// What the two phases of the packing share beyond tilefold.h: the members of
// every group as a chain, and the join of two groups.
#pragma once

#include "tilefold.h"

#include <vector>

// The characters of a group in order: from its first character g (its group
// number), next_member[k] is the character after k, -1 after the last, and
// last_member[g] is the last. Sized and set with the packing tables.
extern std::vector<int32_t> next_member;
extern std::vector<int32_t> last_member;

// Places the group of f (f first of its group) behind the group of c (c last
// of its group), `shared` bytes overlapping, and keeps c's group number.
void merge_groups(int32_t f, int32_t c, int32_t shared);
