// The BASIC header and program blocks: the one-line program that loads the
// loader code and calls it.
#include "loader_image.h"
#include "loomwork.h"

int write_basic_loader() {
    rom_header program_header;
    uint8_t header_bytes[rom_header_size];
    fill_rom_header(&program_header, 0, sizeof basic_loader, 0, sizeof basic_loader);
    rom_header_bytes(&program_header, header_bytes);

    rom_block block;
    fill_rom_block(&block, rom_header_size + 2, header_bytes);
    if (write_TZXROMblock(&block, 1))
        return 1;

    fill_rom_block(&block, sizeof basic_loader + 2, basic_loader);
    if (write_TZXROMblock(&block, 0))
        return 1;

    printf("PROGRAM: %18s \n", BASIC_name);
    return 0;
}
