// The loader's memory plan as rules over addresses. See layout_rules.h.
#include "layout_rules.h"

namespace layout_rules {

// Takes a single rule, not a mask: two rules combined match no case and give an empty string, so a
// set of breaches has to be split into its bits first.
const char *rule_text(rule r) {
    switch (r) {
    case into_rom:
        return " into the ROM";
    case over_image:
        return " over the loader image";
    case over_reader:
        return " over the tape reader";
    case over_table:
        return " over load table entries not yet handled";
    case over_stack:
        return " over the machine stack in use";
    case over_work_table:
        return " over the unpacker's work table";
    case over_check:
        return " over the loader's check of a block";
    }
    return "";
}

std::string over_block_text(int earlier) {
    return " over block " + std::to_string(earlier) + "'s data";
}

uint16_t seen_below(uint16_t a, int bank) {
    if (a < 0xC000 || bank < 0)
        return a;
    // With bank 5 paged in, 0xC123 becomes 0x4123; with bank 2 it becomes 0x8123.
    return bank == 5 ? a - 0x8000 : bank == 2 ? a - 0x4000 : a;
}

int ram_index(uint16_t a, int bank) {
    if (a < 0x4000)
        return -1;
    // Both views of a bank share one index: 0x4001, and 0xC001 with bank 5 paged in, each give 5 *
    // 16384 + 1 = 81921.
    int b = a < 0x8000 ? 5 : a < 0xC000 ? 2 : (bank < 0 ? 0 : bank);
    return b * 16384 + (a & 0x3FFF);
}

namespace {
// `r` when the range holds `m`, else no rule.
unsigned broken_if(const range &within, uint16_t m, rule r) {
    // Each rule is a bit of its own, so callers can OR the results into one mask.
    return within.holds(m) ? static_cast<unsigned>(r) : 0u;
}
} // namespace

unsigned data_breaches(const loader_layout &l, const in_use &u, uint16_t a) {
    if (a < 0x4000)
        return into_rom;
    // Translated first, so that a write through the paged bank is caught where it really lands.
    uint16_t m = seen_below(a, u.bank);
    return broken_if(l.image, m, over_image) | broken_if(u.table, m, over_table) |
           broken_if(u.stack, m, over_stack) |
           (u.unpacking ? broken_if(l.work_table, m, over_work_table) : 0);
}

unsigned checksum_breaches(const loader_layout &l, const in_use &u, uint16_t a) {
    uint16_t m = seen_below(a, u.bank);
    return broken_if(l.reader, m, over_reader) | broken_if(u.stack, m, over_stack) |
           broken_if(l.reader_exit, m, over_check) | broken_if(l.fail_stop, m, over_check);
}

bool reader_own_write(const loader_layout &l, const in_use &u, uint16_t a, uint16_t first,
                      uint16_t length) {
    // The 16-bit difference wraps, so an address just below `first` turns large and fails, while
    // <= lets in the byte behind the block.
    return u.stack.holds(seen_below(a, u.bank)) || a == l.saved_byte ||
           static_cast<uint16_t>(a - first) <= length;
}

bool unpacker_own_write(const loader_layout &l, const in_use &u, uint16_t a) {
    uint16_t m = seen_below(a, u.bank);
    return l.work_table.holds(m) || l.unpacker_state.holds(m) || u.stack.holds(m);
}

bool over_unread_stream(uint16_t a, uint16_t packed_first, uint32_t packed_length,
                        uint32_t packed_read) {
    uint32_t off = static_cast<uint16_t>(a - packed_first);
    // With 100 bytes packed and 40 read, offset 39 is free to overwrite and offset 40 is not.
    return off < packed_length && off >= packed_read;
}

} // namespace layout_rules
