// The block template: reads it into mytape, lists every entry, and refuses
// values that the tape or the loader cannot hold before any output exists.
#include "loomwork.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int read_size = 255; // a read takes at most 254 characters
constexpr int32_t max_address = 65535;
const char byte_order_mark[] = "\xEF\xBB\xBF";

bool is_blank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

int clamp_to_int(long v) {
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// A signed decimal number after optional white space, as %d reads it.
// Returns false (and leaves *p alone) when there is none.
bool read_number(const char **p, int32_t *value) {
    char *end;
    long v = strtol(*p, &end, 10);
    if (end == *p)
        return false;
    *value = clamp_to_int(v);
    *p = end;
    return true;
}

// Reads an entry line with the pattern "%s %d %d %d %d": fields that are
// missing keep their value. Returns false when the name is too long.
bool read_entry(const char *line, tape_entry *e, int line_number) {
    const char *p = line;
    while (*p && is_blank(*p))
        p++;
    const char *name = p;
    while (*p && !is_blank(*p))
        p++;
    size_t length = static_cast<size_t>(p - name);
    if (length == 0)
        return true;
    if (length > file_name_size - 1) {
        printf("Template line %d: the file name is %zu characters long, the limit is %d\n",
               line_number, length, file_name_size - 1);
        return false;
    }
    memcpy(e->file_name, name, length);
    e->file_name[length] = '\0';
    int32_t *fields[] = {&e->address, &e->ram_bank, &e->compressed, &e->randomize};
    for (int32_t *field : fields)
        if (!read_number(&p, field))
            break;
    return true;
}

// The values of the used entries that the load table, the loader or the
// packer command cannot hold. Checked once the template is read, so that a
// refused template leaves no output behind.
int check_used_entries() {
    int n = mytape.num_blocks;
    if (n > max_table_entries) {
        printf("The template uses %d blocks, the loader's table holds at most %d\n", n,
               max_table_entries);
        return 1;
    }
    for (int i = 0; i < n; i++) {
        const tape_entry *e = &mytape.blocks[i];
        if (e->ram_bank < 0 || e->ram_bank > 7) {
            printf("Block %d (%s): RAM bank %d is out of range, it must be 0 to 7\n", i + 1,
                   e->file_name, e->ram_bank);
            return 1;
        }
        if (e->address < 0 || e->address > max_address) {
            printf("Block %d (%s): address %d is out of range, it must be 0 to %d\n", i + 1,
                   e->file_name, e->address, max_address);
            return 1;
        }
        if (e->randomize < 0 || e->randomize > max_address) {
            printf("Block %d (%s): jump address %d is out of range, it must be 0 to %d\n", i + 1,
                   e->file_name, e->randomize, max_address);
            return 1;
        }
        // A directory opens like a file here, and its size is no file's size.
        struct stat st;
        if (stat(e->file_name, &st) == 0 && S_ISDIR(st.st_mode)) {
            printf("Block %d (%s): this is a directory, not a file\n", i + 1, e->file_name);
            return 1;
        }
        // Packed or not, the block's bytes end up from its address on.
        int32_t size = filelength(e->file_name);
        if (size > 0 && e->address + static_cast<int64_t>(size) - 1 > max_address) {
            printf("Block %d (%s): %d bytes at %d run past %d\n", i + 1, e->file_name, size,
                   e->address, max_address);
            return 1;
        }
        if (e->compressed) {
            size_t length = packer_command_length(e->file_name);
            if (length > commandline_size - 1) {
                printf("Block %d (%s): the packer command would be %zu characters long, the "
                       "limit is %d\n",
                       i + 1, e->file_name, length, commandline_size - 1);
                return 1;
            }
        } else {
            int32_t length = filelength(e->file_name);
            if (length > max_block_data) {
                printf("Block %d (%s): the file is %d bytes long, a block holds at most %d\n",
                       i + 1, e->file_name, length, max_block_data);
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

int parse_template_file() {
    mytape = tape_table{};
    FILE *in = fopen(template_filename, "r");
    if (!in) {
        printf("Error opening template file %s\n", template_filename);
        return 1;
    }
    char line[read_size];
    int index = 0;
    int line_number = 1;
    int result = 0;
    bool first_read = true;
    while (fgets(line, sizeof line, in)) {
        int this_line = line_number;
        // An editor's UTF-8 byte order mark is no part of the first line.
        if (first_read && strncmp(line, byte_order_mark, 3) == 0)
            memmove(line, line + 3, strlen(line + 3) + 1);
        first_read = false;
        size_t length = strlen(line);
        if (length > 0 && line[length - 1] == '\n')
            line_number++;
        if (line[0] == '#')
            continue;
        if (mytape.num_blocks == 0) {
            long count = strtol(line, nullptr, 10);
            mytape.num_blocks = clamp_to_int(count);
            printf("Number of blocks: %d\n", mytape.num_blocks);
            if (count < 0 || count > max_entries) {
                printf("Template line %d: the block count %ld is out of range, it must be 0 to "
                       "%d\n",
                       this_line, count, max_entries);
                result = 1;
                break;
            }
            continue;
        }
        if (index == max_entries) {
            printf("Template line %d: more than %d entry lines, the limit is %d\n", this_line,
                   max_entries, max_entries);
            result = 1;
            break;
        }
        tape_entry *e = &mytape.blocks[index];
        if (!read_entry(line, e, this_line)) {
            result = 1;
            break;
        }
        if (e->randomize == 0)
            e->randomize = next_entry_address;
        printf("\nFile name: %s\n", e->file_name);
        printf("Address: %d\n", e->address);
        printf("RAM bank: %d\n", e->ram_bank);
        printf("Compressed: %d\n", e->compressed);
        printf("Randomize: %d\n", e->randomize);
        index++;
    }
    // A read error (a directory given as the template, a failing disk) is not
    // the end of the file: the tape would silently miss the rest of it.
    if (!result && ferror(in)) {
        printf("Error reading template file %s\n", template_filename);
        result = 1;
    }
    fclose(in);
    if (result)
        return result;
    if (check_used_entries())
        return 1;
    return check_output_is_no_input();
}
