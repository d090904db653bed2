// loomcheck's model of the adaptive reader (loader/adaptive/reader.asm): where it samples EAR,
// where its counts start, and where it decides, with the registers that hold the count and the
// threshold there, as the reader's header comment lists them. The pilot tones it locks onto and
// how late it may be entered for one. Nothing else in loomcheck knows the adaptive reader's code.
#include "loomcheck.h"

#include "fast_layout.h"
#include "turbo_timing.h"

namespace loomcheck {

namespace fl = fast_layout;

void watch_adaptive_reader(uint16_t pc) {
    const uint16_t bc = machine->reg(regBC), hl = machine->reg(regHL);
    const uint8_t b = static_cast<uint8_t>(bc >> 8), c = static_cast<uint8_t>(bc);
    switch (pc) {
    case fl::pilot_edge: // ld b,0
    case fl::bit_start:  // ld b,255
        restart_count();
        break;
    case fl::pilot_sampled: // B counts down from 0
        note_reader_sample(static_cast<uint8_t>(0 - b));
        break;
    case fl::first_sampled: // B counts down from 255 across both halves of a bit
    case fl::second_sampled:
        note_reader_sample(static_cast<uint8_t>(255 - b));
        break;
    case fl::sync_test: // A passes; L or more is still pilot, fewer the first sync pulse
        judge_reader_decision(static_cast<uint8_t>(hl), true);
        break;
    case fl::bit_end: // B < C is a 1: 256 - C passes or more
        judge_reader_decision(256u - c, false);
        break;
    default:
        break;
    }
}

namespace {

// What the reader locks onto: a pulse from half the shortest of the profiles' pilots up to the
// longest its pilot search times (255 passes; a tape far from its speed still gives such a tone,
// and the reader takes it), each pulse within a quarter of the first two's mean (a tone whose
// halves differ is still a tone), at least as many as the reader needs to lock on and find the
// sync. Its tone follows a silence (the pause behind a block, or the tape's start): a pulse of
// at least one and a half pilot pulses and of at least silence_min, longer than any pulse of data
// (the ROM's one pulse at 70% of its speed among them); a run of equal bits of a block follows a
// pulse at most twice as long as its own and shorter than that, and is no tone.
constexpr uint32_t silence_min = 2500;
static_assert(silence_min * 7 > rom_timing::one_pulse * 10);
constexpr uint32_t shortest_pilot =
    fl::digital_pilot < fl::fast_pilot ? fl::digital_pilot : fl::fast_pilot;
constexpr uint32_t longest_pulse = 255 * fl::sample_pass;
// Half a pilot pulse, the reader's bit threshold, lies between a zero pair and a one pair.
static_assert(4 * fl::digital_zero < fl::digital_pilot && fl::digital_pilot < 4 * fl::digital_one &&
              4 * fl::fast_zero < fl::fast_pilot && fl::fast_pilot < 4 * fl::fast_one);

// The pulses the reader needs from the one it is entered in to the sync: that one, which it
// cannot time; one more it may find too far from that part; sum_pulses in a row; the one that
// runs while it sets its thresholds; the one its sync search takes without a test. One pulse more
// before them leaves room for its setting up before the first sample.
constexpr size_t lock_pulses = 1 + 1 + fl::sum_pulses + 1 + 1 + 1;

} // namespace

tone_run find_adaptive_tone(const std::vector<uint32_t> &pulses, size_t first) {
    const size_t n = pulses.size();
    const uint32_t p = pulses[first];
    if (p < shortest_pilot / 2 || p > longest_pulse || first + 1 >= n)
        return {first + 1, false};
    if (first > 0 &&
        (2 * uint64_t{pulses[first - 1]} < 3 * uint64_t{p} || pulses[first - 1] < silence_min))
        return {first + 1, false};
    const uint64_t mean = (uint64_t{p} + pulses[first + 1]) / 2;
    size_t j = first;
    while (j < n && 4 * uint64_t{pulses[j]} >= 3 * mean && 4 * uint64_t{pulses[j]} <= 5 * mean)
        ++j;
    return {j, j - first >= lock_pulses};
}

uint64_t adaptive_deadline(const std::vector<uint64_t> &at, size_t first, size_t last) {
    return last - first >= lock_pulses ? at[last - lock_pulses] - at[first] : 0;
}

} // namespace loomcheck
