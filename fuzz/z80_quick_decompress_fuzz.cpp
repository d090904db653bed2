// quick_decompress on the emulated Z80 against the host decoder and the cost
// model, on the packer's stream of the fuzz input (up to 4 KiB, unpacked into
// the display file): both must unpack the same bytes, the routine must hand
// back the registers of its contract, take exactly the T-states the model
// counts, and write nothing but its output, its own operands and 4 bytes of
// stack below the return address.
#include "fuzz_support.h"
#include "quick_encoder.h"
#include "quick_stream.h"
#include "quick_unpack_time.h"
#include "rig_unpack.h"

#include <string>
#include <vector>

using namespace loompack;

namespace {

constexpr uint16_t out_at = 16384;
constexpr size_t max_out = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > max_out)
        return 0;
    const std::vector<uint8_t> in(data, data + size);
    const std::vector<uint8_t> stream = pack_quick(in);
    quick_result host;
    FUZZ_CHECK(decode_quick(stream, host) == 0);
    FUZZ_CHECK(host.out == in);
    unpack_cost cost;
    FUZZ_CHECK(quick_unpack_time(stream, unpack_place{}, cost) == 0);

    const std::vector<std::string> faults =
        testsupport::quick_contract_faults(stream, out_at, in, cost.tstates);
    std::string all;
    for (const std::string &fault : faults)
        all += (all.empty() ? "" : "; ") + fault;
    if (!faults.empty())
        fuzz_support::fail(__FILE__, __LINE__, all.c_str());
    return 0;
}
