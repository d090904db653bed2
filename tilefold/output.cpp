// The group output: every group of the packing tables as "data.asm" lines,
// each character's label at its offset, then the closing line.
#include "tilefold.h"

#include <algorithm>
#include <tuple>
#include <vector>

FILE *filedata = nullptr;

void write_groups() {
    int32_t n = numchars;
    // The characters of every group in order of offset (and of index, where
    // two would share an offset).
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; c++)
        order[size_t(c)] = c;
    std::sort(order.begin(), order.end(), [](int32_t x, int32_t y) {
        return std::tie(grupos[x], offsets[x], x) < std::tie(grupos[y], offsets[y], y);
    });
    uint32_t groups = 0, total = 0;
    size_t next = 0;
    for (int32_t g = 0; g < n; g++) {
        uint32_t p = 0;
        while (next < order.size() && grupos[order[next]] < g)
            next++;
        if (sizes[g] == 0)
            continue;
        groups++;
        total += sizes[g];
        fprintf(filedata, "\n;GRUPO %u: %u bytes\n", unsigned(g), sizes[g]);
        while (next < order.size() && grupos[order[next]] == g && offsets[order[next]] < 0)
            next++;
        for (uint32_t o = 0; o < sizes[g]; o++) {
            while (next < order.size() && grupos[order[next]] == g &&
                   offsets[order[next]] == int32_t(o)) {
                fprintf(filedata, "CHAR%05u:\n", unsigned(order[next]));
                p = 8 * uint32_t(order[next]);
                next++;
            }
            fprintf(filedata, "DEFB %u\n", unsigned(p < uint32_t(bunch_size) ? bunch[p] : 0));
            p++;
        }
    }
    fclose(filedata);
    filedata = nullptr;
    printf("\nNumero final de bytes: %u, en %u grupos\n", total, groups);
}
