// loomcheck's report and its command line.
#include "loomcheck.h"

#include "turbo_timing.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace loomcheck {

// The argument is unsigned, so a span must be taken as later minus earlier: the other way round it
// wraps to an enormous number of seconds. Spans that may be negative go through secs_signed.
double secs(uint64_t t) {
    return static_cast<double>(t) / static_cast<double>(machine_clock_hz());
}

namespace {

// Margins are negative when the reader comes back too late, and casting one to the unsigned
// argument of secs would print it as an enormous time.
double secs_signed(int64_t t) {
    return static_cast<double>(t) / static_cast<double>(machine_clock_hz());
}

void print_registers() {
    auto r = [](Z80_REG_T x) { return static_cast<unsigned>(machine->reg(x)); };
    std::printf("Registers: PC=%04X SP=%04X AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X\n",
                r(regPC), r(regSP), r(regAF), r(regBC), r(regDE), r(regHL), r(regIX), r(regIY));
    // R is put together from two registers of the emulator: the low seven bits, which the Z80
    // counts up as it runs, and bit 7, which keeps what the program last loaded. With 05 in the
    // counter and bit 7 set in regR7, 85 is printed.
    std::printf("           AF'=%04X BC'=%04X DE'=%04X HL'=%04X I=%02X R=%02X IM=%u IFF1=%u\n",
                r(regAF_), r(regBC_), r(regDE_), r(regHL_), r(regI),
                (r(regR) & 0x7F) | (r(regR7) & 0x80), r(regIM), r(regIFF1));
    // The low three bits of the port's last value choose the RAM bank at 49152: 13 hexadecimal
    // gives bank 3. The 48K has no such port, so the line is left out there.
    if (settings.machine == 128)
        std::printf("           port 0x7FFD=%02X (RAM bank %u at 49152)\n", machine->last_7ffd(),
                    machine->last_7ffd() & 7u);
}

// Memory is read as it stands when the report is made, after the run has stopped. Addresses are
// cut to 16 bits, so a dump runs on from 65535 to 0: 65530:10 shows 65530 to 65535 and then 0 to
// 3.
void print_dumps() {
    for (const auto &d : settings.dumps) {
        std::printf("Dump %u:%u\n", d.address, d.length);
        // The offset has 32 bits because a dump may be 65536 bytes long, which a 16-bit counter
        // could never reach. A length of 20 gives a row of 16 bytes and a row of 4.
        for (uint32_t o = 0; o < d.length; o += 16) {
            std::printf("%5u:", static_cast<uint16_t>(d.address + o));
            for (uint32_t i = o; i < d.length && i < o + 16; ++i)
                std::printf(" %02X", machine->peek(static_cast<uint16_t>(d.address + i)));
            std::printf("\n");
        }
    }
}

// Entry i of the load table and record i describe the same block. The heading tells what the table
// and the tape ask for, the lines below it what the run did, so a difference between the two shows
// up as a line of its own.
void print_block(size_t i) {
    const block_record &r = records[i];
    const table_entry &e = table[i];
    std::printf("Block %zu", i + 1);
    // A negative expected_tone means that the tape has no pilot tone for this entry. The null
    // pointer carries that through the rest of the method.
    const pilot_tone *tone = r.expected_tone >= 0 ? &tones[r.expected_tone] : nullptr;
    if (tone && tape_kind == zxrig::TapeKind::tzx)
        std::printf(" (TZX block %d)", tone->tape_block);
    else if (tone)
        std::printf(" (%s at %.3f s)", zxrig::tape_kind_name(tape_kind), secs(tone->start));
    // A packed block is read to first_byte + 3 and unpacked to the entry's address; any other is
    // read straight to that address. The range printed includes its last byte: first_byte 40000
    // with a length of 100 gives 40003..40102.
    bool packed = (e.flags & load_table_format::compressed_bit) != 0;
    uint16_t at = packed ? e.first_byte + 3 : e.address;
    std::printf(": %u bytes at %u..%u", e.length, at, static_cast<uint16_t>(at + e.length - 1));
    if (packed)
        std::printf(" to unpack to %u", e.address);
    if (settings.machine == 128)
        std::printf(", RAM bank %u", e.flags & load_table_format::bank_mask);
    std::printf(", jump %u\n", e.jump);
    // A read_start of 0 means the reader was never called for this block. What it was handed, and
    // the bank paged in, are compared only when there was a call.
    if (r.read_start && (r.destination != r.expected_destination || r.load_address != e.address))
        std::printf("  the reader was handed %u for %u\n", r.destination, r.load_address);
    if (r.read_start && r.bank != r.expected_bank)
        std::printf("  but RAM bank %d was paged in\n", r.bank);
    if (tone)
        std::printf("  on the tape: pilot tone from %.3f s, signal to %.3f s\n", secs(tone->start),
                    secs(tone->signal_end));
    else
        std::printf("  no pilot tone on the tape for it\n");
    // All that follows is measured from a read that took place, so a block without one ends here.
    if (r.read_start == 0) {
        std::printf("  never read\n");
        return;
    }
    // The record holds times of the machine's clock, which was already running while LOAD "" was
    // typed. Taking off tape_start puts them on the same scale as the tone's times above.
    std::printf("  read from %.3f s", secs(r.read_start - tape_start));
    if (r.read_end)
        std::printf(" to %.3f s", secs(r.read_end - tape_start));
    else
        std::printf(", the reader never returned");
    if (r.tone >= 0 && tape_kind == zxrig::TapeKind::tzx)
        std::printf(", bytes from TZX block %d", tones[r.tone].tape_block);
    else if (r.tone >= 0)
        std::printf(", bytes from the tone at %.3f s", secs(tones[r.tone].start));
    std::printf("\n");
    // A tone other than the expected one counts as a wrong block only if bytes were stored. With
    // none stored, the line below already says all there is to say.
    if (r.tone != r.expected_tone && r.stored > 0) {
        if (tone)
            std::printf("  wrong block: the reader missed the one whose pilot starts at %.3f s\n",
                        secs(tone->start));
        else
            std::printf("  wrong block: the tape has no block left for it\n");
    }
    // A whole read stores the block and its checksum, one byte more than the length: for 100
    // bytes, 101 are whole and 100 are still cut short. The parity is judged only on a whole read,
    // since on a shorter one it would say nothing about the checksum.
    if (r.stored == 0)
        std::printf("  no bytes stored\n");
    else if (r.stored < r.length + 1u)
        std::printf("  cut short: %u of %u bytes and the checksum stored\n", r.stored, r.length);
    else if (r.parity != 0)
        std::printf("  checksum error\n");
    // least_room must be set whenever close_calls is not 0, as it is read here without a test. It
    // is negative for a decision that lacks room, so -12 is printed as 12 T-states short.
    if (r.close_calls)
        std::printf(
            "  %u of the reader's decisions fell too near its threshold (the nearest %" PRId64
            " T-states short of the room it needs): another Spectrum may read the block "
            "otherwise\n",
            r.close_calls, -*r.least_room);
    if (r.stopped)
        std::printf("  the loader found the block bad and stopped\n");
    if (!r.restored)
        std::printf("  the byte behind the block (%u) was not put back\n",
                    static_cast<uint16_t>(r.destination + r.length));
    // An unpacking that run_load gave up at its limit has a start but is not done, which tells it
    // apart from one that never began.
    if (r.compressed) {
        if (r.unpack_done)
            std::printf("  unpacked %u bytes to %u..%u in %" PRIu64 " T-states (%.3f s)\n",
                        r.unpacked, r.unpack_to,
                        static_cast<uint16_t>(r.unpack_to + r.unpacked - 1),
                        r.unpack_end - r.unpack_start, secs(r.unpack_end - r.unpack_start));
        else if (r.unpack_start)
            std::printf("  unpacking did not end\n");
        else
            std::printf("  never unpacked\n");
    }
    // Both figures count from the moment the reader runs again, and are signed because it may come
    // after either point. With the pilot at 1000, the deadline at 5000 and the reader back at
    // 3000, it is 2000 T-states after the pilot's start and still has a margin of 2000: being
    // behind the start is no failure, being behind the deadline is.
    if (r.next_reader_entry) {
        int64_t before = static_cast<int64_t>(r.next_pilot_start) - int64_t(*r.next_reader_entry);
        int64_t margin = static_cast<int64_t>(r.next_deadline) - int64_t(*r.next_reader_entry);
        std::printf("  reader running again %.3f s %s the next pilot; margin %" PRId64
                    " T-states (%.3f s)%s",
                    secs(static_cast<uint64_t>(before < 0 ? -before : before)),
                    before < 0 ? "after the start of" : "before", margin, secs_signed(margin),
                    margin < 0 ? ": too late" : "");
        if (r.fast_margin)
            std::printf("; at %g%% speed %" PRId64 " T-states (%.3f s)%s", fast_speed,
                        *r.fast_margin, secs_signed(*r.fast_margin),
                        *r.fast_margin < 0 ? ": too late" : "");
        std::printf("\n");
    }
}

// Breaches and notes share this form. A run of one write shows a single address, a longer one its
// first and last address; a negative bank means there is none to name. Block numbers are printed
// from 1, while the entry counts from 0.
void print_runs(const char *head, const std::vector<breach> &runs, uint64_t not_kept) {
    for (const auto &b : runs) {
        std::printf("%s: block %d writes %s at %u", head, b.entry + 1, b.what.c_str(), b.first);
        if (b.count > 1)
            std::printf("..%u (%u bytes)", b.last, b.count);
        if (b.bank >= 0)
            std::printf(" in RAM bank %d", b.bank);
        std::printf("\n");
    }
    // Writes beyond the runs kept are only counted, but they are still printed, so a list cut off
    // at max_runs is not taken for the whole.
    if (not_kept)
        std::printf("%s: %" PRIu64 " more writes, beyond the %zu runs listed\n", head, not_kept,
                    max_runs);
}

} // namespace

