// The turbo data blocks: one per template entry, in template order.
#include "loomwork.h"

#include <algorithm>
#include <vector>

#include "formats.h"
#include "turbo_timing.h"
#include "unpack_time.h"

namespace {

// The length that the load table carries for template entry i.
int32_t table_length(int i) {
    const uint8_t *entry = &ASMloader[loader_size + load_entry_size * (mytape.num_blocks - 1 - i)];
    return (entry[load_table_format::length_at] << 8) | entry[load_table_format::length_at + 1];
}

// Where the packed block of template entry i unpacks on one machine: from the
// byte 3 of its load table entry to its load address, the entry's bank paged in.
loompack::unpack_place unpack_place_of(int i, loompack::machine model) {
    const tape_entry *e = &mytape.blocks[i];
    loompack::unpack_place place;
    place.model = model;
    place.bank = e->ram_bank & load_table_format::bank_mask;
    place.destination = static_cast<uint16_t>(e->address);
    place.stack_low = variant->stack_low;
    place.stack_high = variant->stack_high;
    place.packed_at =
        static_cast<uint16_t>(load_table_address + load_entry_size * (mytape.num_blocks - 1 - i) +
                              load_table_format::packed_at);
    return place;
}

} // namespace

uint32_t block_pause(int i, int32_t count) {
    const loader_variant &v = *variant;
    const tape_entry *e = &mytape.blocks[i];
    if (!e->compressed || i == mytape.num_blocks - 1 || count <= 0)
        return v.plain_pause(v);
    const loompack::format_entry *format =
        v.format ? loompack::find_format(v.format) : &loompack::formats[0];
    std::vector<uint8_t> stream(binary_block, binary_block + count);
    // Each machine's T-states at its own clock: the 128K runs faster than the tape's T-states
    // count, so its pilot lasts more of them.
    double unpack = 0;
    uint32_t pause = v.plain_pause(v);
    for (loompack::machine model :
         {loompack::machine::spectrum48, loompack::machine::spectrum128}) {
        const uint64_t clock = model == loompack::machine::spectrum128 ? turbo_timing::clock_128k_hz
                                                                       : turbo_timing::clock_hz;
        loompack::unpack_place place = unpack_place_of(i, model);
        loompack::unpack_cost cost;
        // A stream the loader cannot unpack has no time to go by.
        if (format->unpack_time(stream, place, cost))
            return v.plain_pause(v);
        const uint16_t behind = static_cast<uint16_t>(place.packed_at + count);
        const uint64_t steps = cost.worst() + v.driver(place, behind);
        unpack = std::max(unpack, static_cast<double>(steps) / static_cast<double>(clock));
        pause = std::max(pause, v.pause(v, v.reader(place, behind) + steps, clock));
    }
    if (pause > v.plain_pause(v))
        printf("%s unpacks in up to %.2f s: the pause after its block is %d ms\n", e->file_name,
               unpack, static_cast<int>(pause));
    return pause;
}

int write_turbo_blocks() {
    for (int i = 0; i < mytape.num_blocks; i++) {
        const tape_entry *e = &mytape.blocks[i];
        turbo_block block;
        block.id = 0x11;
        put_word(block.pilot_pulse, variant->pilot_pulse);
        put_word(block.sync1_pulse, variant->sync1_pulse);
        put_word(block.sync2_pulse, variant->sync2_pulse);
        put_word(block.zero_pulse, variant->zero_pulse);
        put_word(block.one_pulse, variant->one_pulse);
        put_word(block.pilot_length, i == 0 ? variant->first_pilot : variant->later_pilot);
        block.used_bits = 8;
        put_word(block.pause, turbo_timing::pause_ms);

        int32_t count;
        if (e->compressed) {
            count = pack_entry(e->file_name, pack_data);
            if (count == pack_not_started)
                return 1;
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

        // The pause lets the loader unpack the block before the next one's pilot is over.
        put_word(block.pause, block_pause(i, count));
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
    // A jump into the image elsewhere than its next_entry runs the middle of the loader: the
    // way on of another profile's image, written into the template by hand.
    for (int i = 0; i < n; i++) {
        const tape_entry *e = &mytape.blocks[i];
        if (e->randomize >= loader_origin && e->randomize < loader_origin + loader_size &&
            e->randomize != variant->next_entry)
            printf("Warning: block %d (%s) jumps to %d, inside the %s profile's loader; a jump of "
                   "0 goes on with the next block (%d)\n",
                   i + 1, e->file_name, e->randomize, variant->name, variant->next_entry);
    }
    if (n > 0 && mytape.blocks[n - 1].randomize == variant->next_entry)
        printf("Warning: the last block jumps to %d, but the loader needs the last block to "
               "jump to the loaded program\n",
               variant->next_entry);
}
