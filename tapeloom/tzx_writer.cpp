// The TZX container: the file header and the two block writers, which add
// the flag byte in front of the data and the XOR checksum behind it.
#include "loomwork.h"

#include <cerrno>
#include <cstring>

namespace {

int block_failed() {
    printf("Error writing TZX block\n");
    fclose(outfile);
    outfile = nullptr;
    finish_output(false);
    return 1;
}

// Writes head, flag byte, data and checksum. The data count is the two low
// bytes of the length field minus 2; a count of 0 is a failed write.
int write_block(const uint8_t *head, size_t head_size, const uint8_t *length, const uint8_t *data,
                int header) {
    if (fwrite(head, head_size, 1, outfile) != 1)
        return block_failed();
    uint8_t flag = header ? 0x00 : 0xFF;
    if (fputc(flag, outfile) == EOF)
        return block_failed();
    unsigned total = length[0] | (length[1] << 8);
    size_t count = total >= 2 ? total - 2 : 0;
    if (count == 0 || fwrite(data, count, 1, outfile) != 1)
        return block_failed();
    uint8_t checksum = flag;
    for (size_t i = 0; i < count; i++)
        checksum ^= data[i];
    if (fputc(checksum, outfile) == EOF)
        return block_failed();
    return 0;
}

} // namespace

int write_tzx_header() {
    static const uint8_t header[10] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    outfile = open_output();
    if (!outfile) {
        printf("Cannot create %s: %s\n", tzx_filename, strerror(errno));
        printf("Error opening output file %s\n", tzx_filename);
        return 1;
    }
    if (fwrite(header, sizeof header, 1, outfile) != 1) {
        printf("Error writing TZX header\n");
        fclose(outfile);
        outfile = nullptr;
        finish_output(false);
        return 1;
    }
    return 0;
}

int write_TZXROMblock(const rom_block *block, int header) {
    const uint8_t head[rom_block_head_size] = {block->id, block->pause[0], block->pause[1],
                                               block->length[0], block->length[1]};
    return write_block(head, sizeof head, block->length, block->data, header);
}

int write_TZXturboblock(const turbo_block *block, int header) {
    const uint8_t head[turbo_block_head_size] = {block->id,
                                                 block->pilot_pulse[0],
                                                 block->pilot_pulse[1],
                                                 block->sync1_pulse[0],
                                                 block->sync1_pulse[1],
                                                 block->sync2_pulse[0],
                                                 block->sync2_pulse[1],
                                                 block->zero_pulse[0],
                                                 block->zero_pulse[1],
                                                 block->one_pulse[0],
                                                 block->one_pulse[1],
                                                 block->pilot_length[0],
                                                 block->pilot_length[1],
                                                 block->used_bits,
                                                 block->pause[0],
                                                 block->pause[1],
                                                 block->length[0],
                                                 block->length[1],
                                                 block->length[2]};
    return write_block(head, sizeof head, block->length, block->data, header);
}

// Buffered writes often fail only here, so a tape that cannot be flushed or
// closed is a failed run. A complete tape is renamed into place.
int close_output() {
    if (!outfile)
        return 0;
    int failed = fflush(outfile) != 0 || ferror(outfile);
    if (fclose(outfile) != 0)
        failed = 1;
    outfile = nullptr;
    if (finish_output(!failed))
        failed = 1;
    if (failed) {
        printf("Error closing output file %s\n", tzx_filename);
        return 1;
    }
    return 0;
}
