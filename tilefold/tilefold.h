// Program-wide state and procedures of tilefold, the character compressor.
//
// The run is one pass: scan_sprites fills the character store and writes
// "labels.asm"; the packing tables are then sized by the number of stored
// characters, the characters are chained by their overlaps and packed into
// groups of at most 256 bytes, and write_groups writes "data.asm".
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Sprite scan ----
constexpr int tempsev_size = 50000;
constexpr int sev_header_size = 14;
extern uint8_t tempsev[tempsev_size];
extern FILE *filelabels;
extern FILE *fileh;

// ---- Character store ----
constexpr int bunch_size = 262144;
constexpr int max_chars = bunch_size / 8; // 32768
extern int32_t numchars;
extern uint8_t bunch[bunch_size];
extern uint8_t character[8];

// ---- Packing tables, allocated once the scan is over ----
constexpr uint32_t max_group_size = 256;
extern int32_t *sumfilas;
extern int32_t *sumcolumnas;
extern int32_t *offsets;
extern int32_t *grupos;
extern uint32_t *sizes;
extern int32_t join_f, join_c, join_val, join;

// ---- Output ----
extern FILE *filedata;

// Returns the index of the stored character equal to `character`, storing it
// first when it is new; -1 when it is new and the store is full.
int32_t insertchar();

// Checks a sprite file header held in the first `length` bytes of `data`.
// Returns 0 when the file is valid and all its frames (and masks) lie within
// those bytes, 1 otherwise.
int check_sev_header(const uint8_t *data, uint32_t length);

// Lists the sprite files of the working directory in name order, fills the
// store and writes "labels.asm". Returns 0 or 1 (the message is printed).
int scan_sprites();

// Allocates the five tables and the search index for numchars characters.
int allocate_tables();
// Sets the initial sums, offsets, sizes and groups.
void build_tables();
// Chains characters by their overlaps, largest overlap first.
void phase1();
// Puts whole groups end to end while they fit in 256 bytes.
void phase2();
// Writes every group to filedata and prints the closing line.
void write_groups();

// The whole run; returns the process status.
int tilefold_main();

// Empties the store and frees the tables, so that a test can run the steps
// more than once in one process.
void reset_tilefold();

// Overlap of character i behind character j: the largest L from 1 to 7 such
// that the first L bytes of i equal the last L bytes of j, 0 when there is
// none and when i equals j.
int overlap(int32_t i, int32_t j);
