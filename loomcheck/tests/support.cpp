/*
 * Builds TZX tapes for the tests, edits their bytes, plays them through loomcheck in this process
 * and reads back the RAM. build_tape writes files and a template to the scratch folder and runs
 * tapeloom there; the functions that edit pulses find their fields through block_offset. check
 * fills loomcheck's global settings, and ram reads the machine loomcheck holds globally, so ram
 * has to follow a check and shows the latest one. The data generators depend on their arguments
 * alone: the same seed gives the same bytes.
 */
#include "support.h"
#include "run_program.h"
#include "turbo_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace loomtest {

// folder is declared before dir and so is ready when dir copies its path. LOOMTEST_KEEP counts as
// set even when its value is empty.
scratch::scratch()
    : folder("loomcheck-test", std::getenv("LOOMTEST_KEEP") != nullptr), dir(folder.dir) {}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Walks from the 10-byte file header. A 0x10 block has 5 bytes ahead of its data, with a 2-byte
// length; a 0x11 block has 19, with a 3-byte length. With n equal to the number of blocks the
// result is the file's size, which change_turbo_fields uses as its end; a larger n would read past
// the bytes.
size_t block_offset(const std::vector<uint8_t> &tzx, int n) {
    size_t pos = 10;
    for (int i = 0; i < n; ++i) {
        if (tzx[pos] == 0x10)
            pos += 5 + (tzx[pos + 3] | tzx[pos + 4] << 8);
        else
            pos += 19 + (tzx[pos + 16] | tzx[pos + 17] << 8 | tzx[pos + 18] << 16);
    }
    return pos;
}

namespace {

// Sets the pulse fields of every turbo block's head (pilot, sync 1, sync 2, zero and one pulse),
// and with `pauses` the pause behind the block, to `change` of what they hold.
template <typename Change>
void change_turbo_fields(std::vector<uint8_t> &tzx, bool pauses, Change change) {
    const size_t pulse_fields[] = {1, 3, 5, 7, 9}, pause_field = 14;
    auto set = [&](size_t at) {
        // The fields are 16-bit, low byte first. Only the low 16 bits of the result are stored, so
        // a change has to stay within 0..65535.
        long v = change(tzx[at] | tzx[at + 1] << 8);
        tzx[at] = static_cast<uint8_t>(v);
        tzx[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (int n = 0;; ++n) {
        size_t pos = block_offset(tzx, n);
        if (pos >= tzx.size())
            return;
        if (tzx[pos] != 0x11)
            continue;
        for (size_t field : pulse_fields)
            set(pos + field);
        if (pauses)
            set(pos + pause_field);
    }
}

} // namespace

void scale_turbo_pulses(std::vector<uint8_t> &tzx, double factor, bool pauses) {
    change_turbo_fields(tzx, pauses, [&](int v) { return std::lround(v * factor); });
}

void round_turbo_pulses(std::vector<uint8_t> &tzx, double sample_rate) {
    const double sample = turbo_timing::clock_hz / sample_rate; // the tape's T-states a sample
    // Rounds to a whole number of samples, then back to whole T-states: with 80 T-states a sample,
    // a pulse of 855 is 10.69 samples, becomes 11 and is stored as 880.
    change_turbo_fields(tzx, false,
                        [&](int v) { return std::lround(std::round(v / sample) * sample); });
}

int run(const std::vector<std::string> &argv, std::string &output, const std::string &cwd) {
    testsupport::Outcome r = testsupport::run_program(
        argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), cwd, 3600);
    output = r.out + r.err;
    return r.status;
}

int run_shell(const std::string &command, std::string &output, const std::string &cwd) {
    return run({"/bin/sh", "-c", command}, output, cwd);
}

std::string build_tape(const scratch &s, const std::vector<tape_file> &files,
                       const std::string &packer, const std::string &packer_dir,
                       const std::string &profile) {
    std::string tpl = "# made by the loomcheck tests\n" + std::to_string(files.size()) + "\n";
    for (const auto &f : files) {
        write_file(s.path(f.name), f.bytes);
        // A moved file goes into the template with its build address and bank 0, which tapeloom
        // accepts; its real address and bank are patched into the load table below.
        bool moved = f.built_at >= 0;
        tpl += f.name + " " + std::to_string(moved ? f.built_at : f.address) + " " +
               std::to_string(moved ? 0 : f.bank) + " " + (f.compressed ? "1" : "0") + " " +
               std::to_string(f.jump) + "\n";
    }
    // The temporary stream closes at the end of this statement, so the template is complete on
    // disk before tapeloom reads it.
    std::ofstream(s.path("tape.tpl")) << tpl;
    std::string pack = packer.empty() ? LOOMPACK : packer;
    std::string path = packer_dir.empty() ? EXOOPT_DIR : packer_dir;
    const char *old_path = std::getenv("PATH");
    std::vector<std::string> args = {"-i", "tape.tpl", "-o", "tape.tzx", "-n", "LOOMTEST"};
    if (!profile.empty())
        args.insert(args.begin(), {"-p", profile});
    testsupport::Outcome r = testsupport::run_program(
        TAPELOOM, args, s.dir.string(), 3600,
        {{"PACKER", pack}, {"PATH", path + ":" + (old_path ? old_path : "")}});
    std::string out = r.out + r.err;
    int status = r.status;
    EXPECT_EQ(status, 0) << out;
    if (status != 0)
        return "";
    if (!profile.empty())
        return s.path("tape.tzx");
    std::vector<uint8_t> tape = read_file(s.path("tape.tzx"));
    size_t head = block_offset(tape, 3); // the loader's data block
    // The length counts the flag byte and the closing checksum as well as the data between them.
    size_t flag = head + 5, length = tape[head + 3] | tape[head + 4] << 8;
    namespace f = load_table_format;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].built_at < 0)
            continue;
        // The table holds the files in reverse order: of three files, the first has entry 2 and
        // the last entry 0. The 1 steps over the flag byte.
        size_t e = flag + 1 + (loader_layout::load_table - loader_layout::origin) +
                   f::entry_size * (files.size() - 1 - i);
        // The address is stored high byte first, unlike the TZX fields.
        tape[e + f::address_at] = static_cast<uint8_t>(files[i].address >> 8);
        tape[e + f::address_at + 1] = static_cast<uint8_t>(files[i].address);
        tape[e + f::flags_at] = static_cast<uint8_t>((tape[e + f::flags_at] & ~f::bank_mask) |
                                                     (files[i].bank & f::bank_mask));
    }
    // The checksum is the XOR of the flag and the data, without the checksum byte itself; the ROM
    // rejects a block where it does not match.
    uint8_t parity = 0;
    for (size_t k = flag; k < flag + length - 1; ++k)
        parity ^= tape[k];
    tape[flag + length - 1] = parity;
    write_file(s.path("tape.tzx"), tape);
    return s.path("tape.tzx");
}

