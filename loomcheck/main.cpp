// loomcheck: plays a TZX tape into an emulated Spectrum and proves that it loads.
#include "loomcheck.h"

int main(int argc, char **argv) {
    if (loomcheck::parse_arguments(argc, argv) != 0)
        return 1;
    return loomcheck::run_check();
}
