// tilefold: the character compressor. Takes no arguments; the working
// directory is its only input.
#include "tilefold.h"

int main() {
    return tilefold_main();
}
