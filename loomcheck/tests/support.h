// Tapes for the loomcheck tests: files and a template written to a fresh folder, the tape built
// by tapeloom with our packer pair, and the check run in this process.
#pragma once

#include "loomcheck.h"
#include "scratch.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace loomtest {

struct tape_file {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t address;
    int bank = 0;
    bool compressed = false;
    uint16_t jump = 0; // 0: the loader's next entry
    // A layout the tape builder refuses: built at this address in bank 0, the block's load table
    // entry then names `address` and `bank` (the loader block's checksum made right again).
    int32_t built_at = -1;
};

// A folder under the system's temporary folder, removed again at the end of the test (kept, and
// its path printed, when LOOMTEST_KEEP is set: the tapes can then be tried in another emulator).
struct scratch {
    testsupport::Scratch folder;
    std::filesystem::path dir;
    scratch();
    std::string path(const std::string &name) const { return (dir / name).string(); }
};

// Writes the files and the template into s.dir and builds "tape.tzx" with tapeloom; PACKER and
// the exoopt on PATH are ours unless `packer_dir` names a folder that holds both. With a
// `profile`, tapeloom writes the tape in it (`-p`; `built_at` is then not used). Returns the
// tape's path, or "" after a failed gtest assertion.
std::string build_tape(const scratch &s, const std::vector<tape_file> &files,
                       const std::string &packer = "", const std::string &packer_dir = "",
                       const std::string &profile = "");

// The speed at which the check plays the signal that Fuse 1.6 plays for a tape at 100%: Fuse plays
// a TZX's T-states one for one on the 128K too, 1.34% fast against the real machine.
double fuse_speed(int machine);

// Runs the check on a tape in this process. Its report goes to the test's output. On the 128K
// BANKM is what a Sinclair ROM keeps there, without the further runs with 00 and FF.
// While one lives, check() plays the tape at phase 0 alone, as `--phase 0` does: for the tests of
// what a load does (where the bytes land, breaches, damaged blocks, pictures, recordings), whose
// outcome no phase changes. The verdict over every phase has tests of its own (the speeds, the
// short pulses, the gaps, phases_test.cpp), and they run without it.
struct phase_zero_only {
    phase_zero_only();
    ~phase_zero_only();
    phase_zero_only(const phase_zero_only &) = delete;
    phase_zero_only &operator=(const phase_zero_only &) = delete;
};

int check(const std::string &tzx, int machine = 48, std::optional<uint16_t> until = {},
          double speed = 100);

// The bytes that RAM bank `bank` holds at `address` for `n` bytes (address 16384 and up; below
// 49152 the fixed banks 5 and 2).
std::vector<uint8_t> ram(int bank, uint16_t address, size_t n);

// Bytes of the given length, made of short runs and repeats so that they pack.
std::vector<uint8_t> packable(size_t n, uint32_t seed);
// Bytes of the given length that hardly pack.
std::vector<uint8_t> noise(size_t n, uint32_t seed);
// DI, then JR to itself: where the tests' last jumps land.
std::vector<uint8_t> parking_program();

// Offset in a TZX file of the head of block `n` (files of blocks 0x10 and 0x11 only).
size_t block_offset(const std::vector<uint8_t> &tzx, int n);
// Multiplies the pulse lengths of every turbo block (0x11) of a TZX file by `factor`: pilot, sync
// and bit pulses, and with `pauses` the pause behind each block too.
void scale_turbo_pulses(std::vector<uint8_t> &tzx, double factor, bool pauses = false);
// Rounds the pulse lengths of every turbo block (0x11) to whole samples of `sample_rate` Hz, as a
// player that renders each pulse on its own into a sound file of that rate plays them.
void round_turbo_pulses(std::vector<uint8_t> &tzx, double sample_rate);

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
// Runs a program (argv[0], a path) in `cwd`, no shell in between; gives its exit status and what
// it printed, its standard error behind its standard output.
int run(const std::vector<std::string> &argv, std::string &output, const std::string &cwd = ".");
// The same for a command line that needs the shell (redirections, pipelines, several commands).
int run_shell(const std::string &command, std::string &output, const std::string &cwd = ".");

} // namespace loomtest
