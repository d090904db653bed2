// A sprite file through the whole of tilefold: header checks, the frame walk,
// the character store, the packing and both output files. The input is one
// file, or up to four files separated by the line "--next file--\n", so that
// characters are shared between files. Whatever the bytes, the run ends with
// 0 or 1; a run that ends with 0 writes "labels.asm" exactly as the format
// says (checked against a reading of the files made here), and a "data.asm"
// that fits it: every character that "labels.asm" names is defined there
// exactly once.
#include "fuzz_support.h"
#include "tilefold.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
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

unsigned word_at(const std::string &b, size_t at) {
    return uint8_t(b[at]) | unsigned(uint8_t(b[at + 1])) << 8;
}

// A sprite file as the format defines it, with all its frames (and masks)
// within the bytes read.
bool valid(const std::string &b) {
    if (b.size() < 14 || b.compare(0, 5, std::string("Sev\0\0", 5)) != 0)
        return false;
    unsigned version = uint8_t(b[5]), mask = word_at(b, 6), last = word_at(b, 8);
    unsigned width = word_at(b, 10), height = word_at(b, 12);
    if (version == 0 ? mask != 1 || last != 0
                     : (version != 6 && version != 8) || mask > 2 || last > 31)
        return false;
    if (width > 256 || height > 192)
        return false;
    size_t cells = size_t((width + 7) / 8) * ((height + 7) / 8);
    return 14 + cells * (mask == 2 ? 17 : 9) * (last + 1) <= b.size();
}

// What "labels.asm" must hold for the files, taken in name order.
std::string expected_labels(std::vector<std::pair<std::string, std::string>> files,
                            size_t &characters) {
    std::sort(files.begin(), files.end());
    std::map<std::array<uint8_t, 8>, unsigned> store;
    std::string text;
    char line[64];
    for (auto &[name, bytes] : files) {
        if (bytes.size() > size_t(tempsev_size))
            bytes.resize(tempsev_size);
        if (!valid(bytes))
            continue;
        text += name.substr(0, name.size() - 4) + ":\n\n";
        unsigned mask = word_at(bytes, 6), last = word_at(bytes, 8);
        size_t cells = size_t((word_at(bytes, 10) + 7) / 8) * ((word_at(bytes, 12) + 7) / 8);
        size_t pos = 14;
        for (unsigned k = 0; k <= last; k++) {
            snprintf(line, sizeof line, "\n; Frame: %u\n", k);
            text += line;
            for (size_t c = 0; c < cells; c++, pos += 9) {
                unsigned attribute = uint8_t(bytes[pos + 8]);
                if (attribute == 0) {
                    text += "DEFB 0\nDEFW 0\n";
                    continue;
                }
                std::array<uint8_t, 8> pixels;
                memcpy(pixels.data(), bytes.data() + pos, 8);
                auto found = store.emplace(pixels, unsigned(store.size())).first;
                snprintf(line, sizeof line, "DEFB %u\nDEFW CHAR%05u\n", attribute, found->second);
                text += line;
            }
            if (mask == 2)
                pos += 8 * cells;
        }
    }
    characters = store.size();
    return text;
}

void check_outputs(const std::vector<std::pair<std::string, std::string>> &files) {
    size_t characters = 0;
    std::string expected = expected_labels(files, characters);
    std::vector<uint8_t> labels_bytes = read_file("labels.asm");
    std::string labels(labels_bytes.begin(), labels_bytes.end());
    FUZZ_CHECK(labels == expected);
    FUZZ_CHECK(size_t(numchars) == characters);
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

FUZZ_INITIALIZE_IN_QUIET_TEMP_DIR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    std::vector<std::pair<std::string, std::string>> files;
    for (const char *name : names) {
        size_t end = input.find(separator, start);
        bool last = end == std::string::npos || name == names[3];
        if (last)
            end = input.size();
        fuzz_support::write_file(name, data + start, end - start);
        files.push_back({name, input.substr(start, end - start)});
        if (last)
            break;
        start = end + strlen(separator);
    }
    reset_tilefold();
    int status = tilefold_main();
    FUZZ_CHECK(status == 0 || status == 1);
    FUZZ_CHECK(numchars >= 0 && numchars <= max_chars);
    if (status == 0)
        check_outputs(files);
    for (const char *name : names)
        remove(name);
    remove("labels.asm");
    remove("data.asm");
    return 0;
}
