// The BASIC header and program blocks: the one-line program that loads the
// loader code and calls it, or, where the profile carries the image behind the
// line, the program with the loader image and the load table behind it.
#include "loomwork.h"

#include <algorithm>

namespace {

// The program block of a profile that carries the image behind the line: the line, the image
// and the longest load table.
uint8_t program_block[256 + asm_loader_size];

} // namespace

int write_rom_speed(const rom_speed &how, const uint8_t *data, uint32_t length, int header) {
    if (!how.pilot_pulses) {
        rom_block block;
        fill_rom_block(&block, length, data);
        put_word(block.pause, how.pause_ms);
        return write_TZXROMblock(&block, header);
    }
    turbo_block block;
    block.id = 0x11;
    put_word(block.pilot_pulse, rom_timing::pilot_pulse);
    put_word(block.sync1_pulse, rom_timing::sync1_pulse);
    put_word(block.sync2_pulse, rom_timing::sync2_pulse);
    put_word(block.zero_pulse, rom_timing::zero_pulse);
    put_word(block.one_pulse, rom_timing::one_pulse);
    put_word(block.pilot_length, how.pilot_pulses);
    block.used_bits = 8;
    put_word(block.pause, how.pause_ms);
    put_word(block.length, length);
    block.length[2] = 0;
    block.data = data;
    return write_TZXturboblock(&block, header);
}

int write_basic_loader() {
    const loader_variant &v = *variant;
    const uint8_t *program = v.basic;
    uint32_t length = static_cast<uint32_t>(v.basic_size), autostart = 0;
    if (v.image_behind_line) {
        int contents = fill_loader_code();
        if (contents < 0)
            return 1;
        std::copy(v.basic, v.basic + v.basic_size, program_block);
        std::copy(ASMloader, ASMloader + contents, program_block + v.basic_size);
        program = program_block;
        length += static_cast<uint32_t>(contents);
        autostart = static_cast<uint32_t>(v.basic[0] << 8 | v.basic[1]); // the line's number
    }
    rom_header program_header;
    uint8_t header_bytes[rom_header_size];
    fill_rom_header(&program_header, 0, length, autostart, v.program_length);
    rom_header_bytes(&program_header, header_bytes);

    if (write_rom_speed(v.program_header, header_bytes, rom_header_size + 2, 1))
        return 1;
    if (write_rom_speed(v.program_data, program, length + 2, 0))
        return 1;

    printf("PROGRAM: %18s \n", BASIC_name);
    return 0;
}
