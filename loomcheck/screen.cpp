// loomcheck's picture of the screen at the end of the run.
#include "loomcheck.h"
#include "picture.h"

#include <cstdio>

namespace loomcheck {

namespace {

// The ULA answers every even port; its bits 0-2 are the border colour.
int border_colour() {
    const auto &writes = machine->port_writes();
    for (auto w = writes.rbegin(); w != writes.rend(); ++w)
        if ((w->port & 1) == 0)
            return w->value & 7;
    return 0; // no write yet
}

} // namespace

bool write_screen() {
    constexpr uint8_t shadow_screen_bit = 0x08;
    int bank = 5;
    if (settings.machine == 128 && (machine->last_7ffd() & shadow_screen_bit))
        bank = 7;
    loomimage::Picture pic =
        loomimage::screen_with_border(machine->ram_bank(bank), border_colour());
    std::string problem = loomimage::write_png(settings.screen_file, pic);
    if (!problem.empty()) {
        std::printf("loomcheck: %s: %s\n", settings.screen_file.c_str(), problem.c_str());
        return false;
    }
    std::printf("Screen written to %s\n", settings.screen_file.c_str());
    return true;
}

} // namespace loomcheck
