// Packing a block into the quick stream of quick_stream.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quick_stream.h"

namespace loompack {

enum class quick_kind : uint8_t { run, rep, new_match };

// One token of a quick stream: a literal run of `length` bytes, or a match.
struct quick_token {
    quick_kind kind;
    uint32_t length;
    uint32_t offset; // of a match (a rep match's is the last offset)
};

// Writes the stream of `tokens` (which must cover `data` exactly, start with a
// run and be codable: see quick_stream.h), with the end mark. Returns 0, or 1
// when a token cannot be coded there.
int write_quick(const std::vector<uint8_t> &data, const std::vector<quick_token> &tokens,
                std::vector<uint8_t> &stream);

struct quick_pack_info {
    size_t bits = 0; // stream length in bits (raw bytes included)
    size_t runs = 0, literals = 0, new_matches = 0, rep_matches = 0;
};

// Packs 1 to 65536 bytes into the shortest quick stream its parse finds: a
// shortest path over the positions with the exact bit costs, keeping the
// cheapest ways in with different last offsets. Deterministic. Empty for 0
// bytes or more than 65536, and for a block that no stream covers: a run holds
// at most 65535 bytes and two runs never meet, so a block of 65536 bytes needs
// a match somewhere (a pair of bytes seen up to 65280 bytes before does).
std::vector<uint8_t> pack_quick(const std::vector<uint8_t> &data, quick_pack_info *info = nullptr);

} // namespace loompack
