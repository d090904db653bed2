// tapeloom: builds a TZX tape with a custom turbo loader from a block template.
#include "loomwork.h"

#include <cstdlib>

// Settles the packer and variant first, then parses the template and writes the tape in a fixed
// order, with the steps sharing global state. From parsing on, the first step to return nonzero
// ends the run with status 1.
int main(int argc, char **argv) {
    if (asks_for_help(argc, argv)) {
        usage();
        return 0;
    }
    // argc counts the program name, so 6 or 8 arguments pass.
    if (argc != 7 && argc != 9) {
        explain_command_line(argc, argv);
        usage();
        return 1;
    }
    const char *from_environment = getenv("PACKER");
    if (from_environment) {
        packer = from_environment;
        printf("Using %s as a packer\n\n", packer);
    }
    if (check_parameters(argc, argv) == 2) {
        explain_command_line(argc, argv);
        usage();
        return 1;
    }
    if (choose_variant()) {
        usage();
        return 1;
    }
    // The default needs the chosen variant and must be set before parsing, which measures the
    // packer command of compressed entries. An empty PACKER still counts as set.
    if (!from_environment)
        packer = variant->default_packer;
    printf("Template file name: %s\n", template_filename);
    printf("TZX output file name: %s\n", tzx_filename);
    printf("BASIC program name: %s\n", BASIC_name);

    if (parse_template_file())
        return 1;
    if (check_layout())
        return 1;
    if (write_tzx_header())
        return 1;
    if (write_basic_loader())
        return 1;
    if (write_asm_loader())
        return 1;
    if (write_turbo_blocks())
        return 1;
    if (close_output())
        return 1;
    warn_last_jump();
    return 0;
}
