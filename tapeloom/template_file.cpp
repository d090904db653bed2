// The block template: reads it into mytape, lists every entry, and refuses
// values that the tape or the loader cannot hold before any output exists.
#include "loomwork.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// The words of a line: runs of characters that are no white space.
std::vector<std::string> words_of(const char *line) {
    std::vector<std::string> words;
    const char *p = line;
    for (;;) {
        while (*p && is_blank(*p))
            p++;
        if (!*p)
            return words;
        const char *start = p;
        while (*p && !is_blank(*p))
            p++;
        words.emplace_back(start, p);
    }
}

// A whole word in decimal, an optional sign and digits only, as a number (held to the range of
// an int, so that a value far out of range is still refused as out of range).
bool decimal_word(const std::string &w, int32_t *value) {
    size_t digits = w[0] == '+' || w[0] == '-' ? 1 : 0;
    if (digits == w.size())
        return false;
    for (size_t k = digits; k < w.size(); k++)
        if (!isdigit(static_cast<unsigned char>(w[k])))
            return false;
    *value = clamp_to_int(strtol(w.c_str(), nullptr, 10));
    return true;
}

// The length of the prefix when a word is written in hexadecimal as 0x4000, $4000 or #4000,
// else 0. A template takes decimal numbers only: such a word is named, never read as a value.
size_t hex_prefix(const std::string &w) {
    size_t n = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X') ? 2
               : w.size() > 1 && (w[0] == '$' || w[0] == '#')              ? 1
                                                                           : 0;
    for (size_t k = n; k < w.size(); k++)
        if (!isxdigit(static_cast<unsigned char>(w[k])))
            return 0;
    return n;
}

// A field that is there but is no decimal number: names the field, the word and, for a word in
// hexadecimal, says so; `hint` ends the line for a word that is neither.
void not_decimal(int line_number, const char *field, const std::string &w, const char *hint) {
    printf("Template line %d: the %s is \"%s\", ", line_number, field, w.c_str());
    size_t hex = hex_prefix(w);
    if (hex && w.size() - hex <= 8)
        printf("a hexadecimal number; the template takes decimal numbers only (%s is %lu)\n",
               w.c_str(), strtoul(w.c_str() + hex, nullptr, 16));
    else if (hex)
        printf("a hexadecimal number; the template takes decimal numbers only\n");
    else
        printf("not a decimal number%s\n",
               w[0] == '#' ? " (a comment is a line of its own that starts with #)" : hint);
}

// What follows the words a line is read for: ignored, with one warning line.
void warn_extra_words(int line_number, const std::vector<std::string> &words, size_t used,
                      const char *after) {
    if (words.size() <= used)
        return;
    std::string rest = words[used];
    for (size_t k = used + 1; k < words.size(); k++)
        rest += " " + words[k];
    printf("Warning: template line %d: \"%s\" after the %s is ignored\n", line_number, rest.c_str(),
           after);
}

const char *const field_names[] = {"address", "RAM bank", "compressed flag", "jump address"};

// Reads an entry line: a file name, then up to four decimal numbers for the address, the bank,
// the compressed flag and the jump. Fields left out at the end keep their value; a field that is
// there must be a decimal number. Returns false, with a message, when the line cannot be taken.
bool read_entry(const char *line, tape_entry *e, int line_number) {
    std::vector<std::string> words = words_of(line);
    if (words.empty())
        return true;
    const std::string &name = words[0];
    if (name.size() > file_name_size - 1) {
        printf("Template line %d: the file name is %zu characters long, the limit is %d\n",
               line_number, name.size(), file_name_size - 1);
        return false;
    }
    memcpy(e->file_name, name.c_str(), name.size() + 1);
    int32_t *fields[] = {&e->address, &e->ram_bank, &e->compressed, &e->randomize};
    for (size_t k = 0; k < 4 && k + 1 < words.size(); k++)
        if (!decimal_word(words[k + 1], fields[k])) {
            not_decimal(line_number, field_names[k], words[k + 1], "");
            return false;
        }
    return true;
}

