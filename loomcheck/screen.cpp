// loomcheck's picture of the screen at the end of the run.
#include "loomcheck.h"
#include "picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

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

bool output_writable(const std::string &path) {
    // The file itself is replaced by renaming, so only a directory in its place stops that; the
    // new file beside it needs the folder to take files, which a probe of the same kind shows.
    struct stat st;
    int err = 0;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else {
        std::string probe = path + ".probe";
        for (int n = 0; n < 100; n++) {
            std::FILE *f = std::fopen((probe + std::to_string(n)).c_str(), "wbx");
            if (f) {
                std::fclose(f);
                std::remove((probe + std::to_string(n)).c_str());
                return true;
            }
            err = errno;
            if (err != EEXIST)
                break;
        }
    }
    std::printf("loomcheck: cannot write %s: %s\n", path.c_str(), std::strerror(err));
    return false;
}

} // namespace loomcheck
