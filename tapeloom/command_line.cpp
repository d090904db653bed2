// The command line: the three options and the usage text.
#include "loomwork.h"

#include <cstring>

// Expects the seven argv elements that main has checked for: options at 1, 3 and 5, each followed
// by its value. The settings point into argv, nothing is copied. An unknown option is skipped and
// a repeated one overwrites the earlier value; either way one of the three settings stays null, so
// the result is 2.
uint8_t check_parameters(char **argv) {
    for (int i = 1; i <= 5; i += 2) {
        const char *option = argv[i];
        const char *value = argv[i + 1];
        if (!strcmp(option, "-i") || !strcmp(option, "-I"))
            template_filename = value;
        else if (!strcmp(option, "-o") || !strcmp(option, "-O"))
            tzx_filename = value;
        else if (!strcmp(option, "-n") || !strcmp(option, "-N"))
            BASIC_name = value;
    }
    return template_filename && tzx_filename && BASIC_name ? 0 : 2;
}

void usage() {
    printf("Tool to create a TZX file with a custom loader, from a set of binary files\n");
    printf("\n");
    printf("tapeloom, the tape builder of the loom tool kit\n");
    printf("\n");
    printf("Usage:  tapeloom -i <template_file.txt> -o <file.tzx> -n <BASIC name>\n");
    printf("\n");
    printf("-i: template file. Specify the binary files to include in the TZX:\n");
    printf("\n");
    printf("\n");
    printf("-o output file (TZX)\n");
    printf("\n");
    printf("-n BASIC loader file name, max 10 characters\n");
    printf("\n");
}
