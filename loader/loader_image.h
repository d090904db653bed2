// The Z80 images that tapeloom writes onto every tape, assembled from the
// sources in this folder when the project is built.
#pragma once

#include "loader_layout.h"

// The loader image, for loader_layout::origin.
extern const unsigned char turbo[loader_layout::image_size];
// The one-line BASIC program that loads the image and calls it.
extern const unsigned char basic_loader[42];