// The count line: the number of blocks, or 0 for a blank line (the next line is then the count
// line). Returns false, with a message, when it is no decimal number.
bool read_count(const char *line, long *count, int line_number) {
    std::vector<std::string> words = words_of(line);
    *count = 0;
    if (words.empty())
        return true;
    int32_t value;
    if (!decimal_word(words[0], &value)) {
        not_decimal(line_number, "block count", words[0],
                    " (the first line that is no comment gives the number of blocks)");
        return false;
    }
    // Beyond the range of an int, the count is refused with the figure as written.
    *count = strtol(words[0].c_str(), nullptr, 10);
    return true;
}

// An entry's file as the tape needs it: there, readable and not empty. Prints the cause and the
// message of a file that cannot be read.
int check_entry_file(const tape_entry *e) {
    if (!e->file_name[0]) {
        printf("Template line %d: a blank line, read as an entry with no file name\n",
               e->template_line);
    } else {
        FILE *f = fopen(e->file_name, "rb");
        if (!f) {
            printf("Template line %d: cannot open %s: %s\n", e->template_line, e->file_name,
                   strerror(errno));
        } else {
            int c = fgetc(f);
            int read_error = ferror(f) ? errno : 0;
            fclose(f);
            if (c != EOF)
                return 0;
            if (read_error)
                printf("Template line %d: cannot read %s: %s\n", e->template_line, e->file_name,
                       strerror(read_error));
            else
                printf("Template line %d: %s is empty, a block needs at least 1 byte\n",
                       e->template_line, e->file_name);
        }
    }
    printf("Cannot read file %s\n", e->file_name);
    return 1;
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
        if (check_entry_file(e))
            return 1;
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
        printf("Cannot open %s: %s\n", template_filename, strerror(errno));
        printf("Error opening template file %s\n", template_filename);
        return 1;
    }
    char line[read_size];
    int index = 0;
    int line_number = 1;
    int count_line = 0;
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
            long count;
            if (!read_count(line, &count, this_line)) {
                result = 1;
                break;
            }
            mytape.num_blocks = clamp_to_int(count);
            count_line = this_line;
            printf("Number of blocks: %d\n", mytape.num_blocks);
            warn_extra_words(this_line, words_of(line), 1, "block count");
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
        e->template_line = this_line;
        if (!read_entry(line, e, this_line)) {
            result = 1;
            break;
        }
        if (e->randomize == 0)
            e->randomize = variant->next_entry;
        printf("\nFile name: %s\n", e->file_name);
        printf("Address: %d\n", e->address);
        printf("RAM bank: %d\n", e->ram_bank);
        printf("Compressed: %d\n", e->compressed);
        printf("Randomize: %d\n", e->randomize);
        warn_extra_words(this_line, words_of(line), 5, "jump address");
        if (index >= mytape.num_blocks)
            printf("Warning: template line %d is an entry line beyond the block count of %d: it "
                   "does not go on the tape\n",
                   this_line, mytape.num_blocks);
        index++;
    }
    // A read error (a directory given as the template, a failing disk) is not
    // the end of the file: the tape would silently miss the rest of it.
    if (!result && ferror(in)) {
        printf("Cannot read %s: %s\n", template_filename, strerror(errno));
        printf("Error reading template file %s\n", template_filename);
        result = 1;
    }
    fclose(in);
    if (result)
        return result;
    // A template without blocks, or with fewer entry lines than its count, makes a tape on which
    // the loader waits for a block that never comes.
    if (mytape.num_blocks == 0) {
        printf("Template file %s has no block count: its first line that is no comment must give "
               "the number of blocks, 1 or more\n",
               template_filename);
        return 1;
    }
    if (index < mytape.num_blocks) {
        printf("Template line %d: the block count is %d, but %s%d entry line%s follow%s\n",
               count_line, mytape.num_blocks, index ? "only " : "", index, index == 1 ? "" : "s",
               index == 1 ? "s" : "");
        return 1;
    }
    if (check_used_entries())
        return 1;
    return check_output_is_no_input();
}
