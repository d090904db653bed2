// loomcheck's reading of a tape file: the rig's tape_from_file (the kind by
// its signature, libspectrum's reader and edge timing) and loomcheck's search
// of the signal for pilot tones. A bad tape is refused with an exception,
// never a crash, a hang or a pulse list that does not fit its blocks.
#include "fuzz_support.h"
#include "loomcheck.h"
#include "tape_file.h"
#include "zxrig.h"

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
        whole = zxrig::tape_from_file(tzx, "");
    } catch (const std::exception &) {
        return 0; // refused: loomcheck says so and ends with status 1
    }
    check_blocks(whole);
    // Every tone lies within the pulses, in order, its deadline within it, and
    // names one of the tape's blocks.
    size_t after = 0;
    for (const loomcheck::pilot_tone &t : loomcheck::find_tones(whole)) {
        FUZZ_CHECK(t.first_pulse >= after && t.first_pulse < t.sync_pulse);
        FUZZ_CHECK(t.sync_pulse <= whole.pulses.size());
        FUZZ_CHECK(t.start < t.end && t.start <= t.deadline && t.deadline < t.end);
        FUZZ_CHECK(t.end <= t.signal_end);
        FUZZ_CHECK(t.tape_block >= 0 && size_t(t.tape_block) < whole.blocks.size());
        after = t.sync_pulse;
    }

    int count = int(whole.blocks.size());
    if (count == 0 || zxrig::tape_kind(tzx) != zxrig::TapeKind::tzx)
        return 0;
    int first = int(size % size_t(count));
    zxrig::Tape part = zxrig::tape_from_tzx(tzx, first, count - 1);
    check_blocks(part);
    FUZZ_CHECK(part.blocks.size() == size_t(count - first));
    FUZZ_CHECK(part.pulses.size() == whole.pulses.size() - whole.blocks[size_t(first)].first_pulse);
    return 0;
}
