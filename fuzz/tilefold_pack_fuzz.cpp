// tilefold's character store and packing phases on arbitrary character sets,
// against the plain full scans kept in tilefold's tests: the same indices,
// the same tables and scan results, the same "data.asm".
//
// The first input byte chooses how the rest becomes characters:
//   bits 0-2: the bytes are taken modulo 2 + that value (7: unchanged), since
//             small alphabets give many overlaps and ties;
//   bit 3:    the characters are the 8-byte windows of the bytes, one every
//             1 + (second byte modulo 8) bytes, so neighbours overlap much;
//             otherwise consecutive runs of 8 bytes.
#include "fuzz_support.h"
#include "plain_scans.h"
#include "tilefold.h"

#include <cstring>
#include <vector>

namespace {

// The plain scans cost up to n cubed steps.
constexpr size_t max_characters = 96;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_support::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    uint8_t mode = data[0];
    unsigned modulus = (mode & 7) == 7 ? 256 : 2 + (mode & 7);
    size_t step = (mode & 8) ? 1 + data[1] % 8 : 8;
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < size; i++)
        bytes.push_back(uint8_t(data[i] % modulus));

    reset_tilefold();
    plain_store_reset();
    std::vector<uint8_t> characters;
    for (size_t at = 0; at + 8 <= bytes.size(); at += step) {
        memcpy(character, bytes.data() + at, 8);
        int32_t index = insertchar();
        FUZZ_CHECK(index == plain_insert(bytes.data() + at));
        if (size_t(numchars) == max_characters)
            break;
    }
    if (numchars == 0)
        return 0;
    FUZZ_CHECK(allocate_tables() == 0);
    build_tables();
    phase1();
    phase2();
    pack_snapshot fast = take_snapshot(write_groups);
    plain_pack();
    pack_snapshot plain = take_snapshot(plain_write_groups);

    FUZZ_CHECK(fast.sumfilas == plain.sumfilas);
    FUZZ_CHECK(fast.sumcolumnas == plain.sumcolumnas);
    FUZZ_CHECK(fast.grupos == plain.grupos);
    FUZZ_CHECK(fast.offsets == plain.offsets);
    FUZZ_CHECK(fast.sizes == plain.sizes);
    FUZZ_CHECK(fast.join_f == plain.join_f && fast.join_c == plain.join_c);
    FUZZ_CHECK(fast.join_val == plain.join_val && fast.join == plain.join);
    FUZZ_CHECK(fast.data == plain.data);

    // What both must hold: groups of at most 256 bytes whose characters lie
    // inside them, and every byte of a group agreeing with each character
    // that covers it.
    int32_t n = numchars;
    for (int32_t c = 0; c < n; c++) {
        int32_t g = plain.grupos[size_t(c)];
        FUZZ_CHECK(g >= 0 && g < n && plain.grupos[size_t(g)] == g);
        uint32_t group_size = plain.sizes[size_t(g)];
        FUZZ_CHECK(group_size >= 8 && group_size <= max_group_size);
        FUZZ_CHECK(plain.offsets[size_t(c)] >= 0 &&
                   uint32_t(plain.offsets[size_t(c)]) + 8 <= group_size);
    }
    std::vector<std::vector<int>> group_bytes(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; c++) {
        std::vector<int> &bytes_of = group_bytes[size_t(plain.grupos[size_t(c)])];
        bytes_of.resize(max_group_size, -1);
        for (int k = 0; k < 8; k++) {
            int &slot = bytes_of[size_t(plain.offsets[size_t(c)] + k)];
            FUZZ_CHECK(slot < 0 || slot == bunch[8 * c + k]);
            slot = bunch[8 * c + k];
        }
    }
    return 0;
}
