// pasmo's symbol file, so that --until and --dump take the program's own labels: one line a
// symbol, "NAME EQU 0nnnnH" (blanks or tabs between, the value in hexadecimal with its H).
#include "loomcheck.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace loomcheck {

namespace {

// The words of a line, split at blanks and tabs.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line + " ") {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// "0839FH" as 0x839F: hexadecimal digits, then H; false for anything else or beyond 16 bits.
bool hex_value(const std::string &w, uint16_t &out) {
    if (w.size() < 2 || (w.back() != 'H' && w.back() != 'h'))
        return false;
    unsigned long v = 0;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(w[i])))
            return false;
        v = v * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(w[i]))
                                                    ? w[i] - '0'
                                                    : std::toupper(w[i]) - 'A' + 10);
        if (v > 0xFFFF)
            return false;
    }
    out = static_cast<uint16_t>(v);
    return true;
}

} // namespace

bool read_symbols(const std::string &path, std::vector<std::pair<std::string, uint16_t>> &out) {
    out.clear();
    bool ok = false;
    std::string why;
    std::vector<uint8_t> bytes = read_bytes(path, ok, &why);
    if (!ok) {
        std::printf("loomcheck: cannot read %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    for (int line_number = 1; start < text.size(); ++line_number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> w = words_of(text.substr(start, end - start));
        start = end + 1;
        if (w.empty())
            continue;
        uint16_t value;
        if (w.size() != 3 || (w[1] != "EQU" && w[1] != "equ") || !hex_value(w[2], value)) {
            std::printf("loomcheck: %s line %d is no line of a pasmo symbol file (NAME EQU "
                        "0nnnnH)\n",
                        path.c_str(), line_number);
            return false;
        }
        out.emplace_back(w[0], value);
    }
    return true;
}

} // namespace loomcheck
