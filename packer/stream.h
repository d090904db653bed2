// The packed block stream that the loader's decompressor unpacks.
//
// A stream is a header of 52 four-bit widths, one literal byte, then tokens
// (literals and back-references) up to an end mark. Bytes are consumed from a
// single pointer: a "bit byte" is taken when a bit is needed and the bit
// buffer is empty, a literal is taken whole when a literal is needed, so the
// two kinds are interleaved in exactly the order the decoder asks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unpack_time.h"

namespace loompack {

constexpr int table_entries = 52;
constexpr int header_bytes = 26;  // 52 widths of 4 bits
constexpr int length_entry = 0;   // entries 0..15: match lengths
constexpr int offset3_entry = 16; // entries 16..31: offsets of matches of length >= 3
constexpr int offset2_entry = 32; // entries 32..47: offsets of matches of length 2
constexpr int offset1_entry = 48; // entries 48..51: offsets of matches of length 1
constexpr int end_length_index = 16;
constexpr size_t max_unpacked = 65536;

// The first table entry of the group that codes the offset of a match of `length`.
inline int offset_group(uint32_t length) {
    return length == 1 ? offset1_entry : length == 2 ? offset2_entry : offset3_entry;
}
// Number of entries in the group starting at `first`.
inline int group_size(int first) {
    return first == offset1_entry ? 4 : 16;
}
// Bits of the selector that picks an entry of the group of a match of `length`.
inline int selector_bits(uint32_t length) {
    return length == 1 ? 2 : 4;
}

struct decode_result {
    std::vector<uint8_t> out; // unpacked bytes
    std::vector<uint32_t>
        taken;                  // for each unpacked byte, the stream bytes taken when it is written
    size_t consumed = 0;        // bytes taken from the stream (one past the last)
    int last_offset_entry = -1; // table index of the last match's offset entry, -1 if no match
    uint8_t bit_buffer = 0x80;  // what is left of the last bit byte, then the marker bit
    size_t matches = 0;
    size_t literals = 0;           // including the first byte
    uint64_t tstates = 0;          // time the loader's decompress takes for it (see z80_time)
    uint64_t contended_cycles = 0; // of those, the ones that may be held up at `place`
    std::string error;             // empty on success
};

// Unpacks `stream` exactly as the loader's decompressor reads it, and checks on
// the way everything the decompressor relies on without checking: the header and
// every token complete, length index at most 16, lengths and offsets that are
// neither 0 nor beyond 16 bits, no offset reaching below the start of the
// output, at most 65536 unpacked bytes, an end mark, and no bytes after it.
// Returns 0 with r.out filled, or 1 with r.error saying what is wrong.
// With a place, r.contended_cycles counts the cycles of the unpacking there
// that the ULA may hold up (see unpack_time.h).
int decode_stream(const std::vector<uint8_t> &stream, decode_result &r,
                  const unpack_place *place = nullptr);

} // namespace loompack
