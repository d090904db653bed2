// A decompressor called on the rig: its image (the loader's, or a unit of its own at its own
// address) and a packed stream loaded into a zxrig::Machine, the call made (at once, or at a chosen
// T-state since power-on), and the unpacked bytes, the registers and the T-states of the call
// handed back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats.h"
#include "loader_layout.h"
#include "quick_layout.h"
#include "unpack_time.h"
#include "zxrig.h"

namespace testsupport {

// The loader image as tapeloom writes it onto every tape.
std::vector<uint8_t> loader_image();

// The Z80 routine that unpacks the streams of a format: its image, where it is loaded and where
// it is called. The standard stream's is the loader image's decompress, the quick stream's the
// unit of loader/adaptive.
struct rig_decompressor {
    std::vector<uint8_t> image;
    uint16_t origin = 0, entry = 0;
};
const rig_decompressor &decompressor_of(loompack::stream_format f);

struct rig_call {
    zxrig::Model model = zxrig::Model::Plain64K;
    int bank = 0; // on the 128K, the RAM bank paged at 0xC000
    uint16_t stream_at = 0, dest = 0;
    uint16_t sp = 0xFFF0, sentinel = 0xFFF8; // the stack and the return address the call pushes
    uint16_t entry = loader_layout::decompress;
    uint16_t image_at = loader_layout::origin; // where the image is loaded
    bool contention = false;
    bool count_waits = false; // count the call's cycles that can wait (rig_run::waitable)
    // T-state since power-on at which the call is made: 0 at once, otherwise at least 64 (time
    // passes in an uncontended loop between the work table and the image).
    uint64_t start = 0;
    uint64_t max_tstates = 400'000'000;
    std::function<void(zxrig::Machine &)> before;    // last changes to the machine before the call
    std::function<void(uint16_t, uint8_t)> on_write; // every write during the call
};

// A call set up for a place of the cost model: the bank paged, the stream where the place says
// and the stack at the top of the place's stack; the standard decompress unless `routine` names
// another.
rig_call rig_call_at(const loompack::unpack_place &place, uint64_t start, bool contention,
                     const rig_decompressor *routine = nullptr);

struct rig_run {
    bool returned = false;
    uint64_t tstates = 0;     // of the call, its return included
    uint64_t mismatches = 0;  // the rig's own check of its cycle timing (0 in a sound run)
    uint64_t waitable = 0;    // with count_waits: the call's cycles that can wait for the ULA
    std::vector<uint8_t> out; // the n bytes at dest
    uint16_t af = 0, bc = 0, de = 0, hl = 0, ix = 0, iy = 0;
    uint16_t af_ = 0, bc_ = 0, de_ = 0, hl_ = 0; // the alternate registers
};

// Unpacks `stream` (n bytes of output) with `image` at call.image_at.
rig_run decompress_on_rig(const std::vector<uint8_t> &image, const std::vector<uint8_t> &stream,
                          size_t n, const rig_call &call);
// What quick_decompress leaves in its bit buffer (A') after `stream`, a stream decode_quick
// accepts: the unused bits of the last bit byte from bit 7 down, then the marker.
uint8_t quick_bits_left(const std::vector<uint8_t> &stream);

// The same with the routine's image, origin and entry.
rig_run decompress_on_rig(const rig_decompressor &routine, const std::vector<uint8_t> &stream,
                          size_t n, rig_call call);

// quick_decompress called as its contract has it: the stream at quick_stream_at (above the
// unit), the return address at quick_stack_top and IX, IY and the alternate BC, DE and HL
// holding values it must leave alone. It must unpack `want` to `dest` and come back in exactly
// `tstates` with A = 0 (Z and N set), BC = 0x0100, DE and HL one past the output and the stream,
// A' holding the bits left (quick_bits_left), every other register as it was, and nothing
// written but its output, its own operands and 4 bytes of stack below the return address.
// Returns what the call broke, one line a promise (the first 8 stray writes named), none when it
// kept them all.
constexpr uint16_t quick_stream_at = quick_layout::unit_end + 64;
constexpr uint16_t quick_stack_top = 0xFFF0;
std::vector<std::string> quick_contract_faults(const std::vector<uint8_t> &stream, uint16_t dest,
                                               const std::vector<uint8_t> &want, uint64_t tstates);

} // namespace testsupport
