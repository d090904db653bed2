// The packed stream formats the packer writes and checks: one entry each, so
// that the programs look a format up by its name and never test which it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unpack_time.h"

namespace loompack {

enum class stream_format { table, quick };

struct format_entry {
    stream_format format;
    const char *name; // as `--format NAME` gives it
    // Unpacks `stream` as the format's Z80 routine would, checking everything
    // that routine relies on. 0 with `out` filled, or 1 with `error` set.
    int (*decode)(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out,
                  std::string &error);
    // What unpacking costs at `place` (see unpack_time.h). 1 when the stream
    // cannot be unpacked or its cost cannot be counted.
    int (*unpack_time)(const std::vector<uint8_t> &stream, const unpack_place &place,
                       unpack_cost &cost);
    // Packs 1 to 65536 bytes, the shortest stream found, or with max_tstates
    // (0: none) one that unpacks within that many T-states where the format
    // can trade size for time. `tstates`: the uncontended unpacking time, 0
    // when it is not known. Empty when the data cannot be packed.
    std::vector<uint8_t> (*pack)(const std::vector<uint8_t> &data, uint64_t max_tstates,
                                 uint64_t &tstates);
    int header_bytes; // bytes in front of the first token
};

// Every format; the first is the one used when none is named.
extern const format_entry formats[2];

// The entry named `name`, or null.
const format_entry *find_format(std::string_view name);
const format_entry &format_of(stream_format f);
// The names, for a usage line: "standard|quick".
std::string format_names();

} // namespace loompack
