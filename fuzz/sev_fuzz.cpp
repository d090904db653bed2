// A sprite file through the whole of tilefold: header checks, the frame walk,
// the character store, the packing and both output files. The input is one
// file, or up to four files separated by the line "--next file--\n", so that
// characters are shared between files. Whatever the bytes, the run ends with
// 0 or 1, and a run that ends with 0 writes files that fit together: every
// character that "labels.asm" names is defined exactly once in "data.asm".
#include "fuzz_support.h"
#include "tilefold.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

using fuzz_support::read_file;

namespace {

const char separator[] = "--next file--\n";
const char *const names[] = {"a.sev", "B.SEV", "c.Sev", "d.sEV"};

// The numbers after every occurrence of `word` in `text`.
std::vector<long> numbers_after(const std::string &text, const char *word) {
    std::vector<long> found;
    size_t length = strlen(word);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        found.push_back(strtol(text.c_str() + at + length, nullptr, 10));
    return found;
}

void check_outputs() {
    std::vector<uint8_t> labels_bytes = read_file("labels.asm");
    std::string labels(labels_bytes.begin(), labels_bytes.end());
    std::vector<long> used = numbers_after(labels, "DEFW CHAR");
    for (long index : used)
        FUZZ_CHECK(index >= 0 && index < numchars);
    if (numchars == 0) {
        FUZZ_CHECK(used.empty());
        FUZZ_CHECK(!fuzz_support::file_exists("data.asm"));
        return;
    }
    std::vector<uint8_t> data_bytes = read_file("data.asm");
    std::string data(data_bytes.begin(), data_bytes.end());
    std::vector<long> defined = numbers_after(data, "\nCHAR");
    FUZZ_CHECK(long(defined.size()) == numchars);
    std::set<long> distinct(defined.begin(), defined.end());
    FUZZ_CHECK(long(distinct.size()) == numchars);
    FUZZ_CHECK(*distinct.begin() == 0 && *distinct.rbegin() == numchars - 1);
    long defb = long(numbers_after(data, "DEFB ").size());
    FUZZ_CHECK(defb <= 8 * long(numchars));
    long group_bytes = 0;
    for (long size : numbers_after(data, ": "))
        group_bytes += size;
    FUZZ_CHECK(group_bytes == defb);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_support::enter_temp_dir();
    fuzz_support::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (const char *name : names) {
        size_t end = input.find(separator, start);
        bool last = end == std::string::npos || name == names[3];
        if (last)
            end = input.size();
        fuzz_support::write_file(name, data + start, end - start);
        if (last)
            break;
        start = end + strlen(separator);
    }
    reset_tilefold();
    int status = tilefold_main();
    FUZZ_CHECK(status == 0 || status == 1);
    FUZZ_CHECK(numchars >= 0 && numchars <= max_chars);
    if (status == 0)
        check_outputs();
    for (const char *name : names)
        remove(name);
    remove("labels.asm");
    remove("data.asm");
    return 0;
}
