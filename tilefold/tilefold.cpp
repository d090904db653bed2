// tilefold: cuts the sprites of the working directory into 8x8 characters,
// keeps each distinct character once and writes them as assembler source,
// overlapping characters where their bytes agree. This file runs the stages
// in order; each stage is in a file of its own (see tilefold.h).
#include "tilefold.h"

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

int tilefold_main() {
    return tilefold_run(pack_groups, write_groups);
}

void reset_tilefold() {
    reset_store();
    free_tables();
}
