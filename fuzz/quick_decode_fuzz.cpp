// The quick stream's decoder and checker on arbitrary bytes: it accepts or
// refuses with a reason, never reads past the stream nor writes more than
// 65536 bytes, and what it accepts is a complete stream whose every byte it
// took, the same each time.
#include "fuzz_support.h"
#include "quick_stream.h"

#include <vector>

using namespace loompack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that a read one past the end is caught.
    std::vector<uint8_t> stream(data, data + size);
    quick_result r;
    const int status = decode_quick(stream, r);
    FUZZ_CHECK(status == 0 || status == 1);
    FUZZ_CHECK(r.out.size() <= quick::max_unpacked);
    if (status != 0) {
        FUZZ_CHECK(!r.error.empty());
        return 0;
    }
    FUZZ_CHECK(r.error.empty());
    FUZZ_CHECK(r.consumed == size);
    FUZZ_CHECK(!r.out.empty() && r.runs >= 1 && r.literals >= 1);
    FUZZ_CHECK(r.literals + r.new_matches + r.rep_matches <= r.out.size());

    quick_result again;
    FUZZ_CHECK(decode_quick(stream, again) == 0 && again.out == r.out);
    return 0;
}
