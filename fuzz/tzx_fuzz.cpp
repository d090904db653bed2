// loomcheck's reading of a TZX file: the rig's tape_from_tzx (libspectrum's
// reader and edge timing) and loomcheck's own walk over the block heads for
// the pilot tones. A bad tape is refused with an exception, never a crash, a
// hang or a pulse list that does not fit its blocks.
#include "fuzz_support.h"
#include "zxrig.h"

// loomcheck keeps its walk over the block heads to itself; the harness is
// built from the same source so that it runs exactly that code.
#include "loomcheck.cpp"

#include <exception>
#include <vector>

namespace {

void check_blocks(const zxrig::Tape &t) {
    for (const zxrig::TapeBlock &b : t.blocks) {
        FUZZ_CHECK(b.first_pulse <= t.pulses.size());
        FUZZ_CHECK(b.start_tstate <= b.end_tstate || b.end_tstate == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_support::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> tzx(data, data + size);
    zxrig::Tape whole;
    try {
        whole = zxrig::tape_from_tzx(tzx);
    } catch (const std::exception &) {
        return 0; // refused: loomcheck says so and ends with status 1
    }
    check_blocks(whole);
    loomcheck::read_pilots(tzx);
    FUZZ_CHECK(loomcheck::turbo_blocks.size() <= loomcheck::pilots.size());
    FUZZ_CHECK(loomcheck::pilots.size() <= whole.blocks.size());
    // loomcheck numbers the blocks as its walk meets them and expects the
    // table's blocks at those numbers in the rig's tape: both must agree.
    for (int b : loomcheck::turbo_blocks) {
        FUZZ_CHECK(b >= 0 && size_t(b) < whole.blocks.size());
        FUZZ_CHECK(whole.blocks[size_t(b)].id == 0x11);
    }

    int count = int(whole.blocks.size());
    if (count == 0)
        return 0;
    int first = int(size % size_t(count));
    zxrig::Tape part = zxrig::tape_from_tzx(tzx, first, count - 1);
    check_blocks(part);
    FUZZ_CHECK(part.blocks.size() == size_t(count - first));
    FUZZ_CHECK(part.pulses.size() == whole.pulses.size() - whole.blocks[size_t(first)].first_pulse);
    return 0;
}
