// Tape benchmark: real 16 KiB blocks (Z80 code and text) packed to their shortest stream, their
// unpack time without and with memory contention (the cost model's uncontended count and worst
// case, and the rig's measured time at several frame phases), and the tape tapeloom writes for
// them: its length and the pause behind each slow block. Prints Markdown; with a file argument,
// writes it there too.
//
//   tape_bench [TAPE_RESULTS.md] [CODE_FILE] [TEXT_FILE]
//
// The code defaults to the OpenSE BASIC ROM and the text to the GPL version 3 from Debian's
// common licences.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "encoder.h"
#include "loader_layout.h"
#include "rig_unpack.h"
#include "run_program.h"
#include "scratch.h"
#include "stream.h"
#include "turbo_timing.h"
#include "unpack_time.h"
#include "zxrig.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty vector, not as an error, so callers test the
// size: main rejects short inputs and an empty tape that way.
std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct block {
    std::string name;
    std::vector<uint8_t> data;
    // RAM bank paged in at 49152 on the 128K; on the 48K the number has no effect.
    int bank;
    std::vector<uint8_t> packed, limited; // shortest stream; packed within loompack's old limit
};

// Divides by the 48K clock for the 128K's counts too, so the columns compare T-states and not real
// time: 1,750,000 T-states print as 0.500 on either machine.
std::string secs(uint64_t t) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", static_cast<double>(t) / turbo_timing::clock_hz);
    return b;
}

// The turbo blocks' pauses and the whole tape's length in T-states.
struct tape_figures {
    std::vector<unsigned> pauses; // of the turbo blocks, in order
    uint64_t tstates = 0;
};

// Walks the TZX blocks by hand for the pauses and lets the rig expand the same bytes into pulses
// for the length. It knows two block kinds: 0x10, and anything else is taken as a turbo block
// (0x11), so another kind on the tape would throw the walk off.
tape_figures figures(const std::vector<uint8_t> &tzx) {
    tape_figures f;
    // The TZX signature and version take the first 10 bytes.
    for (size_t pos = 10; pos < tzx.size();) {
        if (tzx[pos] == 0x10) {
            // ID, 2-byte pause and 2-byte length come before the data, low bytes first. A ROM
            // header of 19 bytes (flag, 17 bytes, checksum) thus moves pos on by 24.
            pos += 5 + (tzx[pos + 3] | tzx[pos + 4] << 8);
        } else {
            f.pauses.push_back(tzx[pos + 14] | tzx[pos + 15] << 8);
            // A turbo block carries its timings before the data, which starts 19 bytes in, and its
            // length has three bytes instead of two.
            pos += 19 + (tzx[pos + 16] | tzx[pos + 17] << 8 | tzx[pos + 18] << 16);
        }
    }
    for (uint32_t p : zxrig::tape_from_tzx(tzx).pulses)
        f.tstates += p;
    return f;
}

