// Where each loader image puts what the layout rules protect, for every tool that holds a tape to
// them: the standard image and the fast image, from their generated layouts.
#pragma once

#include "fast_layout.h"
#include "layout_rules.h"
#include "loader_layout.h"

namespace loader_plan {

inline constexpr layout_rules::loader_layout loader = {
    {loader_layout::image_start, loader_layout::load_table},
    {loader_layout::read_block, loader_layout::load_table},
    {loader_layout::rb_exit, loader_layout::loader_start},
    {loader_layout::rb_fail, loader_layout::dr_read},
    {loader_layout::work_table, loader_layout::work_table_end},
    loader_layout::load_table,
    loader_layout::saved_byte};

// The machine stack while the loader runs: the BASIC loader's CLEAR leaves RAMTOP at 24576 and
// the USR call enters the driver with SP at 24553; the driver and the routines it calls go at
// most 16 bytes below that, and the stack reaches up to the byte below RAMTOP.
inline constexpr layout_rules::range stack = {loader_layout::stack_low,
                                              loader_layout::stack_high + 1u};

// The fast image: the adaptive reader from read_adaptive to its end (free bytes follow up to
// the load table), its way out from the check
// of the checksum (read_end, which puts the byte behind the block back) to its last byte, its
// stop at read_fail; the quick unpacker needs no work table, and keeps its last offset in the
// operand of the `ld hl,nn` at quick_offset. The reader keeps the byte behind the block in the
// operand of the `ld (hl),n` at saved_behind.
inline constexpr layout_rules::loader_layout adaptive = {
    {fast_layout::image_start, fast_layout::load_table},
    {fast_layout::read_adaptive, fast_layout::reader_end},
    {fast_layout::read_end, fast_layout::reader_end},
    {fast_layout::read_fail, fast_layout::next_bit},
    {0, 0},
    fast_layout::load_table,
    fast_layout::saved_behind + 1,
    {fast_layout::quick_offset + 1u, fast_layout::quick_offset + 3u}};

inline constexpr layout_rules::range adaptive_stack = {fast_layout::stack_low,
                                                       fast_layout::stack_high + 1u};

// Every image, the standard one first.
struct plan {
    const char *name;
    const layout_rules::loader_layout &layout;
    layout_rules::range stack;
};
inline constexpr plan plans[] = {{"standard", loader, stack}, {"fast", adaptive, adaptive_stack}};

namespace checks {
constexpr bool within(layout_rules::range inner, layout_rules::range outer) {
    return inner.end <= inner.first || (inner.first >= outer.first && inner.end <= outer.end);
}
// Each image: its reader, the reader's way out and its stop inside it, the load table right
// behind it, the saved byte's operand inside the reader, the stack and the work table clear of
// the image, and the whole image in uncontended RAM, which the counted loops need.
constexpr bool sound(const plan &p) {
    const layout_rules::loader_layout &l = p.layout;
    return within(l.reader, l.image) && within(l.reader_exit, l.image) &&
           within(l.fail_stop, l.image) && l.load_table == l.image.end &&
           l.reader.holds(l.saved_byte) && within(l.unpacker_state, l.image) &&
           !l.reader.holds(l.unpacker_state.first) && l.image.first >= 32768 &&
           p.stack.end <= l.image.first &&
           (l.work_table.end <= l.work_table.first || l.work_table.end <= l.image.first ||
            l.work_table.first >= l.image.end);
}
static_assert(sound(plans[0]) && sound(plans[1]));
// While it loads, the fast image takes no memory the standard one leaves free: its image within
// the standard image's place, the load table at the same address, its stack within the standard
// stack, and its work table (if any) within the standard one.
static_assert(within(adaptive.image, loader.image) && adaptive.load_table == loader.load_table);
static_assert(within(adaptive_stack, stack) && within(adaptive.work_table, loader.work_table));
} // namespace checks

} // namespace loader_plan
