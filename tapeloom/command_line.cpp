// The command line: the three options and the profile, what is wrong with a command line
// that is refused, and the usage text.
#include "loomwork.h"

#include <cstring>
#include <string>

namespace {

// The options that take a value, in the order the usage text gives them. A
// new option is one more row here.
struct option_word {
    char lower, upper;
    const char *value;   // as the usage text names it
    const char **target; // the setting it fills
    bool required;
};
const option_word options[] = {
    {'i', 'I', "<template_file.txt>", &template_filename, true},
    {'o', 'O', "<file.tzx>", &tzx_filename, true},
    {'n', 'N', "<BASIC name>", &BASIC_name, true},
    {'p', 'P', "<profile>", &profile_name, false},
};
constexpr int option_count = sizeof options / sizeof options[0];

const option_word *option_of(const char *word) {
    for (const option_word &o : options)
        if (word[0] == '-' && (word[1] == o.lower || word[1] == o.upper) && word[2] == '\0')
            return &o;
    return nullptr;
}

bool is_help(const char *word) {
    return !strcmp(word, "-h") || !strcmp(word, "--help");
}

} // namespace

// 2 when a word is no option, an option comes twice or a required one is missing.
uint8_t check_parameters(int argc, char **argv) {
    bool seen[option_count] = {};
    bool bad = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const option_word *o = option_of(argv[i]);
        if (!o || seen[o - options]) {
            bad = true;
            continue;
        }
        seen[o - options] = true;
        *o->target = argv[i + 1];
    }
    for (const option_word &o : options)
        bad |= o.required && !seen[&o - options];
    return bad ? 2 : 0;
}

int choose_variant() {
    variant = profile_name ? find_variant(profile_name) : &variants[0];
    if (variant)
        return 0;
    printf("Unknown profile %s: the profiles are %s\n", profile_name, variant_names());
    variant = &variants[0];
    return 1;
}

bool asks_for_help(int argc, char **argv) {
    for (int i = 1; i < argc; i += 2)
        if (is_help(argv[i]))
            return true;
    return false;
}

// Scans the words as option and value pairs, as check_parameters takes them, and prints one line
// for each thing that is wrong: a word that is no option, an option without its value or given
// twice, and each option that is missing.
void explain_command_line(int argc, char **argv) {
    bool seen[option_count] = {};
    for (int i = 1; i < argc; i += 2) {
        const option_word *o = option_of(argv[i]);
        if (!o) {
            printf("Unknown option %s: the options are -i, -o and -n, each followed by its "
                   "value\n",
                   argv[i]);
            continue;
        }
        if (i + 1 == argc)
            printf("Option %s has no value: %s follows it\n", argv[i], o->value);
        else if (seen[o - options])
            printf("Option -%c is given twice\n", o->lower);
        seen[o - options] = true;
    }
    std::string missing;
    for (const option_word &o : options)
        if (o.required && !seen[&o - options])
            missing += std::string(missing.empty() ? "" : ", ") + "-" + o.lower + " " + o.value;
    if (!missing.empty())
        printf("Missing: %s\n", missing.c_str());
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
    printf("-p tape profile, optional: one of\n");
    for (const loader_variant &v : variants)
        printf("   %-9s %s\n", v.name, v.fits);
    printf("\n");
    printf(
        "PACKER: the packer run for compressed entries, as PACKER raw -c -o loomwork.tmp FILE,\n");
    printf("then exoopt loomwork.tmp tapeloom.tmp (unset: %s).\n", packer_default);
    printf("Set PACKER=loompack to use the kit's packer; loompack and exoopt must be on PATH.\n");
    printf(
        "The fast and digital profiles pack with --format quick (PACKER raw -c --format quick\n");
    printf("-o loomwork.tmp FILE, then exoopt --format quick), which only loompack writes\n");
    printf("(unset: loompack).\n");
}
