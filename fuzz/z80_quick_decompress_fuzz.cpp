// quick_decompress on the emulated Z80 against the host decoder and the cost
// model, on the packer's stream of the fuzz input (up to 4 KiB, unpacked into
// the display file): both must unpack the same bytes, the routine must hand
// back the registers of its contract, take exactly the T-states the model
// counts, and write nothing but its output, its own operands and 4 bytes of
// stack below the return address.
#include "fuzz_support.h"
#include "quick_encoder.h"
#include "quick_layout.h"
#include "quick_stream.h"
#include "quick_unpack_time.h"
#include "rig_unpack.h"
#include "zxrig.h"

#include <vector>

using namespace loompack;

namespace {

constexpr uint16_t stream_at = quick_layout::unit_end + 64;
constexpr uint16_t out_at = 16384;
constexpr size_t max_out = 4096;
constexpr uint16_t stack_top = 0xFFF0;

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

    testsupport::rig_call call;
    call.stream_at = stream_at;
    call.dest = out_at;
    call.sp = stack_top;
    call.max_tstates = cost.tstates + 1000;
    bool stray = false;
    call.on_write = [&](uint16_t a, uint8_t) {
        const bool output = a >= out_at && a < out_at + in.size();
        const bool stack = a >= stack_top - 6 && a < stack_top;
        const bool own_code = a >= quick_layout::origin && a < quick_layout::unit_end;
        stray = stray || !(output || stack || own_code);
    };
    call.before = [](zxrig::Machine &m) {
        m.set_reg(regIX, 0x1234);
        m.set_reg(regIY, 0x5678);
        m.set_reg(regBC_, 0x1357);
        m.set_reg(regDE_, 0x2468);
        m.set_reg(regHL_, 0x9ABC);
    };
    const testsupport::rig_run r = testsupport::decompress_on_rig(
        testsupport::decompressor_of(stream_format::quick), stream, in.size(), call);
    FUZZ_CHECK(r.returned);
    FUZZ_CHECK(r.out == in);
    FUZZ_CHECK(!stray);
    FUZZ_CHECK(r.de == uint16_t(out_at + in.size()));
    FUZZ_CHECK(r.hl == uint16_t(stream_at + stream.size()));
    FUZZ_CHECK(r.af == 0x0042 && r.bc == 0x0100);
    FUZZ_CHECK((r.af_ >> 8) == testsupport::quick_bits_left(stream));
    FUZZ_CHECK(r.ix == 0x1234 && r.iy == 0x5678);
    FUZZ_CHECK(r.bc_ == 0x1357 && r.de_ == 0x2468 && r.hl_ == 0x9ABC);
    FUZZ_CHECK(r.tstates == cost.tstates);
    return 0;
}
