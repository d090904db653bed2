// loomcheck: the check itself. See loomcheck.h.
#include "loomcheck.h"

#include "turbo_timing.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace loomcheck {

check_settings settings;
std::unique_ptr<zxrig::Machine> machine;
zxrig::Tape tape;
std::vector<table_entry> table;
std::vector<block_record> records;
std::vector<breach> breaches, notes;
uint64_t breaches_not_kept = 0, notes_not_kept = 0;
zxrig::TapeKind tape_kind = zxrig::TapeKind::tzx;
std::vector<pilot_tone> tones;
bool loader_started = false, last_jump_reached = false, until_reached = false;
uint64_t tape_start = 0;
std::string stop_reason;

namespace {

constexpr double clock_hz = turbo_timing::clock_hz;
constexpr uint64_t second = turbo_timing::clock_hz;

// Nothing can load once the tape has been silent this long after its end: the longest the
// driver takes between two blocks is well under it.
constexpr uint64_t after_tape = 10 * second;
// An unpacking that runs longer than this never ends: a stream of nothing but one-byte matches
// with 15-bit offsets, the slowest kind we know, unpacks at about 2,500 T-states a byte, so 64 KiB
// of it take under a minute.
constexpr uint64_t unpack_limit = 120 * second;
// After the last jump, --until gets this much of the program's own time.
constexpr uint64_t until_limit = 20 * second;

// The reader decides each bit, and where the pilot ends, by counting its passes until an edge.
// Which pass sees the edge turns on a few T-states: this machine's port read latches EAR in the
// I/O cycle, in_n_latch T-states into the reader's IN A,(n) (later when the ULA holds it up), an
// emulator that plays the tape's edges between instructions sees the level at the IN's first
// T-state, and the ULA's waits that stretch the passes depend on where the tape lies against the
// frame, which the moment PLAY was pressed decides. Near the threshold the same tape then loads
// on one machine and not on another. So a decision counts only with decision_room T-states to
// spare between its edge and the pass that would have turned it: for a long pulse or pair the
// last pass that would have left it short, for a short one the last pass that still makes it
// short. A block's thousands of bits meet that pass at every phase, so the closest of them
// stands for the worst. The sync search decides once a block, at whatever phase the edge before
// left the passes in: its decisions are judged as if that edge had been seen as late as it can
// be for a long pulse, and at once and with no wait for the ULA after it for a short one.
constexpr int64_t decision_room = zxrig::in_n_latch;

// The reader's samples of EAR since its count was last set: the count of each pass, the T-state
// of its read and the ULA's waits until then; and the sample that saw the edge before them.
struct ear_sample {
    uint8_t count;
    uint64_t at;
    uint64_t waits;
};
std::vector<ear_sample> samples;
std::optional<ear_sample> seen_before;

std::vector<uint64_t> edge_times; // the tape's edges as played, from its start
uint64_t loader_start_offset = 0; // when the loader started, from the start of the tape
bool extra_read_reported = false;

// Where the watch stands.
enum class phase { rom, reading, unpacking, between };
phase now_phase = phase::rom;
int current = -1;          // table entry being handled, template order
uint16_t store_cursor = 0; // next address the reader stores to
uint8_t byte_behind = 0;   // value of the byte behind the block before the read
uint16_t unpack_cursor = 0;
uint16_t packed_start = 0;
uint32_t packed_length = 0;
uint32_t packed_read = 0; // stream bytes the unpacker has taken (highest offset read + 1)
uint16_t unpack_return = 0, unpack_sp = 0;
uint16_t stack_low = 0, stack_high = 0; // the machine stack in use while loading (inclusive)
bool at_bottom_jump = false;
uint16_t final_jump = 0;

// Owner of every RAM byte that holds a block's final data (plain bytes or unpacked bytes).
std::vector<int16_t> owner; // 8 banks x 16 KiB, -1 = no block's data

std::vector<uint8_t> read_bytes(const std::string &path, bool &ok) {
    std::ifstream f(path, std::ios::binary);
    ok = static_cast<bool>(f);
    if (!ok)
        return {};
    // A directory opens, and reading it throws.
    try {
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure &) {
        ok = false;
        return {};
    }
}

// Index into `owner` of the RAM byte the CPU sees at `a` now; -1 for ROM.
int physical(uint16_t a) {
    if (a < 0x4000)
        return -1;
    int bank = a < 0x8000   ? 5
               : a < 0xC000 ? 2
                            : (settings.machine == 128 ? machine->last_7ffd() & 7 : 0);
    return bank * 16384 + (a & 0x3FFF);
}

int current_bank() {
    return settings.machine == 128 ? machine->last_7ffd() & 7 : -1;
}

// A write goes on a run it continues among the newest few; a new run is kept while there are
// fewer than max_runs, else only counted, so a runaway program costs neither time nor memory.
void add_run(std::vector<breach> &runs, uint64_t &not_kept, const std::string &what, uint16_t a) {
    size_t looked = 0;
    for (auto it = runs.rbegin(); it != runs.rend() && looked < 8; ++it, ++looked)
        if (breach &b = *it;
            b.entry == current && static_cast<uint16_t>(b.last + 1) == a && b.what == what) {
            b.last = a;
            ++b.count;
            return;
        }
    if (runs.size() >= max_runs) {
        ++not_kept;
        return;
    }
    runs.push_back({current, what, a, a, 1, a >= 0xC000 ? current_bank() : -1});
}

void note_breach(const std::string &what, uint16_t a) {
    add_run(breaches, breaches_not_kept, what, a);
}

// A block's bytes over an earlier block's may be what the template means (a later block in place
// of a loading screen): a note, not a breach.
void note_overwrite(int earlier, const char *kind, uint16_t a) {
    add_run(notes, notes_not_kept,
            std::string(kind) + " over block " + std::to_string(earlier + 1) + "'s data", a);
}

bool in(uint16_t a, uint32_t lo, uint32_t hi) {
    return a >= lo && a <= hi;
}

// The layout rules that hold for every byte a block puts into memory: its data, its packed data
// and its unpacked data. `kind` names which of them it is.
// On the 128K, RAM banks 5 and 2 are also the RAM at 16384 and 32768: a byte written at 49152
// or above with one of them paged in lands where the CPU sees it 32768 or 16384 lower.
uint16_t seen_below(uint16_t a) {
    if (a < 0xC000 || settings.machine != 128)
        return a;
    int bank = machine->last_7ffd() & 7;
    return bank == 5 ? a - 0x8000 : bank == 2 ? a - 0x4000 : a;
}

// The layout rules that hold for every byte a block puts into memory: its data, its packed data
// and its unpacked data. `kind` names which of them it is.
void check_write(uint16_t a, const char *kind, bool owned_by_block) {
    std::string k = kind;
    if (a < 0x4000) {
        note_breach(k + " into the ROM", a);
        return;
    }
    uint16_t m = seen_below(a);
    if (in(m, image_start, load_table - 1))
        note_breach(k + " over the loader image", a);
    uint16_t table_top = current >= 0 ? table[current].first_byte + 2 : 0;
    if (current >= 0 && in(m, load_table, table_top))
        note_breach(k + " over load table entries not yet handled", a);
    if (in(m, stack_low, stack_high))
        note_breach(k + " over the machine stack in use", a);
    if (now_phase == phase::unpacking && in(m, work_table, work_table_end))
        note_breach(k + " over the unpacker's work table", a);
    int p = physical(a);
    int o = owner[p];
    if (o >= 0 && o != current)
        note_overwrite(o, kind, a);
    if (owned_by_block)
        owner[p] = static_cast<int16_t>(current);
}

void on_write(uint16_t a, uint8_t v) {
    if (now_phase == phase::reading) {
        block_record &r = records[current];
        if (a != store_cursor) {
            // The reader's own stack and operand, and the saved byte going back: after a
            // complete load on the byte behind the block, else within the block or nowhere.
            bool own = in(seen_below(a), stack_low, stack_high) || a == restore_byte + 1 ||
                       static_cast<uint16_t>(a - r.destination) <= r.length;
            if (!own)
                note_breach("a stray write of the tape reader", a);
            return;
        }
        ++store_cursor;
        if (r.stored++ == 0)
            r.first_store = machine->now();
        r.parity ^= v;
        r.last_store = machine->now();
        if (r.stored <= r.length) {
            check_write(a, r.compressed ? "packed data" : "data", !r.compressed);
        } else if (r.stored == r.length + 1u) {
            // The checksum byte lands on the byte behind the block for a moment and is put back;
            // it may be any byte but one the reader runs from or the stack in use.
            uint16_t m = seen_below(a);
            if (in(m, read_block, load_table - 1))
                note_breach("checksum byte over the tape reader", a);
            if (in(m, stack_low, stack_high))
                note_breach("checksum byte over the machine stack in use", a);
        } else {
            check_write(a, "bytes past the block's end", false);
        }
    } else if (now_phase == phase::unpacking) {
        if (packed_read < 27 || a != unpack_cursor) {
            // The work table, built from the stream's header first, and the stack.
            uint16_t m = seen_below(a);
            if (!in(m, work_table, work_table_end) && !in(m, stack_low, stack_high))
                note_breach("a stray write of the unpacker", a);
            return;
        }
        ++unpack_cursor;
        ++records[current].unpacked;
        check_write(a, "unpacked data", true);
        uint32_t off = static_cast<uint16_t>(a - packed_start);
        if (off < packed_length && off >= packed_read)
            note_breach("unpacked data over its packed data not yet read", a);
    }
}

// Memory reads go through here so that the unpacker's progress through its stream is known.
Z80EX_BYTE read_hook(Z80EX_CONTEXT *, Z80EX_WORD addr, int m1, void *user) {
    if (now_phase == phase::unpacking && !m1) {
        uint32_t off = static_cast<uint16_t>(addr - packed_start);
        if (off < packed_length && off == packed_read)
            ++packed_read;
    }
    return static_cast<zxrig::Machine *>(user)->cpu_read(addr);
}

void start_loader() {
    loader_started = true;
    uint16_t end = machine->peek(table_end_operand) | machine->peek(table_end_operand + 1) << 8;
    table.clear();
    if (end > load_table && (end - load_table) % 8 == 0) {
        // The driver walks from the end down: that is template order.
        for (uint16_t e = end - 8; e >= load_table; e -= 8) {
            auto b = [&](int i) { return machine->peek(e + i); };
            table.push_back({e, static_cast<uint16_t>(b(1) | b(2) << 8),
                             static_cast<uint16_t>(b(3) << 8 | b(4)),
                             static_cast<uint16_t>(b(5) << 8 | b(6)), b(7)});
            if (e == load_table)
                break;
        }
    }
    records.assign(table.size(), {});
    // The entries read the tones whose sync comes after this, one each, in tape order.
    loader_start_offset = machine->tstates() - tape_start;
    size_t first_tone = 0;
    while (first_tone < tones.size() && tones[first_tone].end <= loader_start_offset)
        ++first_tone;
    for (size_t i = 0; i < table.size(); ++i) {
        block_record &r = records[i];
        const table_entry &e = table[i];
        r.expected_tone = first_tone + i < tones.size() ? static_cast<int>(first_tone + i) : -1;
        r.expected_destination = (e.flags & 0x80) ? e.first_byte + 3 : e.address;
        r.expected_address = e.address;
        r.expected_bank = settings.machine == 128 ? e.flags & 7 : -1;
    }
    final_jump = table.empty() ? 0 : table.back().jump;
    uint16_t sp = machine->reg(regSP);
    uint16_t ramtop = machine->peek(sysvar_ramtop) | machine->peek(sysvar_ramtop + 1) << 8;
    stack_low = sp - 16;
    // The stack runs from there up to the byte below RAMTOP, which holds BASIC's marker.
    stack_high = ramtop > sp ? ramtop - 1 : sp + 1;
    std::printf("Loader started at %.2f s: %zu table entries, table end %u, stack %u..%u\n",
                (machine->tstates() - tape_start) / clock_hz, table.size(), end, stack_low,
                stack_high);
}

void start_read() {
    if (current + 1 >= static_cast<int>(records.size())) {
        if (!extra_read_reported)
            std::printf("The reader was called once more than the table has entries\n");
        extra_read_reported = true;
        return;
    }
    uint64_t t = machine->tstates();
    if (current >= 0)
        records[current].next_reader_entry = t;
    ++current;
    block_record &r = records[current];
    const table_entry &e = table[current];
    r.read_start = t;
    r.destination = machine->reg(regIX);
    r.length = machine->reg(regBC);
    r.load_address = machine->reg(regDE);
    r.bank = current_bank();
    r.compressed = (e.flags & 0x80) != 0;
    r.parity = 0xFF;
    if (current > 0 && r.expected_tone >= 0) {
        block_record &prev = records[current - 1];
        const pilot_tone &p = tones[r.expected_tone];
        prev.next_pilot_start = tape_start + p.start;
        prev.next_deadline = tape_start + p.deadline;
        // At another speed the tape's part of the gap, from the last edge of the block just read
        // to the latest moment the next tone lets the reader's wait begin, scales; the reader's
        // time-out after that edge, the driver's and the unpacker's work and the reader's wait
        // do not.
        if (prev.last_store) {
            uint64_t stored = prev.last_store - tape_start;
            auto after = std::upper_bound(edge_times.begin(), edge_times.end(), stored);
            uint64_t last_edge = after == edge_times.begin() ? 0 : *(after - 1);
            double tape_part = static_cast<double>(p.deadline + turbo_timing::reader_wait) -
                               static_cast<double>(last_edge);
            double fixed = static_cast<double>(t - tape_start - last_edge) +
                           static_cast<double>(turbo_timing::reader_wait);
            prev.fast_margin = std::llround(tape_part * settings.speed / fast_speed - fixed);
        }
    }
    samples.clear();
    seen_before.reset();
    store_cursor = r.destination;
    byte_behind = machine->peek(static_cast<uint16_t>(r.destination + r.length));
    now_phase = phase::reading;
}

void note_sample() {
    uint8_t count = static_cast<uint8_t>(machine->reg(regBC) >> 8);
    if (!samples.empty() && count <= samples.back().count) {
        seen_before = samples.back(); // a new count, from the edge that ended the last one
        samples.clear();
    }
    samples.push_back({count, machine->last_port_read(), machine->contention_tstates()});
}

// A decision of the reader on its count: long when the count is `threshold` or more, short when
// less. `once` marks a decision of the sync search. Counted for the block being read.
void judge_decision(unsigned threshold, bool once) {
    if (samples.empty() || samples.back().at < tape_start)
        return;
    const ear_sample seen = samples.back(); // the pass that saw the edge
    const std::optional<ear_sample> before = seen_before;
    seen_before = seen;
    auto after = std::upper_bound(edge_times.begin(), edge_times.end(), seen.at - tape_start);
    if (after == edge_times.begin())
        return;
    const int64_t edge = static_cast<int64_t>(tape_start + *(after - 1));
    const int64_t pass = turbo_timing::reader_pass;
    // How late the edge before this pulse was seen (not known: at once), and the ULA's waits
    // since then.
    int64_t late = 0, waits = 0;
    if (before && after - edge_times.begin() >= 2) {
        const int64_t previous = static_cast<int64_t>(tape_start + *(after - 2));
        const int64_t at = static_cast<int64_t>(before->at);
        if (at >= previous && at < edge)
            late = at - previous, waits = static_cast<int64_t>(seen.waits - before->waits);
    }
    std::optional<int64_t> spare;
    if (seen.count >= threshold) {
        // Long: the last pass that would have left it short came before the edge.
        for (const ear_sample &s : samples)
            if (s.count + 1u == threshold)
                spare = edge - static_cast<int64_t>(s.at);
        if (spare && once)
            *spare -= std::max<int64_t>(0, pass - late);
    } else {
        // Short: the last pass that still makes it short comes after the edge. Passes still to
        // come are taken uncontended, the ULA's waits only put them off; in the sync search none.
        spare = static_cast<int64_t>(seen.at) - edge +
                static_cast<int64_t>(threshold - 1 - seen.count) * pass - (once ? late + waits : 0);
    }
    samples.clear();
    if (!spare)
        return; // the edge came before the count could reach the threshold
    block_record &r = records[current];
    const int64_t left = *spare - decision_room;
    if (left < 0)
        ++r.close_calls;
    if (!r.least_room || left < *r.least_room)
        r.least_room = left;
}

void end_read() {
    block_record &r = records[current];
    r.read_end = machine->tstates();
    r.restored = r.stored != r.length + 1u ||
                 machine->peek(static_cast<uint16_t>(r.destination + r.length)) == byte_behind;
    // The bytes came from the block of the last tone that ended before the first of them.
    if (r.stored > 0) {
        uint64_t t = r.first_store - tape_start;
        for (size_t i = 0; i < tones.size() && tones[i].end < t; ++i)
            r.tone = static_cast<int>(i);
    }
    now_phase = phase::between;
}

void start_unpack() {
    block_record &r = records[current];
    r.unpack_start = machine->tstates();
    r.unpack_to = machine->reg(regDE);
    packed_start = machine->reg(regHL);
    packed_length = r.length;
    packed_read = 0;
    unpack_cursor = r.unpack_to;
    unpack_sp = machine->reg(regSP);
    unpack_return = machine->peek(unpack_sp) | machine->peek(unpack_sp + 1) << 8;
    now_phase = phase::unpacking;
}

void end_unpack() {
    block_record &r = records[current];
    r.unpack_end = machine->tstates();
    r.unpack_done = true;
    now_phase = phase::between;
}

// Everything the watch does before an instruction. Returns true when the run is over.
bool watch(uint16_t pc) {
    if (!loader_started) {
        if (pc == loader_start)
            start_loader();
        return false;
    }
    if (last_jump_reached) {
        if (!settings.until)
            return true;
        if (pc == *settings.until)
            until_reached = true;
        return until_reached;
    }
    switch (now_phase) {
    case phase::unpacking:
        if (pc == unpack_return && machine->reg(regSP) == static_cast<uint16_t>(unpack_sp + 2))
            end_unpack();
        break;
    case phase::reading:
        if (pc == ear_sampled)
            note_sample();
        else if (pc == bit_test) // ld a,n: 1 above n
            judge_decision(machine->peek(bit_test + 1) + 1u, false);
        else if (pc == sync_test) // ld a,b; cp n: pilot from n on
            judge_decision(machine->peek(sync_test + 2), true);
        else if (pc == read_return)
            end_read();
        break;
    default:
        if (pc == read_block)
            start_read();
        else if (pc == decompress_entry && current >= 0)
            start_unpack();
        break;
    }
    // The bottom entry's jump instruction sits at the start of the table; the instruction after
    // it is the loader's last jump. An entry that jumps back to the driver starts nothing.
    if (at_bottom_jump && pc == final_jump && final_jump != next_entry) {
        last_jump_reached = true;
        return watch(pc);
    }
    at_bottom_jump = pc == load_table && now_phase == phase::between && !table.empty() &&
                     current == static_cast<int>(table.size()) - 1;
    return false;
}

// The keyboard: which half row and bit a character sits on.
struct key {
    int row, bit;
};
bool key_for(char c, key &k) {
    static const char *rows[8] = {"\1zxcv", "asdfg", "qwert",  "12345",
                                  "09876",  "poiuy", "\nlkjh", " \2mnb"};
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 5; ++b)
            if (rows[r][b] == c) {
                k = {r, b};
                return true;
            }
    return false;
}

