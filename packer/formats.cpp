/*
 * Ties each stream format to its decoder, cost counter and packer through one table of function
 * pointers, so a caller can work through an entry without branching on the format. Small adapters
 * above the table give both codecs the same signatures, turning their result structs into plain
 * out parameters. A caller picks an entry by name or by enum value and calls through it.
 */
#include "formats.h"

#include "encoder.h"
#include "quick_encoder.h"
#include "quick_stream.h"
#include "quick_unpack_time.h"
#include "stream.h"

namespace loompack {

namespace {

int decode_table(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out,
                 std::string &error) {
    decode_result r;
    const int status = decode_stream(stream, r);
    out = std::move(r.out);
    error = std::move(r.error);
    return status;
}

std::vector<uint8_t> pack_table(const std::vector<uint8_t> &data, uint64_t max_tstates,
                                uint64_t &tstates) {
    pack_info info;
    std::vector<uint8_t> stream = pack_block(data, parse_mode::optimal, &info, max_tstates);
    // An empty stream means packing failed, so the cost is 0, which stands for not known.
    tstates = stream.empty() ? 0 : info.tstates;
    return stream;
}

int decode_quick_stream(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out,
                        std::string &error) {
    quick_result r;
    const int status = decode_quick(stream, r);
    out = std::move(r.out);
    error = std::move(r.error);
    return status;
}

// The quick format has no time to trade: the shortest stream is the one.
std::vector<uint8_t> pack_quick_stream(const std::vector<uint8_t> &data, uint64_t,
                                       uint64_t &tstates) {
    std::vector<uint8_t> stream = pack_quick(data);
    unpack_cost cost;
    // The count is tried only on a stream that exists; if it fails, the time is 0 and the stream
    // is still returned.
    tstates = !stream.empty() &&
                      format_of(stream_format::quick).unpack_time(stream, unpack_place{}, cost) == 0
                  ? cost.tstates
                  : 0;
    return stream;
}

} // namespace

// The order matters: formats[0] is the program's default and what format_of falls back to.
const format_entry formats[2] = {
    {stream_format::table, "standard", decode_table, unpack_time, pack_table, header_bytes},
    {stream_format::quick, "quick", decode_quick_stream, quick_unpack_time, pack_quick_stream, 0},
};

const format_entry *find_format(std::string_view name) {
    for (const format_entry &f : formats)
        if (name == f.name)
            return &f;
    return nullptr;
}

const format_entry &format_of(stream_format f) {
    for (const format_entry &e : formats)
        if (e.format == f)
            return e;
    return formats[0];
}

std::string format_names() {
    std::string s;
    for (const format_entry &f : formats)
        s += (s.empty() ? "" : "|") + std::string(f.name);
    return s;
}

} // namespace loompack
