// Writing a parse as the stream: the table, the first byte, the tokens and the end mark.
#include "encoder_internal.h"

namespace loompack {

int write_stream(const std::vector<uint8_t> &data, const code_table &t,
                 const std::vector<token> &tokens, std::vector<uint8_t> &stream) {
    if (data.empty())
        return 1;
    stream_writer w;
    for (int e = 0; e < table_entries; e++)
        w.bits(t.width[e], 4);
    w.literal(data[0]);
    size_t pos = 1;
    for (const token &tk : tokens) {
        if (tk.length == 0 || pos + tk.length > data.size())
            return 1;
        if (tk.offset == 0) {
            if (tk.length != 1)
                return 1;
            w.bit(1);
            w.literal(data[pos++]);
            continue;
        }
        int le, oe;
        uint32_t lb, ob;
        const int group = offset_group(tk.length);
        // An offset above pos would point before the start of the data. The bytes at that offset
        // are not compared with the data here.
        if (tk.offset > pos || !find_entry(t, length_entry, tk.length, le, lb) ||
            !find_entry(t, group, tk.offset, oe, ob))
            return 1;
        w.bit(0);
        // Length index in unary: entry 2 is written as 001, then the distance from its base in
        // width[le] bits.
        for (int k = 0; k < le; k++)
            w.bit(0);
        w.bit(1);
        w.bits(tk.length - lb, t.width[le]);
        w.bits(static_cast<uint32_t>(oe - group), selector_bits(tk.length));
        w.bits(tk.offset - ob, t.width[oe]);
        pos += tk.length;
    }
    if (pos != data.size())
        return 1;
    // The end mark starts like a match, but its length index is end_length_index, and no length or
    // offset bits follow.
    w.bit(0);
    for (int k = 0; k < end_length_index; k++)
        w.bit(0);
    w.bit(1);
    // Assigned only here, so every failed return leaves the caller's stream as it was.
    stream = std::move(w.out);
    return 0;
}

} // namespace loompack
