// loompack's encoder on arbitrary data: the stream it writes passes the
// checker and unpacks to the data, with both the optimal and the greedy
// parse, and the optimal stream is never the longer one.
#include "encoder.h"
#include "fuzz_support.h"
#include "stream.h"

#include <vector>

using namespace loompack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The encoder's search costs most of a fuzz run's time; small blocks
    // reach its paths as well as large ones.
    if (size == 0 || size > 2048)
        return 0;
    std::vector<uint8_t> block(data, data + size);
    std::vector<uint8_t> optimal = pack_block(block);
    decode_result r;
    FUZZ_CHECK(decode_stream(optimal, r) == 0);
    FUZZ_CHECK(r.out == block);
    // The tape builder packs every block twice and relies on equal bytes.
    if (size <= 256)
        FUZZ_CHECK(pack_block(block) == optimal);

    std::vector<uint8_t> greedy = pack_block(block, parse_mode::greedy);
    FUZZ_CHECK(decode_stream(greedy, r) == 0);
    FUZZ_CHECK(r.out == block);
    FUZZ_CHECK(optimal.size() <= greedy.size());
    return 0;
}