// Only the tape and the settings are used here, not the machine, so check_phases can call it
// before it starts the phases. The last edge's time is the tape's length, and a tape without edges
// has length 0.
void print_tape() {
    uint64_t tape_length = edge_times.empty() ? 0 : edge_times.back();
    std::printf("Tape %s (%s): %zu blocks, %zu pilot tones, %.2f s", settings.tape_file.c_str(),
                zxrig::tape_kind_name(tape_kind), tape.blocks.size(), tones.size(),
                secs(tape_length));
    if (settings.speed != 100)
        std::printf(" at %g%% speed", settings.speed);
    std::printf("; %s Spectrum", settings.machine == 128 ? "128K" : "48K");
    if (settings.only_phase)
        std::printf(", at phase %d of %d", *settings.only_phase, phase_count);
    std::printf("\n");
}

// Must be called while the machine still stands as the run left it, for the registers and dumps
// are read from it. A jumped_at of 0 means the last jump was not reached, and the present time
// then stands in for it. The result is 0 for a tape that loaded and 1 for one that did not.
int report(uint64_t jumped_at, std::chrono::steady_clock::time_point wall_start) {
    uint64_t emulated = machine->tstates();
    uint64_t end_of_load = jumped_at ? jumped_at : machine->tstates();

    // Only loads that succeeded with a doubtful decision are named, the same ones that make
    // rom_sure false below, so a verdict they spoil has its reason in the report.
    for (const rom_load &l : rom_loads) {
        if (!l.ok || !l.close_calls)
            continue;
        std::printf("The ROM's load of ");
        if (l.tone >= 0 && tape_kind == zxrig::TapeKind::tzx)
            std::printf("TZX block %d", tones[l.tone].tape_block);
        else if (l.tone >= 0)
            std::printf("the block at %.3f s", secs(tones[l.tone].start));
        else
            std::printf("a block");
        std::printf(" (flag %u, %u bytes): %u of its decisions fell too near its threshold (the "
                    "nearest %" PRId64 " T-states short of the room it needs): another Spectrum "
                    "may read the block otherwise\n",
                    l.flag, l.length, l.close_calls, -*l.least_room);
    }
    if (!loader_started)
        std::printf("The loader was never started (the ROM did not load and run it)\n");
    for (size_t i = 0; i < records.size(); ++i)
        print_block(i);
    print_runs("Breach", breaches, breaches_not_kept);
    print_runs("Note", notes, notes_not_kept);
    // all_of is true for an empty list, so without the first test a run that recorded no block at
    // all would count as fully loaded.
    bool all_loaded =
        !records.empty() && std::all_of(records.begin(), records.end(),
                                        [](const block_record &r) { return r.loaded(); });
    // A reader that is back exactly at the deadline is in time, in step with print_block, which
    // writes "too late" only for a margin below 0.
    bool in_time = std::all_of(records.begin(), records.end(), [](const block_record &r) {
        return !r.next_reader_entry || *r.next_reader_entry <= r.next_deadline;
    });
    // The order matters: the more particular reasons come first, and the tape's end is named only
    // when none of them holds. points is looked at only after loader_started, and current must be
    // 0 or more before it picks a record. A loader that never started was reported above.
    if (last_jump_reached)
        std::printf("Last jump reached: %u at %.2f s of tape\n", final_jump,
                    secs(end_of_load - tape_start));
    else if (loader_started && table.empty())
        std::printf("The load table is empty: the loader has nothing to load\n");
    else if (loader_started && final_jump == points->next_entry)
        std::printf("The last table entry jumps back into the loader (%u): no program is "
                    "started\n",
                    points->next_entry);
    else if (!records.empty() && current >= 0 && records[current].stopped)
        std::printf("The loader stopped before its last jump (to %u) was reached\n", final_jump);
    else if (loader_started)
        std::printf("The tape stopped before the loader's last jump (to %u) was reached\n",
                    final_jump);
    if (!stop_reason.empty())
        std::printf("Stopped: %s\n", stop_reason.c_str());
    if (settings.until)
        std::printf("%u %s\n", *settings.until, until_reached ? "reached" : "not reached");
    if (settings.run_for && jumped_at)
        std::printf("Stopped %.2f s after the last jump (--run-for)\n", secs(emulated - jumped_at));
    print_registers();
    print_dumps();
    // The wall time runs from the caller's start to here, while the emulated time also includes
    // the machine's start-up and the typing. A wall time of 0 prints a factor of 0 in place of a
    // division by it.
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("Emulated %.2f s in %.2f s: %.0fx real time\n", secs(emulated), wall,
                wall > 0 ? secs(emulated) / wall : 0.0);

    bool rom_sure = std::none_of(rom_loads.begin(), rom_loads.end(),
                                 [](const rom_load &l) { return l.ok && l.close_calls; });
    // Notes do not count against the load, but breaches do, including those too many to be kept.
    // --until matters only if it was given.
    bool good = last_jump_reached && (!settings.until || until_reached) && breaches.empty() &&
                breaches_not_kept == 0 && all_loaded && in_time && rom_sure;
    // The call stands on the left of && so that it is made even when this run has failed; with the
    // two swapped, a false good would skip it.
    good = bankm_runs_agree(good) && good;
    std::printf("%s\n", good ? "Loaded" : "NOT loaded");
    return good ? 0 : 1;
}

