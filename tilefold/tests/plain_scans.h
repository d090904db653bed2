// The packing exactly as first written: an n x n overlap table and full scans
// over all pairs before every join. Slow (n squared bytes, up to n cubed
// steps) and kept only as the reference the program's search must agree with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the overlap table and the initial state on the program-wide tables
// (which allocate_tables must have allocated), then runs both phases.
void plain_pack();
// Writes filedata from the program-wide tables by the plain scan and prints
// the closing line.
void plain_write_groups();
// The whole run with the plain scans; returns the process status.
int plain_main();
// The index of `bytes` in a plain linear store, adding it when it is new.
int32_t plain_insert(const uint8_t *bytes);
void plain_store_reset();

// The program-wide tables once packed, and the "data.asm" a writer makes of them.
struct pack_snapshot {
    std::vector<int32_t> sumfilas, sumcolumnas, offsets, grupos;
    std::vector<uint32_t> sizes;
    int32_t join_f, join_c, join_val, join;
    std::string data;
};
// The tables as they stand, and what `write` (write_groups or plain_write_groups, which close
// filedata) writes into filedata.
pack_snapshot take_snapshot(void (*write)());
