// The quick packer on arbitrary data: the stream it writes passes the quick
// checker and unpacks to the data, its bit count is its size, and the same
// data gives the same bytes.
#include "fuzz_support.h"
#include "quick_encoder.h"
#include "quick_stream.h"

#include <vector>

using namespace loompack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The parse costs most of a run's time; small blocks reach its paths too.
    if (size == 0 || size > 2048)
        return 0;
    std::vector<uint8_t> block(data, data + size);
    quick_pack_info info;
    std::vector<uint8_t> stream = pack_quick(block, &info);
    quick_result r;
    FUZZ_CHECK(decode_quick(stream, r) == 0);
    FUZZ_CHECK(r.out == block);
    FUZZ_CHECK((info.bits + 7) / 8 == stream.size());
    FUZZ_CHECK(info.runs == r.runs && info.new_matches == r.new_matches &&
               info.rep_matches == r.rep_matches && info.literals == r.literals);
    // A run costs at most its count's gamma code more than its bytes.
    FUZZ_CHECK(stream.size() <= size + 8);
    if (size <= 512)
        FUZZ_CHECK(pack_quick(block) == stream);
    return 0;
}
