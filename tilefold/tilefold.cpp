// tilefold: cuts the sprites of the working directory into 8x8 characters,
// keeps each distinct character once and writes them as assembler source,
// overlapping characters where their bytes agree. This file runs the stages
// in order; each stage is in a file of its own (see tilefold.h).
#include "tilefold.h"

#include <cstring>

int tilefold_run(void (*pack)(), void (*write)()) {
    if (scan_sprites())
        return 1;
    if (numchars < 1)
        return 0;
    if (allocate_tables())
        return 1;
    filedata = fopen("data.asm", "wb");
    if (!filedata) {
        printf("Error al crear data.asm");
        return 1;
    }
    printf("\nNumero total de caracteres: %u, ocupando %u bytes\n", unsigned(numchars),
           8 * unsigned(numchars));
    pack();
    write();
    return 0;
}

static void pack_groups() {
    build_tables();
    phase1();
    phase2();
}

namespace {

void help() {
    printf("tilefold: turns the .SEV sprite files of the working directory into Z80 assembler\n"
           "\n"
           "Usage:  tilefold        (in the folder of the sprites; it takes no arguments)\n"
           "\n"
           "It reads every file whose name ends in .SEV (any letter case), in name order, and\n"
           "writes two files there:\n"
           "  labels.asm  for each sprite file a label (its name without .SEV), then for every\n"
           "              frame and cell a DEFB attribute byte and a DEFW pointer to the cell's\n"
           "              character, or DEFB 0 / DEFW 0 for an empty cell;\n"
           "  data.asm    every distinct 8x8 character once, overlapped where their bytes agree,\n"
           "              with a CHARnnnnn label at each one (not written when there is none).\n"
           "Include both in your assembler source. loomimage png2sev makes .SEV files from PNG\n"
           "pictures.\n");
}

} // namespace

int tilefold_arguments(int argc, char **argv, int *status) {
    if (argc < 2)
        return 0;
    if (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
        help();
        *status = 0;
        return 1;
    }
    printf("tilefold takes no arguments, but it was given %s: run it in the folder of the "
           "sprites (tilefold --help tells what it does); nothing written\n",
           argv[1]);
    *status = 1;
    return 1;
}

int tilefold_main() {
    return tilefold_run(pack_groups, write_groups);
}

void reset_tilefold() {
    reset_store();
    free_tables();
}
