// The loader's decompress on the emulated Z80 against the packer's host
// decoder, on streams built from the fuzz input: any table of 52 widths, then
// literals and matches of every length and offset that table can code. Both
// must unpack the same bytes, decompress must hand back the registers the
// driver relies on, take the T-states the packer counts for it, and write
// nothing but its output, its work table and its stack.
//
// Input: 26 bytes of widths (two per byte, high nibble first), the first
// byte, then per token a control byte: below 0x60 a literal (the next byte),
// otherwise a match whose length entry, length, offset selector and offset
// are taken from the bytes that follow.
#include "encoder.h"
#include "fuzz_support.h"
#include "loader_layout.h"
#include "rig_unpack.h"
#include "stream.h"
#include "zxrig.h"

#include <algorithm>
#include <vector>

using namespace loompack;

namespace {

constexpr uint16_t table_start = loader_layout::work_table,
                   table_end = loader_layout::work_table_end;
constexpr uint16_t stream_at = 34816; // above the image
constexpr uint16_t out_at = 49152;
constexpr size_t max_stream = out_at - stream_at;
constexpr size_t max_out = 6144;
constexpr uint16_t stack_top = 0xFFF0;

struct byte_source {
    const uint8_t *data;
    size_t size, pos = 0;
    bool empty() const { return pos >= size; }
    uint32_t next() { return pos < size ? data[pos++] : 0; }
    uint32_t next16() { return next() << 8 | next(); }
};

// Bases of the table entries as decompress builds them: each group of 16
// (the last of 4) runs on from 1 in 16-bit arithmetic.
void bases_of(const code_table &t, uint32_t base[table_entries]) {
    uint32_t running = 1;
    for (int i = 0; i < table_entries; i++) {
        if (i % 16 == 0)
            running = 1;
        base[i] = running;
        running = (running + (1u << t.width[i])) & 0xFFFF;
    }
}

// A value of entry e not above `limit`, from `pick`; 0 when there is none.
uint32_t value_of(const code_table &t, const uint32_t base[], int e, uint32_t limit,
                  uint32_t pick) {
    uint32_t low = base[e], span = 1u << t.width[e];
    if (low == 0 || low > limit)
        return 0;
    uint32_t high = std::min<uint32_t>({low + span - 1, limit, 0xFFFF});
    return low + pick % (high - low + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 27)
        return 0;
    byte_source in{data, size};
    code_table t;
    for (int i = 0; i < table_entries; i += 2) {
        uint32_t b = in.next();
        t.width[i] = uint8_t(b >> 4);
        t.width[i + 1] = uint8_t(b & 15);
    }
    uint32_t base[table_entries];
    bases_of(t, base);

    std::vector<uint8_t> out = {uint8_t(in.next())};
    std::vector<token> tokens;
    while (!in.empty() && out.size() < max_out) {
        uint32_t control = in.next();
        token k{1, 0};
        if (control >= 0x60) {
            int length_entry = int(control % 16);
            uint32_t length =
                value_of(t, base, length_entry, uint32_t(max_out - out.size()), in.next16());
            if (length) {
                int group = offset_group(length);
                int e = group + int(in.next() % unsigned(group_size(group)));
                uint32_t offset = value_of(t, base, e, uint32_t(out.size()), in.next16());
                if (offset && codable(t, 0, length) && codable(t, group, offset))
                    k = {length, offset};
            }
        }
        if (k.offset == 0) {
            out.push_back(uint8_t(in.next()));
        } else {
            for (uint32_t i = 0; i < k.length; i++)
                out.push_back(out[out.size() - k.offset]);
        }
        tokens.push_back(k);
    }
    std::vector<uint8_t> stream;
    FUZZ_CHECK(write_stream(out, t, tokens, stream) == 0);
    decode_result host;
    FUZZ_CHECK(decode_stream(stream, host) == 0);
    FUZZ_CHECK(host.out == out);
    if (stream.size() > max_stream)
        return 0;

    testsupport::rig_call call;
    call.stream_at = stream_at;
    call.dest = out_at;
    call.sp = stack_top;
    call.max_tstates = host.tstates + 1000000;
    bool stray = false;
    call.on_write = [&](uint16_t a, uint8_t) {
        bool output = a >= out_at && a < out_at + out.size();
        bool table = a >= table_start && a < table_end;
        bool stack = a >= stack_top - 10 && a < stack_top;
        bool own_code = a >= loader_layout::origin &&
                        a < loader_layout::loader_start; // operands that hold values
        stray = stray || !(output || table || stack || own_code);
    };
    // IXL and the alternate registers must come back as they were.
    call.before = [](zxrig::Machine &m) {
        m.set_reg(regIX, 0x00A5);
        m.set_reg(regBC_, 0x1357);
        m.set_reg(regDE_, 0x2468);
        m.set_reg(regHL_, 0x9ABC);
    };
    static const std::vector<uint8_t> image = testsupport::loader_image();
    testsupport::rig_run r = testsupport::decompress_on_rig(image, stream, out.size(), call);
    FUZZ_CHECK(r.returned);
    FUZZ_CHECK(r.out == out);
    FUZZ_CHECK(!stray);
    FUZZ_CHECK(r.de == uint16_t(out_at + out.size()));
    FUZZ_CHECK(r.hl == uint16_t(stream_at + stream.size()));
    // IY is left at the table entry of the last match's offset, past the first row without one.
    FUZZ_CHECK(r.iy == table_start + (host.last_offset_entry < 0 ? loader_layout::table_row
                                                                 : host.last_offset_entry));
    FUZZ_CHECK((r.af >> 8) == 16 && (r.af & 0x40));
    FUZZ_CHECK(r.ix == (host.bit_buffer << 8 | 0xA5));
    FUZZ_CHECK(r.bc_ == 0x1357 && r.de_ == 0x2468 && r.hl_ == 0x9ABC);
    FUZZ_CHECK(r.tstates == host.tstates);
    return 0;
}
