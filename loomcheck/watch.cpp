// loomcheck's watch: follows the loader from the outside (the driver's start, each call of the
// tape reader and its return, each unpacking, the last jump) and holds every write of a block to
// the layout rules.
#include "layout_rules.h"
#include "loader_plan.h"
#include "loomcheck.h"

#include "turbo_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace loomcheck {

namespace {

uint64_t loader_start_offset = 0; // when the loader started, from the start of the tape
bool extra_read_reported = false;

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

uint16_t store_cursor = 0; // next address the reader stores to
uint8_t byte_behind = 0;   // value of the byte behind the block before the read
uint16_t unpack_cursor = 0;
uint16_t packed_start = 0;
uint32_t packed_length = 0;
uint32_t packed_read = 0; // stream bytes the unpacker has taken (highest offset read + 1)
uint16_t unpack_return = 0, unpack_sp = 0;
uint16_t stack_low = 0, stack_high = 0; // the machine stack in use while loading (inclusive)
bool at_bottom_jump = false;

// Owner of every RAM byte that holds a block's final data (plain bytes or unpacked bytes).
std::vector<int16_t> owner; // 8 banks x 16 KiB, -1 = no block's data

// Where the loader image in use puts what the rules protect.
const layout_rules::loader_layout *loader = &loader_plan::loader;

int current_bank() {
    return settings.machine == 128 ? machine->last_7ffd() & 7 : -1;
}

// What is in use at this moment of the load.
layout_rules::in_use now_in_use() {
    layout_rules::range entries;
    if (current >= 0)
        entries = {points->load_table, table[current].first_byte + 3u};
    return {entries, {stack_low, stack_high + 1u}, now_phase == phase::unpacking, current_bank()};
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

// Every rule in `broken`, in order, as a breach of `kind` at `a`.
void note_breaches(unsigned broken, const char *kind, uint16_t a) {
    for (unsigned r = 1; r <= layout_rules::last_rule; r <<= 1)
        if (broken & r)
            note_breach(kind + std::string(layout_rules::rule_text(layout_rules::rule(r))), a);
}

// A block's bytes over an earlier block's may be what the template means (a later block in place
// of a loading screen): a note, not a breach.
void note_overwrite(int earlier, const char *kind, uint16_t a) {
    add_run(notes, notes_not_kept, std::string(kind) + layout_rules::over_block_text(earlier + 1),
            a);
}

// The layout rules that hold for every byte a block puts into memory: its data, its packed data
// and its unpacked data. `kind` names which of them it is.
void check_write(uint16_t a, const char *kind, bool owned_by_block) {
    layout_rules::in_use u = now_in_use();
    unsigned broken = layout_rules::data_breaches(*loader, u, a);
    note_breaches(broken, kind, a);
    if (broken & layout_rules::into_rom)
        return;
    int p = layout_rules::ram_index(a, u.bank);
    int o = owner[p];
    if (o >= 0 && o != current)
        note_overwrite(o, kind, a);
    if (owned_by_block)
        owner[p] = static_cast<int16_t>(current);
}

void start_loader() {
    loader_started = true;
    loader = &points->plan.layout;
    for (pilot_tone &p : tones)
        p.deadline = p.deadlines[points - images];
    const uint16_t table_end_operand = points->table_end_operand, load_table = points->load_table;
    uint16_t end = machine->peek(table_end_operand) | machine->peek(table_end_operand + 1) << 8;
    table.clear();
    namespace f = load_table_format;
    if (end > load_table && (end - load_table) % f::entry_size == 0) {
        // The driver walks from the end down: that is template order.
        for (uint16_t e = end - f::entry_size; e >= load_table; e -= f::entry_size) {
            auto b = [&](int i) { return machine->peek(e + i); };
            auto high_first = [&](int i) { return static_cast<uint16_t>(b(i) << 8 | b(i + 1)); };
            table.push_back({e, static_cast<uint16_t>(b(f::jump_at + 1) | b(f::jump_at + 2) << 8),
                             high_first(f::address_at), high_first(f::length_at), b(f::flags_at)});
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
        r.expected_destination = (e.flags & load_table_format::compressed_bit)
                                     ? e.first_byte + load_table_format::packed_at
                                     : e.address;
        r.expected_address = e.address;
        r.expected_bank = settings.machine == 128 ? e.flags & load_table_format::bank_mask : -1;
    }
    final_jump = table.empty() ? 0 : table.back().jump;
    uint16_t sp = machine->reg(regSP);
    uint16_t ramtop = machine->peek(sysvar_ramtop) | machine->peek(sysvar_ramtop + 1) << 8;
    stack_low = sp - 16;
    // The stack runs from there up to the byte below RAMTOP, which holds BASIC's marker.
    stack_high = ramtop > sp ? ramtop - 1 : sp + 1;
    std::printf("Loader started at %.2f s: %zu table entries, table end %u, stack %u..%u\n",
                secs(machine->tstates() - tape_start), table.size(), end, stack_low, stack_high);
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
    if (points->load_address_at < 0) {
        r.load_address = machine->reg(regDE);
    } else {
        const uint16_t at = static_cast<uint16_t>(machine->reg(regSP) + points->load_address_at);
        r.load_address = machine->peek(at) | machine->peek(static_cast<uint16_t>(at + 1)) << 8;
    }
    r.bank = current_bank();
    r.compressed = (e.flags & load_table_format::compressed_bit) != 0;
    r.parity = 0xFF;
    if (current > 0 && r.expected_tone >= 0) {
        block_record &prev = records[current - 1];
        const pilot_tone &p = tones[r.expected_tone];
        // The silence a phase put ahead of the tone gives the loader no more time than the tape
        // as written does.
        const uint64_t deadline = p.deadline - p.shift;
        prev.next_pilot_start = tape_start + p.start;
        prev.next_deadline = tape_start + deadline;
        // At another speed the tape's part of the gap, from the last edge of the block just read
        // to the latest moment the next tone lets the reader's wait begin, scales; the reader's
        // time-out after that edge, the driver's and the unpacker's work and the reader's wait
        // do not.
        if (prev.last_store) {
            uint64_t stored = prev.last_store - tape_start;
            auto after = std::upper_bound(edge_times.begin(), edge_times.end(), stored);
            uint64_t last_edge = after == edge_times.begin() ? 0 : *(after - 1);
            double tape_part = static_cast<double>(deadline + points->reader_wait) -
                               static_cast<double>(last_edge);
            double fixed = static_cast<double>(t - tape_start - last_edge) +
                           static_cast<double>(points->reader_wait);
            prev.fast_margin = std::llround(tape_part * settings.speed / fast_speed - fixed);
        }
    }
    samples.clear();
    seen_before.reset();
    store_cursor = r.destination;
    byte_behind = machine->peek(static_cast<uint16_t>(r.destination + r.length));
    now_phase = phase::reading;
}

// A sample of a reader whose count runs up by one a pass and starts again lower (the ROM's and
// the standard reader's B): a count no higher than the last one is a new count.
void note_sample() {
    uint8_t count = static_cast<uint8_t>(machine->reg(regBC) >> 8);
    if (!samples.empty() && count <= samples.back().count) {
        seen_before = samples.back(); // a new count, from the edge that ended the last one
        samples.clear();
    }
    samples.push_back({count, machine->last_port_read(), machine->contention_tstates()});
}

// A decision of the reader on its count: long when the count is `threshold` or more, short when
// less. `once` marks a decision of the sync search; `long_only` one that matters only when it
// went long (the ROM's leader test: a pair it takes as too short only starts its search again).
// Counted into `close_calls` and `least_room`; true when it was judged.
bool judge_decision(unsigned threshold, bool once, uint32_t &close_calls,
                    std::optional<int64_t> &least_room, bool long_only = false,
                    int64_t pass = turbo_timing::reader_pass) {
    if (samples.empty() || samples.back().at < tape_start)
        return false;
    const ear_sample seen = samples.back(); // the pass that saw the edge
    const std::optional<ear_sample> before = seen_before;
    seen_before = seen;
    auto after = std::upper_bound(edge_times.begin(), edge_times.end(), seen.at - tape_start);
    if (after == edge_times.begin())
        return false;
    const int64_t edge = static_cast<int64_t>(tape_start + *(after - 1));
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
    if (long_only && seen.count < threshold) {
        samples.clear();
        return false;
    }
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
        return false; // the edge came before the count could reach the threshold
    const int64_t left = *spare - decision_room;
    if (left < 0)
        ++close_calls;
    if (!least_room || left < *least_room)
        least_room = left;
    return true;
}

// The ROM's loads. The ROM reads its blocks with the same kind of edge loop as the loader's
// reader, and decides on its counts in the same way, so its decisions get the same room.
uint16_t rom_return = 0, rom_sp = 0; // where the load in progress returns, and SP then
bool rom_loading = false;

bool basic_rom_paged() {
    return settings.machine != 128 || (machine->last_7ffd() & 0x10) != 0;
}

void start_rom_load() {
    rom_load l;
    l.start = machine->tstates();
    l.length = machine->reg(regDE);
    l.flag = static_cast<uint8_t>(machine->reg(regAF) >> 8);
    rom_loads.push_back(l);
    rom_sp = machine->reg(regSP);
    rom_return = machine->peek(rom_sp) | machine->peek(rom_sp + 1) << 8;
    rom_loading = true;
    samples.clear();
    seen_before.reset();
}

void watch_rom(uint16_t pc) {
    const rom_reader &rr = rom_tape_reader;
    if (!rr.found || pc >= 0x4000 || !basic_rom_paged())
        return;
    if (!rom_loading) {
        if (pc == rr.entry)
            start_rom_load();
        return;
    }
    rom_load &l = rom_loads.back();
    if (pc == rr.sampled) {
        // The longest time between two passes of the edge loop is the ROM's wait behind the
        // first edge of a search.
        const uint64_t at = machine->last_port_read();
        if (l.last_sample && at - l.last_sample > l.wait)
            l.wait = at - l.last_sample;
        l.last_sample = at;
        note_sample();
    } else if (pc == rr.leader_test) {
        const uint32_t close = l.leader_close;
        judge_decision(rr.leader_n + 1u, false, l.leader_close, l.leader_room, true);
        if (close == 0 && l.leader_close)
            l.first_leader_close = machine->tstates();
    } else if (pc == rr.sync_test)
        judge_decision(rr.sync_n, true, l.close_calls, l.least_room);
    else if (pc == rr.bit_test)
        judge_decision(rr.bit_n + 1u, false, l.close_calls, l.least_room);
}

// The ROM's load returns to its caller with carry set when the block came whole.
void watch_rom_return(uint16_t pc) {
    if (!rom_loading || pc != rom_return ||
        machine->reg(regSP) != static_cast<uint16_t>(rom_sp + 2))
        return;
    rom_load &l = rom_loads.back();
    l.end = machine->tstates();
    l.ok = (machine->reg(regAF) & 1) != 0;
    for (size_t i = 0; i < tones.size() && tape_start + tones[i].start < l.end; ++i)
        l.tone = static_cast<int>(i);
    // The ROM takes a block once it has seen 256 leader pairs in a row. A pair that another
    // machine might take for too short costs it a new search (its wait and 256 pairs); the
    // block is still taken when the pilot left behind the first such pair holds one for each.
    bool spare_searches = false;
    if (l.leader_close && l.tone >= 0) {
        const pilot_tone &p = tones[l.tone];
        const uint64_t pair = 2 * (p.end - p.start) / (p.sync_pulse - p.first_pulse);
        const uint64_t search = l.wait + 257 * pair, left_at = tape_start + p.end;
        spare_searches = left_at > l.first_leader_close &&
                         left_at - l.first_leader_close > l.leader_close * search;
    }
    if (l.leader_close && !spare_searches)
        l.close_calls += l.leader_close;
    if (l.leader_room && (!spare_searches || *l.leader_room >= 0) &&
        (!l.least_room || *l.leader_room < *l.least_room))
        l.least_room = l.leader_room;
    rom_loading = false;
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

// Whether the loader has stopped for good while it reads a block: the CPU halted inside the
// loader image with interrupts off, which nothing can wake, before the reader got back to the
// driver. The loader does that when its check of the block fails. A program that halts on purpose
// is never taken for it: programs run only once the driver has jumped out, after a read.
bool loader_stopped(uint16_t pc) {
    zxrig::Machine *m = machine.get();
    if (!z80ex_doing_halt(m->cpu()) || m->reg(regIFF1) || pc < points->image_start ||
        pc >= points->load_table)
        return false;
    end_read();
    records[current].stopped = true;
    // Nothing runs after the stop: whether the byte behind the block got its old value back no
    // longer matters.
    records[current].restored = true;
    const int border = m->border();
    std::string colour = border == 2 ? "red" : "in colour " + std::to_string(border);
    char why[160];
    std::snprintf(why, sizeof why,
                  "the loader found block %d bad and halted, the border %s (PC=%04X)", current + 1,
                  colour.c_str(), static_cast<unsigned>(pc));
    stop_reason = why;
    return true;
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

} // namespace

namespace {

// The bytes of `code` at `at`, where a -1 takes any byte.
bool code_at(const std::vector<uint8_t> &rom, size_t at, std::initializer_list<int> code) {
    if (at + code.size() > rom.size())
        return false;
    for (int b : code) {
        if (b >= 0 && rom[at] != b)
            return false;
        ++at;
    }
    return true;
}

// Whether `at` holds a CALL of `to`.
bool calls(const std::vector<uint8_t> &rom, size_t at, size_t to) {
    return code_at(rom, at, {0xCD, static_cast<int>(to & 0xFF), static_cast<int>(to >> 8)});
}

} // namespace

void find_rom_reader(const std::vector<uint8_t> &rom) {
    rom_tape_reader = {};
    rom_reader r;
    // The edge loop: inc b; ret z; ld a,0x7F; in a,(0xFE); rra; ret nc; xor c; and 0x20; jr z,loop
    // (59 T-states a pass, as the loader's reader), behind the delay that starts the routine
    // (ld a,n; dec a; jr nz; and a), which the routine for a pair of edges calls twice
    // (call edge; ret nc; then the same routine).
    size_t loop = 0;
    while (loop < rom.size() &&
           !code_at(rom, loop,
                    {0x04, 0xC8, 0x3E, 0x7F, 0xDB, 0xFE, 0x1F, 0xD0, 0xA9, 0xE6, 0x20, 0x28, 0xF3}))
        ++loop;
    if (loop < 10 || loop >= rom.size() ||
        !code_at(rom, loop - 6, {0x3E, -1, 0x3D, 0x20, 0xFD, 0xA7}))
        return;
    const size_t edge = loop - 6, pair = edge - 4;
    if (!calls(rom, pair, edge) || rom[pair + 3] != 0xD0)
        return;
    r.sampled = static_cast<uint16_t>(loop + 6);
    for (size_t a = 0; a + 10 < rom.size(); ++a) {
        // The leader test: call pair; jr nc,break; ld a,n; cp b; jr nc,start.
        if (calls(rom, a, pair) && code_at(rom, a + 3, {0x30, -1, 0x3E, -1, 0xB8, 0x30}))
            r.leader_test = static_cast<uint16_t>(a + 5), r.leader_n = rom[a + 6];
        // The sync search: call edge; jr nc,break; ld a,b; cp n; jr nc,search.
        if (calls(rom, a, edge) && code_at(rom, a + 3, {0x30, -1, 0x78, 0xFE, -1, 0x30}))
            r.sync_test = static_cast<uint16_t>(a + 5), r.sync_n = rom[a + 7];
        // A bit: call pair; ret nc; ld a,n; cp b; rl l.
        if (calls(rom, a, pair) && code_at(rom, a + 3, {0xD0, 0x3E, -1, 0xB8, 0xCB, 0x15}))
            r.bit_test = static_cast<uint16_t>(a + 4), r.bit_n = rom[a + 5];
        // LD-BYTES: di; inc d; ex af,af'; dec d (the flag kept in A', the length in DE).
        if (code_at(rom, a, {0xF3, 0x14, 0x08, 0x15}))
            r.entry = static_cast<uint16_t>(a);
    }
    r.found = r.leader_test && r.sync_test && r.bit_test && r.entry;
    if (r.found)
        rom_tape_reader = r;
}

void note_reader_sample(uint8_t count) {
    samples.push_back({count, machine->last_port_read(), machine->contention_tstates()});
}

void note_counted_sample() {
    note_sample();
}

// The standard reader (loader.asm): B counts its passes up; at rb_sync_test (ld a,b; cp n) a
// pulse of n passes or more is still pilot, at rb_bit_test (ld a,n; cp b) a pair of more than n
// is a 1; we_sampled is the instruction behind its EAR read.
void watch_standard_reader(uint16_t pc) {
    if (pc == loader_layout::we_sampled)
        note_sample();
    else if (pc == loader_layout::rb_bit_test)
        judge_reader_decision(machine->peek(loader_layout::rb_bit_test + 1) + 1u, false);
    else if (pc == loader_layout::rb_sync_test)
        judge_reader_decision(machine->peek(loader_layout::rb_sync_test + 2), true);
}

void restart_count() {
    if (!samples.empty()) {
        seen_before = samples.back();
        samples.clear();
    }
}

void judge_reader_decision(unsigned threshold, bool once) {
    block_record &r = records[current];
    judge_decision(threshold, once, r.close_calls, r.least_room, false, points->pass);
}

void reset_watch() {
    table.clear();
    records.clear();
    breaches.clear();
    notes.clear();
    breaches_not_kept = notes_not_kept = 0;
    loader_started = last_jump_reached = until_reached = at_bottom_jump = false;
    extra_read_reported = false;
    rom_loads.clear();
    rom_loading = false;
    points = &images[0];
    loader = &loader_plan::loader;
    now_phase = phase::rom;
    current = -1;
    stack_low = 1, stack_high = 0;
    owner.assign(8 * 16384, -1);
}

void on_write(uint16_t a, uint8_t v) {
    if (now_phase == phase::reading) {
        block_record &r = records[current];
        if (a != store_cursor) {
            // The reader's own stack and operand, and the saved byte going back: after a
            // complete load on the byte behind the block, else within the block or nowhere.
            if (!layout_rules::reader_own_write(*loader, now_in_use(), a, r.destination, r.length))
                note_breach("a stray write of the tape reader", a);
            return;
        }
        ++store_cursor;
        if (r.stored++ == 0)
            r.first_store = machine->now();
        r.parity ^= v;
        r.last_store = machine->now();
        if (r.stored <= r.length)
            check_write(a, r.compressed ? "packed data" : "data", !r.compressed);
        else if (r.stored == r.length + 1u)
            note_breaches(layout_rules::checksum_breaches(*loader, now_in_use(), a),
                          "checksum byte", a);
        else
            check_write(a, "bytes past the block's end", false);
    } else if (now_phase == phase::unpacking) {
        if (packed_read < static_cast<uint32_t>(header_bytes()) || a != unpack_cursor) {
            // The work table, built from the stream's header first, and the stack.
            if (!layout_rules::unpacker_own_write(*loader, now_in_use(), a))
                note_breach("a stray write of the unpacker", a);
            return;
        }
        ++unpack_cursor;
        ++records[current].unpacked;
        check_write(a, "unpacked data", true);
        if (layout_rules::over_unread_stream(a, packed_start, packed_length, packed_read))
            note_breach(std::string("unpacked data") + layout_rules::over_unread_stream_text, a);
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

// Everything the watch does before an instruction. Returns true when the run is over.
bool watch(uint16_t pc) {
    if (!loader_started) {
        watch_rom_return(pc);
        watch_rom(pc);
        if (entered_driver(pc)) {
            if (!points)
                return true;
            start_loader();
        }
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
        if (pc == points->read_return)
            end_read();
        else if (loader_stopped(pc))
            return true;
        else
            points->watch_reader(pc);
        break;
    default:
        if (pc == points->read_block)
            start_read();
        else if (pc == points->decompress_entry && current >= 0)
            start_unpack();
        break;
    }
    // The bottom entry's jump instruction sits at the start of the table; the instruction after
    // it is the loader's last jump. An entry that jumps back to the driver starts nothing.
    if (at_bottom_jump && pc == final_jump && final_jump != points->next_entry) {
        last_jump_reached = true;
        return watch(pc);
    }
    at_bottom_jump = pc == points->load_table && now_phase == phase::between && !table.empty() &&
                     current == static_cast<int>(table.size()) - 1;
    return false;
}

} // namespace loomcheck
