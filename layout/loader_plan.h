// Where the loader puts what the layout rules protect, for every tool that holds a tape to them.
#pragma once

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
inline constexpr layout_rules::range stack = {24537, 24576};

} // namespace loader_plan