// Plays the turbo blocks into the loader (on the machine, contention on), their pilot tones and
// pauses 25% fast, and tells whether every block landed and the program started. The data
// stays at its nominal speed: with its bit pulses 25% short the reader misreads bits while the
// display is drawn, whatever the gap.
bool loads_fast(const std::vector<uint8_t> &tzx, zxrig::Model model,
                const std::vector<block> &blocks) {
    zxrig::Machine m(model);
    m.set_contention(true);
    m.set_io_contention(true);
    // The load table as tapeloom wrote it, behind the image in the code block (TZX block 3).
    size_t pos = 10;
    // Steps over blocks 0 to 2 with the 0x10 layout, which leaves pos on the ID of block 3.
    for (int i = 0; i < 3; i++)
        pos += 5 + (tzx[pos + 3] | tzx[pos + 4] << 8);
    // The data starts at pos + 5 with the flag byte and ends with the checksum; neither belongs in
    // memory. A length field of 1002 gives the 1000 bytes from pos + 6 up to, but not including,
    // pos + 1006.
    std::vector<uint8_t> code(tzx.begin() + static_cast<long>(pos) + 6,
                              tzx.begin() + static_cast<long>(pos) + 5 +
                                  (tzx[pos + 3] | tzx[pos + 4] << 8) - 1);
    m.load(loader_layout::origin, code);
    // No ROM has booted on this machine, so BANKM is filled in by hand, with the bit that selects
    // the 48K BASIC ROM.
    m.poke(loader_layout::BANKM, 0x10);
    // The word at 24574 and 24575 stands where a return address would, and the loader's stack
    // grows down from it, matching the top address 24575 that the report gives.
    const uint16_t sp = 24574;
    m.poke(sp, 0x2D);
    m.poke(sp + 1, 0x2D);
    m.set_reg(regSP, sp);
    m.set_reg(regPC, loader_layout::loader_start);
    zxrig::Tape tape = zxrig::tape_from_tzx(tzx);
    // Blocks 0 to 3 are the ones at ROM speed; the loader is already in memory, so the tape begins
    // with the first turbo block.
    zxrig::Tape turbo = zxrig::tape_from_tzx(tzx, 4, static_cast<int>(tape.blocks.size()) - 1);
    // Pulses are told apart by length alone: one of a millisecond or more counts as a pause. That
    // test needs nominal lengths, so it comes before the 128K scaling, after which a pilot pulse
    // would no longer equal pilot_pulse. The scaling rounds to nearest, 3500 T-states becoming
    // 3547, and works in 64 bits because the product passes 32 bits from about 1211 T-states on.
    for (uint32_t &p : turbo.pulses) {
        if (p == turbo_timing::pilot_pulse || p >= turbo_timing::tstates_per_ms)
            p = static_cast<uint32_t>(turbo_timing::fast(p));
        // The tape runs in real time: on the 128K each pulse lasts more of its faster T-states.
        if (model == zxrig::Model::Spectrum128)
            p = static_cast<uint32_t>(
                (uint64_t{p} * turbo_timing::clock_128k_hz + turbo_timing::clock_hz / 2) /
                turbo_timing::clock_hz);
    }
    m.set_tape(turbo);
    // Address 30000 is where the program starts. tape_end is a point in machine time, and the
    // machine has not run yet, so it serves as a duration here; the extra 7,000,000 T-states are 2
    // seconds at 3.5 MHz for the work left after the last pulse.
    if (!m.run_until_pc(30000, m.tape_end() + 7'000'000))
        return false;
    // On the 48K every block unpacks to the same 16 KiB: the last one stays.
    for (const block &b : blocks) {
        int bank = model == zxrig::Model::Spectrum128 ? b.bank : 0;
        // The last block is recognised by its address, so the loop has to go by reference.
        bool kept = model == zxrig::Model::Spectrum128 || &b == &blocks.back();
        if (kept && std::vector<uint8_t>(m.ram_bank(bank), m.ram_bank(bank) + 16384) != b.data)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const std::string code_file = argc > 2 ? argv[2] : "/usr/share/spectrum-roms/opense.rom";
    const std::string text_file = argc > 3 ? argv[3] : "/usr/share/common-licenses/GPL-3";
    std::vector<uint8_t> code = file_bytes(code_file), text = file_bytes(text_file);
    // A missing file counts as size 0 and stops here, before the iterators below reach 16384 and
    // 32768 bytes in.
    if (code.size() < 16384 || text.size() < 32768) {
        std::fprintf(stderr, "tape_bench: needs 16 KiB of code in %s and 32 KiB of text in %s\n",
                     code_file.c_str(), text_file.c_str());
        return 1;
    }
    const std::vector<uint8_t> image = testsupport::loader_image();
    // Banks 1 and 3 are contended on the 128K and bank 4 is not, so the table covers both kinds.
    // The two empty members are filled by the loop below.
    std::vector<block> blocks = {
        {"code.bin", {code.begin(), code.begin() + 16384}, 1, {}, {}},
        {"text.txt", {text.begin(), text.begin() + 16384}, 3, {}, {}},
        {"text2.txt", {text.begin() + 16384, text.begin() + 32768}, 4, {}, {}},
    };
    for (block &b : blocks) {
        b.packed = loompack::pack_block(b.data, loompack::parse_mode::optimal);
        b.limited = loompack::pack_block(b.data, loompack::parse_mode::optimal, nullptr,
                                         loompack::z80_time::between_blocks);
    }

    // The tape, from tapeloom with a packer pair that hands the packed files through.
    testsupport::Scratch scratch("tape_bench");
    const fs::path dir = scratch.dir;
    std::ofstream(dir / "passpack") << "#!/bin/sh\ncp \"$5\" \"$4\"\n";
    std::ofstream(dir / "exoopt") << "#!/bin/sh\ncp \"$1\" \"$2\"\n";
    // A file made by ofstream has no execute permission, and tapeloom has to run these two.
    fs::permissions(dir / "passpack", fs::perms::owner_all);
    fs::permissions(dir / "exoopt", fs::perms::owner_all);
    const std::vector<uint8_t> prog = {0xF3, 0x18, 0xFE}; // di; jr $
    write_bytes(dir / "prog.bin", prog);
    // Writes the template and the block files, runs tapeloom and returns the tape, or nothing on
    // failure. Both builds use the same file names, so they must run one after the other, each
    // tape being read back before the next build overwrites it.
    auto build = [&](bool shortest, std::string &out) {
        // The first line counts the entries, the three blocks and the program: 4. A block then
        // gives a line such as "text.txt 49152 3 1".
        std::string tpl = std::to_string(blocks.size() + 1) + "\n";
        for (const block &b : blocks) {
            write_bytes(dir / b.name, shortest ? b.packed : b.limited);
            tpl += b.name + " 49152 " + std::to_string(b.bank) + " 1\n";
        }
        tpl += "prog.bin 30000 0 0 30000\n";
        std::ofstream(dir / "tape.tpl") << tpl;
        // PATH may be unset, and a null pointer must not reach the string. The leading "." lets
        // exoopt be found in the working directory.
        const char *path = std::getenv("PATH");
        testsupport::Outcome r = testsupport::run_program(
            TAPELOOM_EXE, {"-i", "tape.tpl", "-o", "tape.tzx", "-n", "BENCH"}, dir.string(), 600,
            {{"PACKER", "./passpack"}, {"PATH", std::string(".:") + (path ? path : "")}});
        out = r.out + r.err;
        // Checked before reading, as tape.tzx may still be the one from the earlier build.
        if (r.status != 0)
            return std::vector<uint8_t>{};
        return file_bytes((dir / "tape.tzx").string());
    };
    std::string log, limited_log;
    std::vector<uint8_t> tzx = build(true, log), limited_tzx = build(false, limited_log);
    if (tzx.empty() || limited_tzx.empty()) {
        std::fprintf(stderr, "tape_bench: tapeloom failed\n%s%s", log.c_str(), limited_log.c_str());
        return 1;
    }

    std::ostringstream md;
    md << "# Tape benchmark\n\n"
       << "Made by `tape_bench` (bench/packer). Blocks of 16 KiB: the first 16 KiB of `"
       << code_file << "` (Z80 code) and the first two 16 KiB of `" << text_file
       << "` (text), each packed by `pack_block(data, parse_mode::optimal)` without a time "
          "limit (the shortest stream) and unpacked to 49152 in its RAM bank on the 128K (on the "
          "48K the bank is ignored). Times in seconds at 3.5 MHz.\n\n"
       << "## Unpack time\n\n"
       << "decompress alone, for the stream where tapeloom puts it (from its load table entry's "
          "byte 3 upward) and the loader's stack at 24537..24575. Model: the uncontended count "
          "and the worst case with every contended cycle held up 6 T-states. Rig: the emulated "
          "machine with memory and I/O contention, the call started at 16 phases spread over a "
          "frame (shortest and longest).\n\n"
       << "| block | bytes | packed | uncontended | worst 48K | worst 128K | rig 48K | rig 128K "
          "| rig 128K vs uncontended |\n"
       << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    // Entries in the load table: the blocks and the program.
    const int n = static_cast<int>(blocks.size()) + 1;
    bool bounds_hold = true;
    for (size_t i = 0; i < blocks.size(); i++) {
        const block &b = blocks[i];
        std::string row = "| " + b.name + " (bank " + std::to_string(b.bank) + ") | " +
                          std::to_string(b.data.size()) + " | " + std::to_string(b.packed.size());
        uint64_t uncontended = 0;
        std::string rig_cells, worst_cells;
        double ratio = 0;
        // The 128K must come second: uncontended and ratio keep the values of the last pass, and
        // the last column is headed as the 128K's.
        for (loompack::machine model :
             {loompack::machine::spectrum48, loompack::machine::spectrum128}) {
            loompack::unpack_place place;
            place.model = model;
            place.bank = b.bank;
            place.destination = 49152;
            // The table runs backwards: with 4 entries, block 0 has entry 3, block 2 has entry 1
            // and the program entry 0. A stream growing upward from its own entry therefore covers
            // only entries of blocks already loaded, not those still needed.
            place.packed_at = static_cast<uint16_t>(loader_layout::load_table +
                                                    load_table_format::entry_size *
                                                        (n - 1 - static_cast<int>(i)) +
                                                    load_table_format::packed_at);
            loompack::unpack_cost cost;
            if (loompack::unpack_time(b.packed, place, cost)) {
                std::fprintf(stderr, "tape_bench: %s does not decode\n", b.name.c_str());
                return 1;
            }
            uncontended = cost.tstates;
            worst_cells += " | " + secs(cost.worst());
            // T-states in a frame: 311 lines of 228 on the 128K, 312 lines of 224 on the 48K.
            const uint32_t frame = model == loompack::machine::spectrum128 ? 70908 : 69888;
            uint64_t lo = ~uint64_t{0}, hi = 0;
            for (uint32_t k = 0; k < 16; k++) {
                // Starts after two whole frames and spreads the calls over one more. The extra 3
                // shifts them against the 8 T-state contention pattern: on the 48K a step of 4368
                // is a multiple of 8 and would meet the same point each time, while 4371 goes
                // through all eight. The last start, 15 steps on, is at 65565, still inside the
                // 69888.
                uint64_t start = 100 + frame * 2 + k * (frame / 16 + 3);
                testsupport::rig_run r = testsupport::decompress_on_rig(
                    image, b.packed, b.data.size(), testsupport::rig_call_at(place, start, true));
                if (!r.returned || r.out != b.data) {
                    std::fprintf(stderr, "tape_bench: %s did not unpack on the rig\n",
                                 b.name.c_str());
                    return 1;
                }
                lo = std::min(lo, r.tstates);
                hi = std::max(hi, r.tstates);
                // One time outside the bounds turns this false for good, across blocks and
                // machines, but the run goes on and the report says NO.
                bounds_hold = bounds_hold && r.tstates >= cost.tstates && r.tstates <= cost.worst();
            }
            rig_cells += " | " + secs(lo) + " to " + secs(hi);
            // Taken from the slowest phase, so the column shows the largest slowdown measured.
            ratio = static_cast<double>(hi) / static_cast<double>(cost.tstates);
        }
        char r[32];
        std::snprintf(r, sizeof r, "%.3f", ratio);
        md << row << " | " << secs(uncontended) << worst_cells << rig_cells << " | " << r << " |\n";
    }
    md << "\nEvery rig time lies between the uncontended count and the worst case: "
       << (bounds_hold ? "yes" : "NO") << ".\n\n";

    // The pauses come in template order, so index i belongs to blocks[i]; the program's own pause
    // follows them and is left out of the table.
    tape_figures shortest = figures(tzx), limited = figures(limited_tzx);
    md << "## The tape\n\n"
       << "The three blocks in banks 1, 3 and 4, then a 3-byte program that the last entry "
          "starts, written by tapeloom. The pause behind a packed block is lengthened until the "
          "reader is back for the next block with the tape 25% fast and contention at its worst "
          "(on either machine, the 128K's T-states at its own clock of 3.5469 MHz).\n\n"
       << "| block | pause, shortest streams (ms) | pause, streams packed within 1.67 s (ms) |\n"
       << "|---|---:|---:|\n";
    for (size_t i = 0; i < blocks.size(); i++)
        md << "| " << blocks[i].name << " | " << shortest.pauses[i] << " | " << limited.pauses[i]
           << " |\n";
    // Counts only what exceeds the usual pause_ms. The sums are unsigned and rely on tapeloom
    // lengthening pauses, not shortening them below that.
    unsigned added = 0, added_limited = 0;
    for (size_t i = 0; i < blocks.size(); i++)
        added += shortest.pauses[i] - turbo_timing::pause_ms,
            added_limited += limited.pauses[i] - turbo_timing::pause_ms;
    md << "| pause added in all (ms) | " << added << " | " << added_limited << " |\n";
    size_t bytes_short = 0, bytes_limited = 0;
    for (const block &b : blocks)
        bytes_short += b.packed.size(), bytes_limited += b.limited.size();
    md << "\n| tape | packed bytes | tape time (s) |\n|---|---:|---:|\n"
       << "| shortest streams, lengthened pauses | " << bytes_short << " | "
       << secs(shortest.tstates) << " |\n"
       << "| streams packed within 1.67 s, lengthened pauses | " << bytes_limited << " | "
       << secs(limited.tstates) << " |\n\n";
    // Plays the tape of shortest streams, the one packed without regard to unpack time.
    bool fast48 = loads_fast(tzx, zxrig::Model::Spectrum48, blocks);
    bool fast128 = loads_fast(tzx, zxrig::Model::Spectrum128, blocks);
    md << "Played on the rig with memory and I/O contention, pilot tones and pauses at 125% speed "
          "(the data at 100%; on the 128K every pulse as long as it lasts there in real time), "
          "every block lands and the program starts: 48K "
       << (fast48 ? "yes" : "NO") << ", 128K " << (fast128 ? "yes" : "NO") << ".\n\n"
       << "tapeloom's lines for the tape of shortest streams:\n\n```\n";
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);)
        if (l.find("unpacks in up to") != std::string::npos)
            md << l << "\n";
    md << "```\n";

    std::fputs(md.str().c_str(), stdout);
    // The report goes to standard output in any case; the file is an extra copy.
    if (argc > 1)
        std::ofstream(argv[1]) << md.str();
    // Success means that the report was made; a NO in it does not change the exit status.
    return 0;
}
