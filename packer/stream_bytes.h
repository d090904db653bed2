// What the decoders of both stream formats share: the stream's bytes taken forward once from one
// pointer, as the Z80 routines take them, and the way a decode is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loompack {

struct stream_bytes {
    const std::vector<uint8_t> &s;
    size_t pos = 0;
    bool truncated = false; // a byte was wanted past the end

    explicit stream_bytes(const std::vector<uint8_t> &stream) : s(stream) {}

    // Whether a byte is left; sets `truncated` when none is.
    bool more() {
        if (pos < s.size())
            return true;
        truncated = true;
        return false;
    }
    // The next byte whole, or -1 past the end.
    int take() { return more() ? s[pos++] : -1; }
};

// Refuses the stream with `message`: the decoders' status 1.
template <class Result> int fail(Result &r, std::string message) {
    r.error = std::move(message);
    return 1;
}

// After the end mark: 0 when it was the stream's last byte, otherwise the stream is refused.
template <class Result> int end_of_stream(Result &r, const stream_bytes &in) {
    if (in.pos != in.s.size())
        return fail(r, std::to_string(in.s.size() - in.pos) +
                           " bytes follow the end mark of the stream");
    return 0;
}

} // namespace loompack
