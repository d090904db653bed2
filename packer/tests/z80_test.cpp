// Streams written by the packer, unpacked by the loader's own decompress on
// the emulated Z80: the bytes, the registers it hands back, and where it writes.
#include <gtest/gtest.h>

#include "data_kinds.h"
#include "encoder.h"
#include "loader_layout.h"
#include "rig_unpack.h"
#include "stream.h"
#include "zxrig.h"

using namespace loompack;

namespace {

constexpr uint16_t table_start = loader_layout::work_table,
                   table_end = loader_layout::work_table_end;
constexpr uint16_t stream_at = loader_layout::image_end + 14; // just above the loader image
constexpr uint16_t stack_top = 0xFFF0;

struct z80_run : testsupport::rig_run {
    std::vector<uint16_t> stray_writes; // addresses outside output, table, stack and routine
};

z80_run unpack_on_z80(const std::vector<uint8_t> &stream, uint16_t dest, size_t n) {
    testsupport::rig_call call;
    call.stream_at = stream_at;
    call.dest = dest;
    call.sp = stack_top;
    z80_run r;
    call.on_write = [&](uint16_t a, uint8_t) {
        bool output = a >= dest && a < dest + n;
        bool table = a >= table_start && a < table_end;
        bool stack = a >= stack_top - 10 && a < stack_top;
        bool own_code =
            a >= loader_layout::origin &&
            a < loader_layout::loader_start; // the routine may keep values in its operands
        if (!output && !table && !stack && !own_code && r.stray_writes.size() < 8)
            r.stray_writes.push_back(a);
    };
    static_cast<testsupport::rig_run &>(r) =
        testsupport::decompress_on_rig(testsupport::loader_image(), stream, n, call);
    return r;
}

// The Z80 must agree with the host decoder on everything it hands back.
// Returns the T-states it took.
uint64_t expect_like_host(const std::vector<uint8_t> &stream, uint16_t dest, const char *what) {
    decode_result host;
    EXPECT_EQ(decode_stream(stream, host), 0) << what << ": " << host.error;
    z80_run z = unpack_on_z80(stream, dest, host.out.size());
    EXPECT_TRUE(z.returned) << what;
    if (!z.returned)
        return ~uint64_t{0};
    EXPECT_EQ(z.out, host.out) << what;
    EXPECT_EQ(z.de, static_cast<uint16_t>(dest + host.out.size())) << what;
    EXPECT_EQ(z.hl, stream_at + stream.size()) << what;
    EXPECT_EQ(z.iy, host.last_offset_entry < 0 ? 32820 : 32768 + host.last_offset_entry) << what;
    EXPECT_EQ(z.ix >> 8, host.bit_buffer) << what << ": IXH, the bits left";
    EXPECT_EQ(z.af >> 8, 16) << what;
    EXPECT_TRUE(z.af & 0x40) << what << ": zero flag";
    EXPECT_EQ(z.tstates, host.tstates) << what << ": the packer's timing of decompress";
    EXPECT_TRUE(z.stray_writes.empty()) << what << ": wrote to " << z.stray_writes.front();
    return z.tstates;
}

} // namespace

TEST(Z80Unpack, ExampleStream) {
    std::vector<uint8_t> example(26, 0);
    example.insert(example.end(), {0x41, 0x81, 0x42, 0x10, 0x00, 0x04});
    expect_like_host(example, 0x6000, "example");
}

TEST(Z80Unpack, PackedKindsComeBackWhole) {
    auto kinds = sample::kinds();
    kinds.push_back({"z80_code_16k", sample::z80_code(16384, 8)}); // too slow at its shortest
    for (auto &k : kinds) {
        // A block must stay below the work table: the largest one is 32 KiB from 0.
        auto data = k.data;
        if (data.size() > 32768)
            data.resize(32768);
        // As loompack packs it: in time for the next block.
        auto packed = pack_block(data, parse_mode::optimal, nullptr, z80_time::between_blocks);
        EXPECT_LE(expect_like_host(packed, 0, k.name), z80_time::between_blocks) << k.name;
        if (data.size() <= 6912) {
            expect_like_host(pack_block(data), 0x4000, k.name);
            expect_like_host(pack_block(data, parse_mode::greedy), 0x4000, k.name);
        }
    }
}