void usage() {
    std::printf("Plays a tape into an emulated ZX Spectrum and checks that it loads\n\n");
    std::printf("Usage:  loomcheck [--machine 48|128] [--speed PERCENT] [--until ADDR] "
                "[--run-for SECONDS] [--dump ADDR:LEN]... [--symbols FILE.sym] [--roms DIR] "
                "[--screen FILE.png] [--bankm BYTE] [--phase N] TAPE\n\n");
    std::printf("TAPE       a TZX, TAP, PZX, CSW or WAV file, known by its contents\n");
    std::printf("--machine  the Spectrum to emulate (default 48)\n");
    std::printf("--speed    play the tape at PERCENT of its speed, %g to %g (default 100;\n",
                min_speed, max_speed);
    std::printf("           125 is a tape running 25%% fast)\n");
    std::printf("--until    after the loader's last jump, run on until PC reaches ADDR\n");
    std::printf("--run-for  after the loader's last jump, run the program SECONDS (at most %g),\n",
                max_run_for);
    std::printf("           then stop: the registers, dumps and screen are taken there\n");
    std::printf("--dump     print LEN bytes from ADDR at the end (may be given more than once)\n");
    std::printf("--symbols  pasmo's symbol file (pasmo --bin game.asm game.bin game.sym): ADDR\n");
    std::printf("           may then be a label of the program\n");
    std::printf("--roms     folder of opense.rom and opense-stub.rom (default $LOOMCHECK_ROMS,\n");
    std::printf("           else /usr/share/spectrum-roms)\n");
    std::printf("--screen   write what the Spectrum shows at the end, with its border, as a PNG\n");
    std::printf(
        "--bankm    on the 128K, BANKM when LOAD \"\" is typed, for this run alone (default:\n");
    std::printf(
        "           as a Sinclair ROM keeps it, and again at 00 and FF as free ROMs leave it)\n");
    std::printf("--phase    play the tape at phase N alone (0 to %d), as the report of all\n",
                phase_count - 1);
    std::printf("           phases names them\n");
    std::printf("ADDR is a number (decimal, or hexadecimal with 0x) or, with --symbols, a label\n");
}

