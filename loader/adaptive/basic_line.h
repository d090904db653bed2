// The fast tape's BASIC program as assembled (adaptive/basic_line.asm): the line and the mover
// behind it, to be followed by the fast image and the load table.
#pragma once

#include "basic_line_layout.h"

extern const unsigned char basic_line[basic_line_layout::unit_size];
