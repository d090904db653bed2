/*
 * Defines the settings, template table and buffers that the build steps share, and turns header
 * and load table records into tape bytes. The fill functions set a record's fields first, then the
 * byte functions lay them out in file order, so struct padding never reaches the tape.
 */
#include "loomwork.h"

#include <cstring>

const char *template_filename;
const char *tzx_filename;
const char *BASIC_name;
const char *packer;
const char *const packer_default = "exomizer.exe";
FILE *outfile;

tape_table mytape;

char commandline[commandline_size];
// Shared by every block: each read_file that succeeds overwrites it, so its contents must be used
// before the next read.
uint8_t binary_block[binary_block_size];
uint8_t ASMloader[asm_loader_size];

void rom_header_bytes(const rom_header *h, uint8_t out[rom_header_size]) {
    out[0] = h->type;
    for (int i = 0; i < 10; i++)
        out[1 + i] = h->name[i];
    out[11] = h->data_length[0];
    out[12] = h->data_length[1];
    out[13] = h->param1[0];
    out[14] = h->param1[1];
    out[15] = h->param2[0];
    out[16] = h->param2[1];
}

void load_entry_bytes(const load_entry *e, uint8_t out[load_entry_size]) {
    using namespace load_table_format;
    out[jump_at] = e->jump[0];
    out[jump_at + 1] = e->jump[1];
    out[jump_at + 2] = e->jump[2];
    out[address_at] = e->address[0];
    out[address_at + 1] = e->address[1];
    out[length_at] = e->length[0];
    out[length_at + 1] = e->length[1];
    out[flags_at] = e->flags;
}

void fill_rom_header(rom_header *h, uint8_t type, uint32_t data_length, uint32_t param1,
                     uint32_t param2) {
    h->type = type;
    size_t n = strlen(BASIC_name);
    // BASIC_name must be set by now; "loom" becomes those four letters and six spaces.
    for (size_t i = 0; i < 10; i++)
        h->name[i] = i < n ? static_cast<uint8_t>(BASIC_name[i]) : ' ';
    put_word(h->data_length, data_length);
    put_word(h->param1, param1);
    put_word(h->param2, param2);
}

// Stores the data pointer without copying, so the bytes must outlive the block's writing.
void fill_rom_block(rom_block *b, uint32_t length, const uint8_t *data) {
    b->id = 0x10;
    put_word(b->pause, 1000);
    put_word(b->length, length);
    b->data = data;
}