double fuse_speed(int machine) {
    return machine == 128 ? 100.0 * turbo_timing::clock_128k_hz / turbo_timing::clock_hz : 100;
}

namespace {
// A count, not a flag, so that the end of an inner scope leaves an outer one in force.
int phase_zero_scopes = 0;
}

phase_zero_only::phase_zero_only() {
    ++phase_zero_scopes;
}
phase_zero_only::~phase_zero_only() {
    --phase_zero_scopes;
}

int check(const std::string &tzx, int machine, std::optional<uint16_t> until, double speed) {
    // Starts from the defaults, so that no setting of an earlier check in this process carries
    // over.
    loomcheck::settings = {};
    loomcheck::settings.machine = machine;
    loomcheck::settings.until = until;
    loomcheck::settings.speed = speed;
    loomcheck::settings.tape_file = tzx;
    // The runs with BANKM as the free ROMs leave it have a test of their own.
    loomcheck::settings.free_rom_runs = false;
    if (phase_zero_scopes > 0)
        loomcheck::settings.only_phase = 0;
    return loomcheck::run_check();
}

std::vector<uint8_t> ram(int bank, uint16_t address, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) {
        uint16_t a = static_cast<uint16_t>(address + i);
        // Only addresses from 0xC000 up use the bank asked for: 50000 in bank 3 is byte 848 of
        // that bank, while 40000 is byte 7232 of bank 2 whatever the bank.
        int b = a < 0x8000 ? 5 : a < 0xC000 ? 2 : bank;
        out.push_back(loomcheck::machine->ram_bank(b)[a & 0x3FFF]);
    }
    return out;
}

namespace {
// Advances the caller's state and returns its upper 16 bits, as the low bits of such a generator
// repeat after short periods.
uint32_t next(uint32_t &x) {
    x = x * 1103515245u + 12345u;
    return x >> 16;
}
} // namespace

std::vector<uint8_t> packable(size_t n, uint32_t seed) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
        uint32_t r = next(seed);
        if (r % 3 == 0 && out.size() > 16) { // a repeat of something earlier
            // Starts at most 200 bytes back. The copy may run into bytes it has just added: from
            // the last byte, a length of 5 repeats that byte five times.
            size_t from = out.size() - 1 - next(seed) % std::min<size_t>(out.size() - 1, 200);
            size_t len = 3 + next(seed) % 12;
            for (size_t i = 0; i < len && out.size() < n; ++i)
                out.push_back(out[from + i]);
        } else {
            uint8_t v = static_cast<uint8_t>(next(seed));
            size_t len = 1 + next(seed) % 4;
            for (size_t i = 0; i < len && out.size() < n; ++i)
                out.push_back(v);
        }
    }
    return out;
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(next(seed) >> 3);
    return out;
}

std::vector<uint8_t> parking_program() {
    // The offset FE is -2, counted from behind the two-byte JR, so it lands on the JR again; with
    // interrupts off, no interrupt routine runs meanwhile.
    return {0xF3, 0x18, 0xFE};
}

} // namespace loomtest
