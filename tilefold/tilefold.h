// Program-wide state and procedures of tilefold, the character compressor.
//
// The run is one pass through five stages, each in a file of its own:
//   scan.cpp           lists the sprite files, cuts them into characters and
//                      writes "labels.asm";
//   store.cpp          keeps every distinct character once (insertchar);
//   overlap_index.cpp  sizes the packing tables by the number of stored
//                      characters, indexes the characters' overlaps and
//                      chains them by their overlaps (phase 1);
//   phase2.cpp         puts whole groups end to end while they fit (phase 2);
//   output.cpp         writes the groups to "data.asm" (write_groups).
// tilefold.cpp runs them in that order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sev_format.h"

// ---- Sprite scan ----
// A sprite file is read whole when it holds at most tempsev_size bytes.
constexpr int tempsev_size = int(sev_format::max_file_bytes);
constexpr int sev_header_size = int(sev_format::header_size);
extern uint8_t tempsev[tempsev_size];
extern FILE *filelabels;
extern FILE *fileh;

// The header fields of the sprite file last given to check_sev_header, as it
// decoded them; the frame listing reads them from here.
using SevFields = sev_format::Fields;
extern SevFields sev;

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

// The pair a scan has chosen, in both phases: join_f is to be placed behind
// join_c, both -1 when nothing is chosen. join means one thing per phase:
//   phase 1: join_val is the pair's overlap (1 to 7) and join its sum
//            sumfilas[join_f] + sumcolumnas[join_c], the key that breaks ties
//            among equal overlaps; phase 1 ends with join_val 0;
//   phase 2: join_val is not used (0) and join is the size of the group the
//            join would make, the largest that fits; phase 2 ends with join 0.
extern int32_t join_f, join_c, join_val, join;

// ---- Output ----
extern FILE *filedata;

// Returns the index of the stored character equal to `character`, storing it
// first when it is new; -1 when it is new and the store is full.
int32_t insertchar();

// Decodes the sprite file header held in the first `length` bytes of `data`
// into sev and checks it. Returns 0 when the file is valid and all its frames
// (and masks) lie within those bytes, 1 otherwise.
int check_sev_header(const uint8_t *data, uint32_t length);

// Whether `label` is a label an assembler takes: a letter or "_", then only
// letters, digits and "_".
bool is_assembler_label(const std::string &label);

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
// The command line: nothing, or -h / --help. Returns 1 with the exit status in
// *status when the run ends there (help printed, or an argument refused
// before anything is written), 0 when the run goes on.
int tilefold_arguments(int argc, char **argv, int *status);
// The whole run with `pack` in place of build_tables, phase1 and phase2, and
// `write` in place of write_groups (as a test runs it with other searches).
int tilefold_run(void (*pack)(), void (*write)());

// Empties the store and frees the tables, so that a test can run the steps
// more than once in one process.
void reset_tilefold();
// The two halves of reset_tilefold.
void reset_store();
void free_tables();

// Overlap of character i behind character j: the largest L from 1 to 7 such
// that the first L bytes of i equal the last L bytes of j, 0 when there is
// none and when i equals j.
int overlap(int32_t i, int32_t j);
