// The block template reader, and for templates it accepts the rest of a
// tapeloom run: whatever the template holds, the run ends with 0 or 1, never
// overruns a buffer, and a run that ends with 0 leaves a complete tape.
#include "fuzz_support.h"
#include "loomwork.h"

#include <cstdio>
#include <cstring>

namespace {

// Walks the blocks of a tape written by a successful run: the header, two
// BASIC blocks, two loader blocks and one turbo block per used entry, each
// with its flag byte and a checksum that matches.
void check_complete_tape(const std::vector<uint8_t> &tzx, int entries) {
    static const uint8_t header[10] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    FUZZ_CHECK(tzx.size() >= 10 && memcmp(tzx.data(), header, 10) == 0);
    size_t pos = 10;
    int blocks = 0;
    while (pos < tzx.size()) {
        uint8_t id = tzx[pos];
        size_t head = id == 0x10 ? 5 : 19;
        FUZZ_CHECK(id == (blocks < 4 ? 0x10 : 0x11));
        FUZZ_CHECK(pos + head <= tzx.size());
        size_t length = tzx[pos + head - 2] | size_t(tzx[pos + head - 1]) << 8;
        if (id == 0x11)
            length = tzx[pos + 16] | size_t(tzx[pos + 17]) << 8 | size_t(tzx[pos + 18]) << 16;
        FUZZ_CHECK(length >= 3 && pos + head + length <= tzx.size());
        uint8_t sum = 0;
        for (size_t i = 0; i < length; i++)
            sum ^= tzx[pos + head + i];
        FUZZ_CHECK(sum == 0);
        uint8_t flag = tzx[pos + head];
        FUZZ_CHECK(flag == (blocks == 0 || blocks == 2 ? 0x00 : 0xFF));
        pos += head + length;
        blocks++;
    }
    FUZZ_CHECK(blocks == 4 + entries);
}

} // namespace

FUZZ_INITIALIZE_IN_QUIET_TEMP_DIR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_support::write_file("t.tpl", data, size);
    template_filename = "t.tpl";
    tzx_filename = "out.tzx";
    BASIC_name = "fuzz";
    packer = "loom-fuzz-no-packer";
    outfile = nullptr;
    remove("out.tzx");

    int status = parse_template_file();
    FUZZ_CHECK(status == 0 || status == 1);
    for (const tape_entry &e : mytape.blocks)
        FUZZ_CHECK(memchr(e.file_name, 0, sizeof e.file_name) != nullptr);
    if (status != 0) {
        FUZZ_CHECK(!fuzz_support::file_exists("out.tzx"));
        return 0;
    }
    int n = mytape.num_blocks;
    FUZZ_CHECK(n >= 0 && n <= max_table_entries);
    // Compressed entries start outside programs: the packer step has its own
    // tests, the harness stays inside the process.
    for (int i = 0; i < n; i++)
        if (mytape.blocks[i].compressed)
            return 0;

    if (write_tzx_header() == 0 && write_basic_loader() == 0 && write_asm_loader() == 0 &&
        write_turbo_blocks() == 0 && close_output() == 0) {
        check_complete_tape(fuzz_support::read_file("out.tzx"), n);
    }
    if (outfile) { // a failed read of an entry's file leaves the output open
        fclose(outfile);
        outfile = nullptr;
    }
    remove("out.tzx");
    return 0;
}
