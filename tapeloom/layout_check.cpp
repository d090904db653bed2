// The layout check: before the tape is written, every block's bytes are held to the loader's
// layout rules where they will land when the tape loads, on the 48K and on the 128K (the entry's
// bank paged in). A byte that breaks a rule refuses the tape; a byte over an earlier block's data
// is only a warning.
#include "layout_rules.h"
#include "loader_plan.h"
#include "loomwork.h"
#include "stream.h"

#include <string>
#include <vector>

namespace {

// Consecutive addresses of one block that break one rule (or land on one earlier block).
struct layout_run {
    int entry;
    std::string what;
    uint16_t first, last;
    int bank; // at 49152 and above: the bank paged in on the 128K, or on_48k; else -1
    bool operator==(const layout_run &) const = default;
};

constexpr int on_48k = -2;

std::vector<layout_run> refusals, warnings;

// Adds address a to the run it continues, or starts a new one; a run seen on the other machine
// already is not kept twice.
void add_run(std::vector<layout_run> &runs, int entry, const std::string &what, uint16_t a,
             int bank) {
    int run_bank = a < 0xC000 ? -1 : bank >= 0 ? bank : on_48k;
    // The block's own runs are the newest ones.
    for (auto r = runs.rbegin(); r != runs.rend() && r->entry == entry; ++r)
        if (r->what == what && r->bank == run_bank) {
            if (r->last != 0xFFFF && r->last + 1 == a) {
                r->last = a;
                return;
            }
            if (r->first <= a && a <= r->last)
                return;
        }
    runs.push_back({entry, what, a, a, run_bank});
}

// One machine's load of the template: who owns each RAM byte so far.
struct machine_pass {
    bool has_banks; // the 128K
    std::vector<int16_t> owner = std::vector<int16_t>(8 * 16384, -1);

    int bank_of(const tape_entry *e) const {
        return has_banks ? e->ram_bank & load_table_format::bank_mask : -1;
    }

    // A byte of block `entry`'s data, packed data or unpacked data at a.
    void write(int entry, const layout_rules::in_use &u, const char *kind, uint16_t a, bool owned) {
        unsigned broken = layout_rules::data_breaches(loader_plan::loader, u, a);
        for (unsigned r = 1; r <= layout_rules::last_rule; r <<= 1)
            if (broken & r)
                add_run(refusals, entry,
                        kind + std::string(layout_rules::rule_text(layout_rules::rule(r))), a,
                        u.bank);
        if (broken & layout_rules::into_rom)
            return;
        int p = layout_rules::ram_index(a, u.bank);
        if (owner[p] >= 0 && owner[p] != entry)
            add_run(warnings, entry, kind + layout_rules::over_block_text(owner[p] + 1), a, u.bank);
        if (owned)
            owner[p] = static_cast<int16_t>(entry);
    }

    void checksum(int entry, const layout_rules::in_use &u, uint16_t a) {
        unsigned broken = layout_rules::checksum_breaches(loader_plan::loader, u, a);
        for (unsigned r = 1; r <= layout_rules::last_rule; r <<= 1)
            if (broken & r)
                add_run(refusals, entry,
                        "checksum byte" +
                            std::string(layout_rules::rule_text(layout_rules::rule(r))),
                        a, u.bank);
    }

    // Block `entry`, of `count` bytes from binary_block (its packed stream when it is packed).
    void load(int entry, int32_t count, const loompack::decode_result *unpacked) {
        const tape_entry *e = &mytape.blocks[entry];
        uint16_t table_entry = static_cast<uint16_t>(
            load_table_address + load_entry_size * (mytape.num_blocks - 1 - entry));
        layout_rules::in_use u;
        u.table = {load_table_address, table_entry + load_table_format::packed_at + 0u};
        u.stack = loader_plan::stack;
        u.unpacking = false;
        u.bank = bank_of(e);
        uint16_t address = static_cast<uint16_t>(e->address);
        uint16_t first = e->compressed
                             ? static_cast<uint16_t>(table_entry + load_table_format::packed_at)
                             : address;
        for (int32_t k = 0; k < count; k++)
            write(entry, u, e->compressed ? "packed data" : "data",
                  static_cast<uint16_t>(first + k), !e->compressed);
        checksum(entry, u, static_cast<uint16_t>(first + count));
        if (!unpacked)
            return;
        u.unpacking = true;
        for (size_t k = 0; k < unpacked->out.size(); k++) {
            uint16_t a = static_cast<uint16_t>(address + k);
            write(entry, u, "unpacked data", a, true);
            if (layout_rules::over_unread_stream(a, first, static_cast<uint32_t>(count),
                                                 unpacked->taken[k]))
                add_run(refusals, entry,
                        std::string("unpacked data") + layout_rules::over_unread_stream_text, a,
                        u.bank);
        }
    }
};

// As loomcheck names a run: "block 1 (f.bin) writes data over the loader image at 33622..33721
// (100 bytes)", with the bank or the machine where it matters.
void print_run(const char *head, const layout_run &r) {
    const tape_entry *e = &mytape.blocks[r.entry];
    printf("%slock %d (%s) writes %s at %u", head, r.entry + 1, e->file_name, r.what.c_str(),
           static_cast<unsigned>(r.first));
    if (r.last != r.first)
        printf("..%u (%u bytes)", static_cast<unsigned>(r.last),
               static_cast<unsigned>(r.last - r.first) + 1);
    if (r.bank >= 0)
        printf(" in RAM bank %d", r.bank);
    else if (r.bank == on_48k)
        printf(" on the 48K");
    printf("\n");
}

} // namespace

int check_layout() {
    refusals.clear();
    warnings.clear();
    machine_pass passes[] = {{false}, {true}};
    for (int i = 0; i < mytape.num_blocks; i++) {
        const tape_entry *e = &mytape.blocks[i];
        // A block that cannot be read or packed, or is too long, is refused where it is written.
        int32_t count =
            e->compressed ? pack_entry(e->file_name, pack_data) : filelength(e->file_name);
        if (count == pack_not_started)
            return 1;
        if (count <= 0 || count > max_block_data)
            continue;
        loompack::decode_result unpacked;
        bool decoded = false;
        if (e->compressed)
            decoded = variant->decode(std::vector<uint8_t>(binary_block, binary_block + count),
                                      unpacked) == 0;
        for (machine_pass &m : passes)
            m.load(i, count, decoded ? &unpacked : nullptr);
    }
    for (const layout_run &r : warnings)
        print_run("Warning: b", r);
    for (const layout_run &r : refusals)
        print_run("B", r);
    if (!refusals.empty()) {
        printf("The tape would not load: no tape written\n");
        return 1;
    }
    return 0;
}
