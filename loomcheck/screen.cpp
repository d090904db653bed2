// loomcheck's picture of the screen at the end of the run.
#include "loomcheck.h"
#include "picture.h"

#include <cstdio>

namespace loomcheck {

// Saves the emulated machine's current screen, border included, as a PNG at the path in the
// settings, and returns false after printing the reason if writing fails.
bool write_screen() {
    constexpr uint8_t shadow_screen_bit = 0x08;
    int bank = 5;
    // Bit 3 of port 7FFDh shows bank 7 instead of bank 5; the 48K machine stays at 5.
    if (settings.machine == 128 && (machine->last_7ffd() & shadow_screen_bit))
        bank = 7;
    loomimage::Picture pic =
        loomimage::screen_with_border(machine->ram_bank(bank), machine->border());
    std::string problem = loomimage::write_png(settings.screen_file, pic);
    if (!problem.empty()) {
        std::printf("loomcheck: %s: %s\n", settings.screen_file.c_str(), problem.c_str());
        return false;
    }
    std::printf("Screen written to %s\n", settings.screen_file.c_str());
    return true;
}

} // namespace loomcheck
