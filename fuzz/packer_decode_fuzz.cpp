// The packer's decoder and stream checker on arbitrary bytes: it accepts or
// refuses with a reason, never reads past the stream, and what it accepts is
// a complete stream whose every byte it took.
#include "fuzz_support.h"
#include "stream.h"

#include <vector>

using namespace loompack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that a read one past the end is caught.
    std::vector<uint8_t> stream(data, data + size);
    decode_result r;
    int status = decode_stream(stream, r);
    FUZZ_CHECK(status == 0 || status == 1);
    if (status != 0) {
        FUZZ_CHECK(!r.error.empty());
        return 0;
    }
    FUZZ_CHECK(r.error.empty());
    FUZZ_CHECK(size >= size_t(header_bytes) + 1);
    FUZZ_CHECK(r.consumed == size);
    FUZZ_CHECK(!r.out.empty() && r.out.size() <= max_unpacked);
    FUZZ_CHECK(r.literals >= 1 && r.literals + r.matches <= r.out.size());

    // Decoding is a function of the bytes alone.
    decode_result again;
    FUZZ_CHECK(decode_stream(stream, again) == 0 && again.out == r.out);
    return 0;
}
