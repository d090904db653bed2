// The loader's memory plan as rules over addresses: which bytes a block may not write while it
// loads or unpacks (a breach), and which it may write though it spoils something (a note). Nothing
// here knows of a machine: the caller says where the loader lies, which of its ranges are in use
// at the moment of the write, and which RAM bank is paged in, so that the rules serve a check of a
// running load as well as a check of a planned layout.
#pragma once

#include <cstdint>
#include <string>

namespace layout_rules {

// A range of addresses: its first and one past its last, as the loader's layout gives them;
// empty when end <= first.
struct range {
    uint32_t first = 0, end = 0;
    constexpr bool holds(uint32_t a) const { return a >= first && a < end; }
};

// Where the loader lies.
struct loader_layout {
    range image;         // the loader image
    range reader;        // the tape reader, within the image
    range reader_exit;   // the reader's way out, which checks the block (within the image)
    range fail_stop;     // where the loader stops for good after a bad block (within the image)
    range work_table;    // the unpacker's work table
    uint16_t load_table; // first byte of the load table, just behind the image
    uint16_t saved_byte; // the reader's operand that keeps the byte behind the block
    range unpacker_state = {}; // code the unpacker writes while it runs (within the image)
};

// What is in use when a block writes a byte.
struct in_use {
    range table;    // the load table entries not yet handled
    range stack;    // the machine stack
    bool unpacking; // the unpacker runs (its work table is in use)
    int bank;       // RAM bank paged in at 49152 on the 128K, -1 on the 48K
};

// The rules a byte can break, in the order they are reported. Each one's text follows the name
// of what was written ("data", "packed data", ...).
enum rule : unsigned {
    into_rom = 1,
    over_image = 2,
    over_reader = 4,
    over_table = 8,
    over_stack = 16,
    over_work_table = 32,
    over_check = 64,
};
constexpr unsigned last_rule = over_check;
const char *rule_text(rule r); // e.g. " over the loader image"
// The text that follows "unpacked data" landing on its packed data not yet read.
inline constexpr const char over_unread_stream_text[] = " over its packed data not yet read";
// The text that follows the name of what was written over block `earlier`'s data (counted from 1):
// a note, not a breach, since a later block in place of an earlier one may be what is meant.
std::string over_block_text(int earlier);

// On the 128K, RAM banks 5 and 2 are also the RAM at 16384 and 32768: a byte written at 49152 or
// above with one of them paged in lands where the CPU sees it 32768 or 16384 lower. `a` as the
// CPU sees it then; other addresses are their own.
uint16_t seen_below(uint16_t a, int bank);
// The index of the RAM byte at `a` among 8 banks of 16 KiB (bank 0 at 49152 on the 48K); -1 for
// the ROM.
int ram_index(uint16_t a, int bank);

// The rules broken by a byte of a block's data, packed data or unpacked data written at `a`.
// Into the ROM is reported alone.
unsigned data_breaches(const loader_layout &l, const in_use &u, uint16_t a);
// The rules broken by the checksum byte, which lands on the byte behind the block for a moment
// and is put back: it may be any byte but one the reader runs from, one of the reader's way out
// and the loader's stop (which run before it is put back or right after), or the stack in use.
unsigned checksum_breaches(const loader_layout &l, const in_use &u, uint16_t a);
// Whether a write of the tape reader at `a`, not where it stores next, is its own: the stack, the
// operand that saves the byte behind the block, or within the block (`first`, `length` bytes and
// the byte behind them).
bool reader_own_write(const loader_layout &l, const in_use &u, uint16_t a, uint16_t first,
                      uint16_t length);
// The same for the unpacker: its work table, the code it writes and the stack.
bool unpacker_own_write(const loader_layout &l, const in_use &u, uint16_t a);
// Whether unpacked data at `a` lands on packed data the unpacker has not read yet: the stream of
// `packed_length` bytes from `packed_first`, of which the first `packed_read` are read.
bool over_unread_stream(uint16_t a, uint16_t packed_first, uint32_t packed_length,
                        uint32_t packed_read);

} // namespace layout_rules