namespace {
// The whole text must be a number, so "12x" is refused. Signs are refused because strtoul would
// take them and turn a negative number into a huge one. A number too long for it comes back as the
// largest unsigned long, which fails the test against max. out is written only on success.
bool number(const char *s, uint32_t max, uint32_t &out) {
    if (!*s)
        return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    if (*end || v > max || *s == '-' || *s == '+')
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Digits with at most one decimal point, as a number.
bool decimal(const char *s, double &out) {
    // The text is checked before strtod sees it, because strtod would also take signs, exponents,
    // "inf" and "nan". ".5" and "5." pass; "." alone has no digit and fails.
    bool digit = false, point = false;
    for (const char *p = s; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            digit = true;
        else if (*p == '.' && !point)
            point = true;
        else
            return false;
    }
    if (!digit)
        return false;
    out = std::strtod(s, nullptr);
    return true;
}

// An address: a number up to 65535, or a label of the symbol file. Says what is wrong with one
// that is neither, after `head`.
bool address(const std::string &text, const std::vector<std::pair<std::string, uint16_t>> &labels,
             uint16_t &out, const std::string &head) {
    uint32_t v = 0;
    if (number(text.c_str(), 65535, v)) {
        out = static_cast<uint16_t>(v);
        return true;
    }
    // Numbers were tried first, so a label is looked up only for text that is not one. If a name
    // is listed twice, the first entry wins.
    for (const auto &[name, value] : labels)
        if (name == text) {
            out = value;
            return true;
        }
    // The message depends on what the text could have been: "70000" cannot be a label and gets the
    // plain error, while "start" gets the hint about --symbols or the name of the file searched.
    // The cast is needed because isalpha is undefined for negative characters.
    if (text.empty() ||
        !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_' || text[0] == '.'))
        std::printf("%s\n", head.c_str());
    else if (settings.symbols_file.empty())
        std::printf("%s: no such number, and a label needs --symbols FILE.sym\n", head.c_str());
    else
        std::printf("%s: no label %s in %s (labels are told apart by letter case)\n", head.c_str(),
                    text.c_str(), settings.symbols_file.c_str());
    return false;
}

// A percent written as digits with at most one decimal point, within the speeds accepted.
bool percent(const char *s, double &out) {
    // Both limits are themselves accepted. out already holds the number when the range refuses it,
    // so a caller must not go on with it after false.
    return decimal(s, out) && out >= min_speed && out <= max_speed;
}
} // namespace

// Returns 0 when the run can go ahead and 1 when it cannot, on which main ends. The words are read
// first, then the addresses are resolved against the symbol file, and the picture's path is
// checked last.
int parse_arguments(int argc, char **argv) {
    settings = check_settings{};
    // Addresses may be labels of a symbol file named later on the line: they are read at the end.
    std::optional<std::string> until;
    std::vector<std::pair<std::string, uint32_t>> dumps;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but stands last on the line matches none of the branches
        // below and ends in the usage text.
        bool has_value = i + 1 < argc;
        if (a == "--machine" && has_value) {
            std::string m = argv[++i];
            if (m != "48" && m != "128") {
                std::printf("loomcheck: --machine takes 48 or 128\n");
                return 1;
            }
            settings.machine = std::stoi(m);
        } else if (a == "--speed" && has_value) {
            // ++i steps onto the value, so the argv[i] in the message is the refused text, and the
            // loop goes on behind it.
            if (!percent(argv[++i], settings.speed)) {
                std::printf("loomcheck: --speed takes a percent from %g to %g, not %s\n\n",
                            min_speed, max_speed, argv[i]);
                usage();
                return 1;
            }
        } else if (a == "--until" && has_value) {
            until = argv[++i];
        } else if (a == "--run-for" && has_value) {
            double seconds = 0;
            if (!decimal(argv[++i], seconds) || seconds <= 0 || seconds > max_run_for) {
                std::printf("loomcheck: --run-for takes seconds above 0, at most %g, as digits "
                            "with at most one decimal point, not %s\n",
                            max_run_for, argv[i]);
                return 1;
            }
            settings.run_for = seconds;
        } else if (a == "--symbols" && has_value) {
            settings.symbols_file = argv[++i];
        } else if (a == "--dump" && has_value) {
            std::string d = argv[++i];
            size_t colon = d.find(':');
            uint32_t len = 0;
            // The length is checked at once, since it cannot be a label; the address waits with
            // the whole text. 65536 is allowed so that 0:65536 dumps the entire memory.
            if (colon == std::string::npos || !number(d.substr(colon + 1).c_str(), 65536, len)) {
                std::printf("loomcheck: bad dump %s (ADDR:LEN)\n", argv[i]);
                return 1;
            }
            dumps.push_back({d, len});
        } else if (a == "--bankm" && has_value) {
            uint32_t v = 0;
            if (!number(argv[++i], 255, v)) {
                std::printf("loomcheck: --bankm takes a byte, 0 to 255 (or 0x00 to 0xFF), not %s\n",
                            argv[i]);
                return 1;
            }
            settings.bankm = static_cast<int>(v);
        } else if (a == "--roms" && has_value) {
            settings.rom_dir = argv[++i];
        } else if (a == "--phase" && has_value) {
            uint32_t v = 0;
            if (!number(argv[++i], phase_count - 1, v)) {
                std::printf("loomcheck: --phase takes a phase from 0 to %d, not %s\n",
                            phase_count - 1, argv[i]);
                return 1;
            }
            settings.only_phase = static_cast<int>(v);
        } else if (a == "--screen" && has_value) {
            settings.screen_file = argv[++i];
        } else if (!a.empty() && a[0] != '-' && settings.tape_file.empty()) {
            settings.tape_file = a;
        } else {
            usage();
            return 1;
        }
    }
    if (settings.tape_file.empty()) {
        usage();
        return 1;
    }
    std::vector<std::pair<std::string, uint16_t>> labels;
    if (!settings.symbols_file.empty() && !read_symbols(settings.symbols_file, labels))
        return 1;
    if (until) {
        uint16_t at = 0;
        if (!address(*until, labels, at, "loomcheck: bad address " + *until))
            return 1;
        settings.until = at;
    }
    // The loop above let only texts with a colon through, so the part ahead of the first one is
    // the address.
    for (const auto &[d, len] : dumps) {
        uint16_t at = 0;
        if (!address(d.substr(0, d.find(':')), labels, at,
                     "loomcheck: bad dump " + d + " (ADDR:LEN)"))
            return 1;
        settings.dumps.push_back({at, len});
    }
    std::error_code ec;
    // The files themselves are compared, so another spelling of the path or a link to the tape is
    // caught too. With the error code passed in, a picture that does not exist yet gives false and
    // no exception, which is why ec is not read.
    if (!settings.screen_file.empty() &&
        std::filesystem::equivalent(settings.screen_file, settings.tape_file, ec)) {
        std::printf("loomcheck: --screen %s is the tape itself\n", settings.screen_file.c_str());
        return 1;
    }
    // The picture is written at the end: a path it cannot go to fails before the run.
    if (!settings.screen_file.empty() && !output_writable(settings.screen_file))
        return 1;
    return 0;
}

} // namespace loomcheck