void run_for(uint64_t tstates) {
    zxrig::Machine *m = machine.get();
    uint64_t end = m->tstates() + tstates;
    while (m->tstates() < end)
        m->step();
}

// Types text the way a user does: every key held for four frames, then four frames of no key.
// A double quote is SYMBOL SHIFT with P; a line end is ENTER.
void type_text(const char *text) {
    const uint64_t hold = 4 * machine->frame_length();
    for (const char *p = text; *p; ++p) {
        std::vector<key> keys;
        key k;
        if (*p == '"') {
            keys = {{7, 1}, {5, 0}};
        } else if (key_for(*p, k)) {
            keys = {k};
        } else {
            continue;
        }
        for (auto &q : keys)
            machine->set_key(q.row, q.bit, true);
        run_for(hold);
        for (auto &q : keys)
            machine->set_key(q.row, q.bit, false);
        run_for(hold);
    }
}

void print_registers() {
    auto r = [](Z80_REG_T x) { return static_cast<unsigned>(machine->reg(x)); };
    std::printf("Registers: PC=%04X SP=%04X AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X\n",
                r(regPC), r(regSP), r(regAF), r(regBC), r(regDE), r(regHL), r(regIX), r(regIY));
    std::printf("           AF'=%04X BC'=%04X DE'=%04X HL'=%04X I=%02X R=%02X IM=%u IFF1=%u\n",
                r(regAF_), r(regBC_), r(regDE_), r(regHL_), r(regI),
                (r(regR) & 0x7F) | (r(regR7) & 0x80), r(regIM), r(regIFF1));
    if (settings.machine == 128)
        std::printf("           port 0x7FFD=%02X (RAM bank %u at 49152)\n", machine->last_7ffd(),
                    machine->last_7ffd() & 7u);
}

