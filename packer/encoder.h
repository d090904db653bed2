// Packing a block into the stream of stream.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream.h"
#include "turbo_timing.h"

namespace loompack {

// The most a tape block holds.
constexpr size_t max_packed = turbo_timing::max_block_data;

// The T-states of `seconds` of the Spectrum's 3.5 MHz clock, to the nearest one.
uint64_t tstates_of_seconds(double seconds);

// Bit widths of the 52 table entries, in entry order.
struct code_table {
    uint8_t width[table_entries] = {};
};

// One token after the first byte: a literal (offset 0, length 1) or a match.
struct token {
    uint32_t length;
    uint32_t offset;
};

// Writes bits and literals into one byte sequence in the order a reader
// consumes them: the first bit needed when no bit byte is open reserves a byte
// at the current end, later bits fill it, literals go at the end as they come.
struct stream_writer {
    std::vector<uint8_t> out;
    size_t bit_byte = 0;
    int bits_left = 0;

    void bit(int b) {
        if (bits_left == 0) {
            bit_byte = out.size();
            out.push_back(0);
            bits_left = 8;
        }
        bits_left--;
        if (b)
            out[bit_byte] = static_cast<uint8_t>(out[bit_byte] | (1u << bits_left));
    }
    void bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--)
            bit((v >> i) & 1);
    }
    void literal(uint8_t b) { out.push_back(b); }
};

// Writes the stream for `data` (its first byte, then `tokens`, which must
// cover the rest exactly) with the code table `t`. Every length and offset in
// `tokens` must be codable with `t` (see codable()). Returns 0, or 1 when a
// token cannot be coded.
int write_stream(const std::vector<uint8_t> &data, const code_table &t,
                 const std::vector<token> &tokens, std::vector<uint8_t> &stream);

// Whether `value` can be coded by the group of entries starting at `first`
// with the widths of `t`, and in how many bits (selector and unary length
// index included, match flag excluded).
bool codable(const code_table &t, int first, uint32_t value, int *bits = nullptr);

enum class parse_mode {
    // Shortest parse over the exact bit costs, with every length and offset
    // entry of the table tried at each position; the table and the parse
    // refined together from several starting tables until nothing improves.
    optimal,
    greedy // longest match at every position, for comparison
};

struct pack_info {
    size_t bits = 0;     // stream length in bits (literal bytes included)
    int rounds = 0;      // parses tried
    code_table table;    // the table of the stream written
    size_t literals = 0; // tokens of each kind, first byte included
    size_t matches = 0;
    uint64_t tstates = 0; // T-states the loader's decompress takes to unpack it
};

// Packs 1 to 65536 bytes. Deterministic: equal input gives equal output.
// Without max_tstates (0), the shortest stream found, whatever its unpacking
// time. With max_tstates, the optimal mode gives up size where the shortest stream
// would take the loader's decompress longer than that to unpack: it writes the
// shortest stream it finds that unpacks in time (or the fastest, if none does;
// info->tstates tells).
std::vector<uint8_t> pack_block(const std::vector<uint8_t> &data,
                                parse_mode mode = parse_mode::optimal, pack_info *info = nullptr,
                                uint64_t max_tstates = 0);

} // namespace loompack
