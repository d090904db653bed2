// The quick stream's decompressor as assembled alone, for quick_layout::origin.
#pragma once

#include "quick_layout.h"

extern const unsigned char quick_unit[quick_layout::unit_size];
