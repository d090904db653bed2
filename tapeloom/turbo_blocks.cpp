// The turbo data blocks: one per template entry, in template order.
#include "loomwork.h"

namespace {

// The length that the load table carries for template entry i.
int32_t table_length(int i) {
    const uint8_t *entry = &ASMloader[loader_size + load_entry_size * (mytape.num_blocks - 1 - i)];
    return (entry[5] << 8) | entry[6];
}

} // namespace

int write_turbo_blocks() {
    for (int i = 0; i < mytape.num_blocks; i++) {
        const tape_entry *e = &mytape.blocks[i];
        turbo_block block;
        block.id = 0x11;
        put_word(block.pilot_pulse, 2168);
        put_word(block.sync1_pulse, 667);
        put_word(block.sync2_pulse, 735);
        put_word(block.zero_pulse, 518);
        put_word(block.one_pulse, 1036);
        put_word(block.pilot_length, 3223);
        block.used_bits = 8;
        put_word(block.pause, 1000);

        int32_t count;
        if (e->compressed) {
            count = pack_entry(e->file_name, pack_data);
        } else {
            count = read_file(e->file_name);
            if (count == 0) {
                printf("Cannot read file %s\n", e->file_name);
                return 1;
            }
        }
        if (count > max_block_data) {
            printf("%s: %d bytes, a block holds at most %d\n", e->file_name, count, max_block_data);
            return 1;
        }
        // The loader finds the end of a block from the table's length; data of
        // another length would leave the checksum byte in the loaded data.
        int32_t expected = table_length(i);
        if (count != 0 && count != expected) {
            printf("%s: the block has %d bytes, but the load table says %d\n", e->file_name, count,
                   expected);
            return 1;
        }

        put_word(block.length, static_cast<uint32_t>(count + 2));
        block.length[2] = 0;
        block.data = binary_block;
        if (write_TZXturboblock(&block, 0)) {
            printf("Error writing block  from %s\n", e->file_name);
            return 1;
        }
        printf("%30s load at %d, RAM bank: %d compressed:%d, jump to: %d \n", e->file_name,
               e->address, e->ram_bank, e->compressed, e->randomize);
    }
    return 0;
}

void warn_last_jump() {
    int n = mytape.num_blocks;
    if (n > 0 && mytape.blocks[n - 1].randomize == next_entry_address)
        printf("Warning: the last block jumps to %d, but the loader needs the last block to "
               "jump to the loaded program\n",
               next_entry_address);
}
