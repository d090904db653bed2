// tilefold: the character compressor. Takes no arguments but -h or --help;
// the working directory is its only input.
#include "tilefold.h"

int main(int argc, char **argv) {
    int status;
    if (tilefold_arguments(argc, argv, &status))
        return status;
    return tilefold_main();
}
