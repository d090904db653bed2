// The fast loader image as assembled (adaptive/image.asm): from fast_layout::origin to
// fast_layout::unit_end, the load table's place.
#pragma once

#include "fast_layout.h"

extern const unsigned char fast_image[fast_layout::unit_size];
