// The loader code blocks: the loader image with its table end address set,
// followed by the load table, one entry per template entry, last entry first.
#include "loader_image.h"
#include "loomwork.h"

#include <cstring>

namespace {

// Returns 1, the failure value of build_load_table, so the caller can report and return in one
// statement.
int block_too_long(const char *file_name, int32_t length, bool packed) {
    printf("%s: %s %d bytes, a block holds at most %d\n", file_name,
           packed ? "the packed data is" : "the file is", length, max_block_data);
    return 1;
}

} // namespace

// Walks the template backwards, so block 1 gets the highest entry. check_layout relies on this
// order: it places a packed stream from packed_at within the block's own entry upwards, over
// entries of earlier blocks only. With three blocks, the entries lie as 3, 2, 1.
int build_load_table(uint8_t *table) {
    for (int i = mytape.num_blocks - 1; i >= 0; i--) {
        const tape_entry *e = &mytape.blocks[i];
        load_entry entry;
        entry.jump[0] = load_table_format::jump_opcode;
        put_word(&entry.jump[1], static_cast<uint32_t>(e->randomize));

        int32_t length;
        if (e->compressed) {
            // Only the size is wanted here.
            length = pack_entry(e->file_name, pack_size_only);
            if (length == pack_not_started)
                return 1;
        } else {
            length = filelength(e->file_name);
            printf("%s is not a compressed block. Length: %d bytes\n", e->file_name, length);
        }
        if (length > max_block_data)
            return block_too_long(e->file_name, length, e->compressed != 0);

        // High byte first, unlike the jump address above: 33622 (0x8356) is stored as 0x83, 0x56.
        uint32_t address = static_cast<uint32_t>(e->address);
        entry.address[0] = (address >> 8) & 0xFF;
        entry.address[1] = address & 0xFF;
        entry.length[0] = (length >> 8) & 0xFF;
        entry.length[1] = length & 0xFF;
        // A packed block for bank 3 gives 0x83: the bank in the low bits, bit 7 for compressed.
        entry.flags = static_cast<uint8_t>(e->ram_bank & 0xFF) |
                      (e->compressed ? load_table_format::compressed_bit : 0x00);
        load_entry_bytes(&entry, table);
        table += load_entry_size;
    }
    return 0;
}

int fill_loader_code() {
    int n = mytape.num_blocks > 0 ? mytape.num_blocks : 0;
    if (n > max_table_entries) { // refused with the template already; the buffer holds no more
        printf("The template uses %d blocks, the loader's table holds at most %d\n", n,
               max_table_entries);
        return -1;
    }
    memcpy(ASMloader, variant->image, loader_size);
    // Must follow the memcpy, which would overwrite it. The address is the one just past the last
    // entry, so with no blocks it equals the start of the table.
    put_word(&ASMloader[variant->table_end_offset], load_table_address + load_entry_size * n);
    if (build_load_table(&ASMloader[loader_size]))
        return -1;
    return loader_size + load_entry_size * n;
}

int write_asm_loader() {
    if (variant->image_behind_line) // it went with the BASIC program
        return 0;
    int n = mytape.num_blocks > 0 ? mytape.num_blocks : 0;
    if (n > max_table_entries) { // refused with the template already; the buffer holds no more
        printf("The template uses %d blocks, the loader's table holds at most %d\n", n,
               max_table_entries);
        return 1;
    }
    // The header goes out before the buffer is filled, so the size is worked out here; it must
    // stay the same sum that fill_loader_code returns.
    int contents = loader_size + load_entry_size * n;

    rom_header code_header;
    uint8_t header_bytes[rom_header_size];
    fill_rom_header(&code_header, 3, contents, loader_origin, 32768);
    rom_header_bytes(&code_header, header_bytes);

    // The 2 extra bytes are the flag byte and the checksum.
    if (write_rom_speed(variant->code_header, header_bytes, rom_header_size + 2, 1)) {
        printf("Error writing header block for loader\n");
        return 1;
    }

    if (fill_loader_code() < 0)
        return 1;
    if (write_rom_speed(variant->code_data, ASMloader, contents + 2, 0)) {
        printf("Error writing binary block for loader\n");
        return 1;
    }

    printf("CODE:    %18s %d\n", BASIC_name, loader_origin);
    return 0;
}