void print_dumps() {
    for (const auto &d : settings.dumps) {
        std::printf("Dump %u:%u\n", d.address, d.length);
        for (uint32_t o = 0; o < d.length; o += 16) {
            std::printf("%5u:", static_cast<uint16_t>(d.address + o));
            for (uint32_t i = o; i < d.length && i < o + 16; ++i)
                std::printf(" %02X", machine->peek(static_cast<uint16_t>(d.address + i)));
            std::printf("\n");
        }
    }
}

double secs(uint64_t t) {
    return static_cast<double>(t) / clock_hz;
}

void print_block(size_t i) {
    const block_record &r = records[i];
    const table_entry &e = table[i];
    std::printf("Block %zu", i + 1);
    const pilot_tone *tone = r.expected_tone >= 0 ? &tones[r.expected_tone] : nullptr;
    if (tone && tape_kind == zxrig::TapeKind::tzx)
        std::printf(" (TZX block %d)", tone->tape_block);
    else if (tone)
        std::printf(" (%s at %.3f s)", zxrig::tape_kind_name(tape_kind), secs(tone->start));
    bool packed = (e.flags & 0x80) != 0;
    uint16_t at = packed ? e.first_byte + 3 : e.address;
    std::printf(": %u bytes at %u..%u", e.length, at, static_cast<uint16_t>(at + e.length - 1));
    if (packed)
        std::printf(" to unpack to %u", e.address);
    if (settings.machine == 128)
        std::printf(", RAM bank %u", e.flags & 7u);
    std::printf(", jump %u\n", e.jump);
    if (r.read_start && (r.destination != r.expected_destination || r.load_address != e.address))
        std::printf("  the reader was handed %u for %u\n", r.destination, r.load_address);
    if (r.read_start && r.bank != r.expected_bank)
        std::printf("  but RAM bank %d was paged in\n", r.bank);
    if (tone)
        std::printf("  on the tape: pilot tone from %.3f s, signal to %.3f s\n", secs(tone->start),
                    secs(tone->signal_end));
    else
        std::printf("  no pilot tone on the tape for it\n");
    if (r.read_start == 0) {
        std::printf("  never read\n");
        return;
    }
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
    if (r.tone != r.expected_tone && r.stored > 0) {
        if (tone)
            std::printf("  wrong block: the reader missed the one whose pilot starts at %.3f s\n",
                        secs(tone->start));
        else
            std::printf("  wrong block: the tape has no block left for it\n");
    }
    if (r.stored == 0)
        std::printf("  no bytes stored\n");
    else if (r.stored < r.length + 1u)
        std::printf("  cut short: %u of %u bytes and the checksum stored\n", r.stored, r.length);
    else if (r.parity != 0)
        std::printf("  checksum error\n");
    if (r.close_calls)
        std::printf(
            "  %u of the reader's decisions fell too near its threshold (the nearest %" PRId64
            " T-states short of the room it needs): another Spectrum may read the block "
            "otherwise\n",
            r.close_calls, -*r.least_room);
    if (!r.restored)
        std::printf("  the byte behind the block (%u) was not put back\n",
                    static_cast<uint16_t>(r.destination + r.length));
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
    if (r.next_reader_entry) {
        int64_t before = static_cast<int64_t>(r.next_pilot_start) - int64_t(*r.next_reader_entry);
        int64_t margin = static_cast<int64_t>(r.next_deadline) - int64_t(*r.next_reader_entry);
        std::printf("  reader running again %.3f s %s the next pilot; margin %" PRId64
                    " T-states (%.3f s)%s",
                    secs(static_cast<uint64_t>(before < 0 ? -before : before)),
                    before < 0 ? "after the start of" : "before", margin,
                    static_cast<double>(margin) / clock_hz, margin < 0 ? ": too late" : "");
        if (r.fast_margin)
            std::printf("; at %g%% speed %" PRId64 " T-states (%.3f s)%s", fast_speed,
                        *r.fast_margin, static_cast<double>(*r.fast_margin) / clock_hz,
                        *r.fast_margin < 0 ? ": too late" : "");
        std::printf("\n");
    }
}

} // namespace

