// The Z80 images that tapeloom writes onto every tape, assembled from the
// sources in this folder when the project is built.
#pragma once

// The loader image for the origin 33622.
extern const unsigned char turbo[412];
// The one-line BASIC program that loads the image and calls it.
extern const unsigned char basic_loader[42];
