// loomcheck: the check itself. See loomcheck.h.
#include "loomcheck.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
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
std::vector<breach> breaches;
bool loader_started = false, last_jump_reached = false, until_reached = false;
uint64_t tape_start = 0;

namespace {

constexpr double clock_hz = 3500000.0;
constexpr uint64_t second = 3500000;

// The reader needs the pilot tone for up to one pulse until the first edge it sees, its
// one-second wait after that edge (at most 3,499,751 T-states) and 514 pulses after the wait.
// Entered later than that before the pilot's end, it misses the block (checked on our loader:
// 29 T-states of margin still load, 9,400 too few do not).
constexpr uint64_t reader_wait = 3499751;
constexpr uint64_t pilot_pulses_after_wait = 514 + 1;

struct pilot_tone {
    uint32_t pulse = 2168;
    uint32_t count = 3223;
};
std::vector<pilot_tone> pilots; // per TZX block
std::vector<int> turbo_blocks;  // TZX indices of the turbo (0x11) blocks, in tape order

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

// Heads of the TZX blocks, for the pilot tone of each. Blocks of other kinds are stepped over
// where their length is known; an unknown kind ends the walk (its blocks keep the defaults).
void read_pilots(const std::vector<uint8_t> &tzx) {
    pilots.clear();
    turbo_blocks.clear();
    size_t pos = 10;
    auto at = [&](size_t o, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | (pos + o + i < tzx.size() ? tzx[pos + o + i] : 0);
        return v;
    };
    while (pos < tzx.size()) {
        uint8_t id = tzx[pos];
        pilot_tone p;
        size_t size;
        switch (id) {
        case 0x10:
            p.count = (pos + 5 < tzx.size() && tzx[pos + 5] < 128) ? 8063 : 3223;
            size = 5 + at(3, 2);
            break;
        case 0x11:
            p.pulse = at(1, 2);
            p.count = at(11, 2);
            size = 19 + at(16, 3);
            turbo_blocks.push_back(static_cast<int>(pilots.size()));
            break;
        case 0x12:
            size = 5;
            break;
        case 0x13:
            size = 2 + 2 * at(1, 1);
            break;
        case 0x14:
            size = 11 + at(8, 3);
            break;
        case 0x15:
            size = 9 + at(6, 3);
            break;
        case 0x20:
        case 0x23:
        case 0x24:
            size = 3;
            break;
        case 0x21:
        case 0x30:
            size = 2 + at(1, 1);
            break;
        case 0x22:
        case 0x25:
        case 0x27:
            size = 1;
            break;
        case 0x2A:
            size = 5;
            break;
        case 0x2B:
            size = 6;
            break;
        case 0x31:
            size = 3 + at(2, 1);
            break;
        case 0x32: {
            // libspectrum goes on after the block's strings, whatever its length field says;
            // the blocks are numbered as it reads them.
            size = 4;
            for (uint32_t n = at(3, 1); n > 0; --n)
                size += 2 + at(size + 1, 1);
            break;
        }
        case 0x33:
            size = 2 + 3 * at(1, 1);
            break;
        case 0x35:
            size = 21 + at(17, 4);
            break;
        case 0x5A:
            // The glue between two joined tapes: libspectrum drops it, so it numbers no block.
            pos += 10;
            continue;
        default:
            return;
        }
        pilots.push_back(p);
        pos += size;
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

void note_breach(const std::string &what, uint16_t a) {
    // Newest first: a run of writes goes on the breach it started. Only the
    // newest few are searched: a runaway unpacker scatters writes by the
    // million, and searching all breaches for each would not end in time.
    const size_t searched = std::min<size_t>(breaches.size(), 16);
    for (auto it = breaches.rbegin(); it != breaches.rbegin() + static_cast<long>(searched); ++it)
        if (breach &b = *it;
            b.entry == current && static_cast<uint16_t>(b.last + 1) == a && b.what == what) {
            b.last = a;
            ++b.count;
            return;
        }
    breaches.push_back({current, what, a, a, 1, a >= 0xC000 ? current_bank() : -1});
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
        note_breach(k + " over block " + std::to_string(o + 1) + "'s data", a);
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
        ++r.stored;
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
    for (size_t i = 0; i < table.size(); ++i) {
        block_record &r = records[i];
        const table_entry &e = table[i];
        r.expected_tape_block = i < turbo_blocks.size() ? turbo_blocks[i] : -1;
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
        std::printf("The reader was called once more than the table has entries\n");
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
    if (current > 0 && r.expected_tape_block >= 0 &&
        static_cast<size_t>(r.expected_tape_block) < tape.blocks.size()) {
        block_record &prev = records[current - 1];
        const zxrig::TapeBlock &tb = tape.blocks[r.expected_tape_block];
        pilot_tone p = static_cast<size_t>(r.expected_tape_block) < pilots.size()
                           ? pilots[r.expected_tape_block]
                           : pilot_tone{};
        prev.next_pilot_start = tape_start + tb.start_tstate;
        uint64_t tone = uint64_t(p.pulse) * p.count;
        uint64_t need = reader_wait + pilot_pulses_after_wait * p.pulse;
        prev.next_deadline = prev.next_pilot_start + (tone > need ? tone - need : 0);
    }
    store_cursor = r.destination;
    byte_behind = machine->peek(static_cast<uint16_t>(r.destination + r.length));
    now_phase = phase::reading;
}

void end_read() {
    block_record &r = records[current];
    r.read_end = machine->tstates();
    r.restored = r.stored != r.length + 1u ||
                 machine->peek(static_cast<uint16_t>(r.destination + r.length)) == byte_behind;
    if (r.stored > 0) {
        uint64_t t = r.last_store - tape_start;
        for (const auto &b : tape.blocks)
            if (t >= b.start_tstate && t < b.end_tstate)
                r.tape_block = b.tzx_index;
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
        if (pc == read_return)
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
    if (r.expected_tape_block >= 0)
        std::printf(" (TZX block %d)", r.expected_tape_block);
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
    if (r.expected_tape_block >= 0 &&
        static_cast<size_t>(r.expected_tape_block) < tape.blocks.size())
        std::printf("  on the tape from %.3f s to %.3f s (pause included)\n",
                    secs(tape.blocks[r.expected_tape_block].start_tstate),
                    secs(tape.blocks[r.expected_tape_block].end_tstate));
    if (r.read_start == 0) {
        std::printf("  never read\n");
        return;
    }
    std::printf("  read from %.3f s", secs(r.read_start - tape_start));
    if (r.read_end)
        std::printf(" to %.3f s", secs(r.read_end - tape_start));
    else
        std::printf(", the reader never returned");
    if (r.tape_block >= 0)
        std::printf(", bytes from TZX block %d", r.tape_block);
    std::printf("\n");
    if (r.tape_block != r.expected_tape_block && r.stored > 0)
        std::printf("  wrong block: the reader missed TZX block %d\n", r.expected_tape_block);
    if (r.stored == 0)
        std::printf("  no bytes stored\n");
    else if (r.stored < r.length + 1u)
        std::printf("  cut short: %u of %u bytes and the checksum stored\n", r.stored, r.length);
    else if (r.parity != 0)
        std::printf("  checksum error\n");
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
                    " T-states (%.3f s)%s\n",
                    secs(static_cast<uint64_t>(before < 0 ? -before : before)),
                    before < 0 ? "after the start of" : "before", margin,
                    static_cast<double>(margin) / clock_hz, margin < 0 ? ": too late" : "");
    }
}

} // namespace

void usage() {
    std::printf("Plays a TZX tape into an emulated ZX Spectrum and checks that it loads\n\n");
    std::printf("Usage:  loomcheck [--machine 48|128] [--until ADDR] [--dump ADDR:LEN]... "
                "[--roms DIR] TAPE.tzx\n\n");
    std::printf("--machine  the Spectrum to emulate (default 48)\n");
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

int check_tape() {
    auto wall_start = std::chrono::steady_clock::now();
    uint64_t jumped_at = 0;
    machine.reset();
    table.clear();
    records.clear();
    breaches.clear();
    loader_started = last_jump_reached = until_reached = at_bottom_jump = false;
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
    std::vector<uint8_t> tzx = read_bytes(settings.tape_file, ok);
    if (!ok) {
        std::printf("loomcheck: cannot read %s\n", settings.tape_file.c_str());
        return 1;
    }
    try {
        tape = zxrig::tape_from_tzx(tzx);
    } catch (const std::exception &e) {
        std::printf("loomcheck: %s is no tape: %s\n", settings.tape_file.c_str(), e.what());
        return 1;
    }
    read_pilots(tzx);

    machine = std::make_unique<zxrig::Machine>(settings.machine == 128 ? zxrig::Model::Spectrum128
                                                                       : zxrig::Model::Spectrum48);
    if (settings.machine == 128) {
        machine->load_rom(0, stub);
        machine->load_rom(1, rom);
    } else {
        machine->load_rom(0, rom);
    }
    z80ex_set_memread_callback(machine->cpu(), read_hook, machine.get());

    uint64_t tape_length = tape.blocks.empty() ? 0 : tape.blocks.back().end_tstate;
    std::printf("Tape %s: %zu blocks, %.2f s; %s Spectrum\n", settings.tape_file.c_str(),
                tape.blocks.size(), secs(tape_length), settings.machine == 128 ? "128K" : "48K");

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
    machine->set_tape(tape.pulses, false, tape_start);
    machine->on_write = on_write;

    // Run until the last jump (and --until), or until the tape has been silent for long enough
    // that nothing more can come: the longest wait between blocks is well under 10 s.
    // After the last jump, --until gets 20 s of the program's own time.
    uint64_t give_up = machine->tape_end() + 10 * second;
    zxrig::Machine *m = machine.get();
    bool done = false;
    while (!done) {
        if (!last_jump_reached && m->tstates() > give_up)
            break;
        if (last_jump_reached && !jumped_at)
            jumped_at = m->tstates();
        if (jumped_at && m->tstates() > jumped_at + 20 * second)
            break;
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
    for (const auto &b : breaches) {
        std::printf("Breach: block %d writes %s at %u", b.entry + 1, b.what.c_str(), b.first);
        if (b.count > 1)
            std::printf("..%u (%u bytes)", b.last, b.count);
        if (b.bank >= 0)
            std::printf(" in RAM bank %d", b.bank);
        std::printf("\n");
    }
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
    if (settings.until)
        std::printf("%u %s\n", *settings.until, until_reached ? "reached" : "not reached");
    print_registers();
    print_dumps();
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("Emulated %.2f s in %.2f s: %.0fx real time\n", secs(emulated), wall,
                wall > 0 ? secs(emulated) / wall : 0.0);

    bool good = last_jump_reached && (!settings.until || until_reached) && breaches.empty() &&
                all_loaded && in_time;
    std::printf("%s\n", good ? "Loaded" : "NOT loaded");
    return good ? 0 : 1;
}

} // namespace loomcheck