void usage() {
    std::printf("Plays a tape into an emulated ZX Spectrum and checks that it loads\n\n");
    std::printf("Usage:  loomcheck [--machine 48|128] [--speed PERCENT] [--until ADDR] "
                "[--dump ADDR:LEN]... [--roms DIR] TAPE\n\n");
    std::printf("TAPE       a TZX, TAP, PZX, CSW or WAV file, known by its contents\n");
    std::printf("--machine  the Spectrum to emulate (default 48)\n");
    std::printf("--speed    play the tape at PERCENT of its speed, %g to %g (default 100;\n",
                min_speed, max_speed);
    std::printf("           125 is a tape running 25%% fast)\n");
    std::printf("--until    after the loader's last jump, run on until PC reaches ADDR\n");
    std::printf("--dump     print LEN bytes from ADDR at the end (may be given more than once)\n");
    std::printf("--roms     folder of opense.rom and opense-stub.rom (default $LOOMCHECK_ROMS,\n");
    std::printf("           else /usr/share/spectrum-roms)\n");
}

namespace {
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

// A percent written as digits with at most one decimal point, within the speeds accepted.
bool percent(const char *s, double &out) {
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
    return out >= min_speed && out <= max_speed;
}
} // namespace

int parse_arguments(int argc, char **argv) {
    settings = check_settings{};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        uint32_t v = 0;
        if (a == "--machine" && has_value) {
            std::string m = argv[++i];
            if (m != "48" && m != "128") {
                std::printf("loomcheck: --machine takes 48 or 128\n");
                return 1;
            }
            settings.machine = std::stoi(m);
        } else if (a == "--speed" && has_value) {
            if (!percent(argv[++i], settings.speed)) {
                std::printf("loomcheck: --speed takes a percent from %g to %g, not %s\n\n",
                            min_speed, max_speed, argv[i]);
                usage();
                return 1;
            }
        } else if (a == "--until" && has_value) {
            if (!number(argv[++i], 65535, v)) {
                std::printf("loomcheck: bad address %s\n", argv[i]);
                return 1;
            }
            settings.until = static_cast<uint16_t>(v);
        } else if (a == "--dump" && has_value) {
            std::string d = argv[++i];
            size_t colon = d.find(':');
            uint32_t len = 0;
            if (colon == std::string::npos || !number(d.substr(0, colon).c_str(), 65535, v) ||
                !number(d.substr(colon + 1).c_str(), 65536, len)) {
                std::printf("loomcheck: bad dump %s (ADDR:LEN)\n", argv[i]);
                return 1;
            }
            settings.dumps.push_back({static_cast<uint16_t>(v), len});
        } else if (a == "--roms" && has_value) {
            settings.rom_dir = argv[++i];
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
    return 0;
}

void scale_tape(zxrig::Tape &t, double percent) {
    if (percent == 100)
        return;
    auto scaled = [&](uint64_t v) {
        return static_cast<uint64_t>(std::llround(static_cast<double>(v) * 100.0 / percent));
    };
    for (uint32_t &p : t.pulses) {
        uint64_t q = scaled(p);
        p = p == 0 ? 0 : static_cast<uint32_t>(std::clamp<uint64_t>(q, 1, UINT32_MAX));
    }
    for (zxrig::TapeBlock &b : t.blocks)
        b.start_tstate = scaled(b.start_tstate), b.end_tstate = scaled(b.end_tstate);
}

std::vector<pilot_tone> find_tones(const zxrig::Tape &t) {
    std::vector<pilot_tone> found;
    const size_t n = t.pulses.size();
    std::vector<uint64_t> at(n + 1, 0); // at[i]: the edge that starts pulse i
    for (size_t i = 0; i < n; ++i)
        at[i + 1] = at[i] + t.pulses[i];
    auto pilot = [&](size_t i) {
        return t.pulses[i] >= turbo_timing::pilot_accepted_min &&
               t.pulses[i] <= turbo_timing::pilot_accepted_max;
    };
    size_t block = 0;
    for (size_t i = 0; i < n;) {
        if (!pilot(i)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && pilot(j))
            ++j;
        if (j - i >= turbo_timing::pilot_pulses_after_wait) {
            pilot_tone p{};
            p.first_pulse = i;
            p.sync_pulse = j;
            p.start = at[i];
            p.end = at[j];
            p.deadline = p.start + turbo_timing::reader_deadline_in(
                                       p.end - p.start,
                                       p.end - at[j - turbo_timing::pilot_pulses_after_wait]);
            size_t k = j;
            while (k < n && t.pulses[k] <= turbo_timing::bit_timeout)
                ++k;
            p.signal_end = at[k];
            // The last block that starts at or before the tone's first pulse (blocks with no
            // pulses of their own share their first pulse with the block after them).
            while (block + 1 < t.blocks.size() && t.blocks[block + 1].first_pulse <= i)
                ++block;
            p.tape_block = t.blocks.empty() ? -1 : t.blocks[block].tzx_index;
            found.push_back(p);
        }
        i = j;
    }
    return found;
}

int check_tape() {
    auto wall_start = std::chrono::steady_clock::now();
    uint64_t jumped_at = 0;
    machine.reset();
    table.clear();
    records.clear();
    breaches.clear();
    notes.clear();
    breaches_not_kept = notes_not_kept = 0;
    tones.clear();
    edge_times.clear();
    stop_reason.clear();
    loader_started = last_jump_reached = until_reached = at_bottom_jump = false;
    extra_read_reported = false;
    now_phase = phase::rom;
    current = -1;
    stack_low = 1, stack_high = 0;
    owner.assign(8 * 16384, -1);

    std::string roms = settings.rom_dir;
    if (roms.empty()) {
        const char *env = std::getenv("LOOMCHECK_ROMS");
        roms = env && *env ? env : "/usr/share/spectrum-roms";
    }
    bool ok = false;
    std::vector<uint8_t> rom = read_bytes(roms + "/opense.rom", ok);
    std::vector<uint8_t> stub;
    if (ok && settings.machine == 128)
        stub = read_bytes(roms + "/opense-stub.rom", ok);
    if (!ok || rom.size() != 16384 || (settings.machine == 128 && stub.size() != 16384)) {
        std::printf("loomcheck: no usable ROM in %s (opense.rom%s, 16384 bytes)\n", roms.c_str(),
                    settings.machine == 128 ? " and opense-stub.rom" : "");
        return 1;
    }
    std::vector<uint8_t> bytes = read_bytes(settings.tape_file, ok);
    if (!ok) {
        std::printf("loomcheck: cannot read %s\n", settings.tape_file.c_str());
        return 1;
    }
    try {
        tape_kind = zxrig::tape_kind(bytes);
        tape = zxrig::tape_from_file(bytes, settings.tape_file);
    } catch (const std::exception &e) {
        std::printf("loomcheck: %s is no tape: %s\n", settings.tape_file.c_str(), e.what());
        return 1;
    }
    scale_tape(tape, settings.speed);
    tones = find_tones(tape);
    edge_times.reserve(tape.pulses.size());
    for (uint64_t t = 0; uint32_t p : tape.pulses)
        edge_times.push_back(t += p);

    machine = std::make_unique<zxrig::Machine>(settings.machine == 128 ? zxrig::Model::Spectrum128
                                                                       : zxrig::Model::Spectrum48);
    // The ULA's contention, as on the real machines: every time measured below counts it.
    machine->set_contention(true);
    if (settings.machine == 128) {
        machine->load_rom(0, stub);
        machine->load_rom(1, rom);
    } else {
        machine->load_rom(0, rom);
    }
    z80ex_set_memread_callback(machine->cpu(), read_hook, machine.get());

    uint64_t tape_length = edge_times.empty() ? 0 : edge_times.back();
    std::printf("Tape %s (%s): %zu blocks, %zu pilot tones, %.2f s", settings.tape_file.c_str(),
                zxrig::tape_kind_name(tape_kind), tape.blocks.size(), tones.size(),
                secs(tape_length));
    if (settings.speed != 100)
        std::printf(" at %g%% speed", settings.speed);
    std::printf("; %s Spectrum\n", settings.machine == 128 ? "128K" : "48K");

    // Let the ROM come up, type LOAD "" and ENTER, then start the tape.
    run_for(3 * second);
    // A 128K ROM keeps BANKM in step with port 0x7FFD; the free ROM's stub only pages the BASIC
    // ROM in and leaves it as the BASIC ROM cleared it. Put in what a 128K ROM would hold there.
    if (settings.machine == 128 && machine->peek(sysvar_bankm) != machine->last_7ffd()) {
        std::printf("BANKM set to %u, the value last written to port 0x7FFD\n",
                    machine->last_7ffd());
        machine->poke(sysvar_bankm, machine->last_7ffd());
    }
    type_text("load \"\"\n");
    tape_start = machine->tstates();
    machine->set_tape(tape.pulses, tape.start_level, tape_start);
    machine->on_write = on_write;

    // Run until the last jump (and --until). Without it, the run ends a while after the tape's
    // end, when nothing more can come; an unpacking gets its own limit.
    const uint64_t silent_from = machine->tape_end() + after_tape;
    zxrig::Machine *m = machine.get();
    bool done = false;
    while (!done) {
        uint64_t now = m->tstates();
        if (last_jump_reached) {
            if (!jumped_at)
                jumped_at = now;
            if (now > jumped_at + until_limit)
                break;
        } else if (now_phase == phase::unpacking) {
            if (now > records[current].unpack_start + unpack_limit) {
                char why[120];
                std::snprintf(why, sizeof why, "block %d was still unpacking after %.0f s",
                              current + 1, secs(unpack_limit));
                stop_reason = why;
                break;
            }
        } else if (now > silent_from) {
            char why[160];
            const char *what = !loader_started ? "the loader had not been started"
                               : now_phase == phase::reading
                                   ? "the tape reader was still waiting for a block"
                                   : "the loader had not made its last jump";
            std::snprintf(why, sizeof why, "%s %.0f s after the tape's end (PC=%04X)", what,
                          secs(after_tape), static_cast<unsigned>(m->reg(regPC)));
            stop_reason = why;
            break;
        }
        done = watch(m->reg(regPC));
        if (!done)
            m->step();
    }
    machine->on_write = nullptr;
    uint64_t emulated = machine->tstates();
    uint64_t end_of_load = jumped_at ? jumped_at : machine->tstates();

    // The report.
    if (!loader_started)
        std::printf("The loader was never started (the ROM did not load and run it)\n");
    for (size_t i = 0; i < records.size(); ++i)
        print_block(i);
    auto print_runs = [](const char *head, const std::vector<breach> &runs, uint64_t not_kept) {
        for (const auto &b : runs) {
            std::printf("%s: block %d writes %s at %u", head, b.entry + 1, b.what.c_str(), b.first);
            if (b.count > 1)
                std::printf("..%u (%u bytes)", b.last, b.count);
            if (b.bank >= 0)
                std::printf(" in RAM bank %d", b.bank);
            std::printf("\n");
        }
        if (not_kept)
            std::printf("%s: %" PRIu64 " more writes, beyond the %zu runs listed\n", head, not_kept,
                        max_runs);
    };
    print_runs("Breach", breaches, breaches_not_kept);
    print_runs("Note", notes, notes_not_kept);
    bool all_loaded =
        !records.empty() && std::all_of(records.begin(), records.end(),
                                        [](const block_record &r) { return r.loaded(); });
    bool in_time = std::all_of(records.begin(), records.end(), [](const block_record &r) {
        return !r.next_reader_entry || *r.next_reader_entry <= r.next_deadline;
    });
    if (last_jump_reached)
        std::printf("Last jump reached: %u at %.2f s of tape\n", final_jump,
                    secs(end_of_load - tape_start));
    else if (loader_started && table.empty())
        std::printf("The load table is empty: the loader has nothing to load\n");
    else if (loader_started && final_jump == next_entry)
        std::printf("The last table entry jumps back into the loader (%u): no program is "
                    "started\n",
                    next_entry);
    else if (loader_started)
        std::printf("The tape stopped before the loader's last jump (to %u) was reached\n",
                    final_jump);
    if (!stop_reason.empty())
        std::printf("Stopped: %s\n", stop_reason.c_str());
    if (settings.until)
        std::printf("%u %s\n", *settings.until, until_reached ? "reached" : "not reached");
    print_registers();
    print_dumps();
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("Emulated %.2f s in %.2f s: %.0fx real time\n", secs(emulated), wall,
                wall > 0 ? secs(emulated) / wall : 0.0);

    bool good = last_jump_reached && (!settings.until || until_reached) && breaches.empty() &&
                breaches_not_kept == 0 && all_loaded && in_time;
    std::printf("%s\n", good ? "Loaded" : "NOT loaded");
    return good ? 0 : 1;
}

} // namespace loomcheck
