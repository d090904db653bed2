/*
 * Packs the stored characters by brute force: it tabulates the overlap of every ordered pair, then
 * rescans the pairs for each join until none is left. plain_pack refills the program's shared
 * tables, which must already be allocated for numchars characters. The writer reads those tables
 * and closes filedata, which take_snapshot needs before it collects the text. plain_insert keeps a
 * separate store, so its indices are found independently of bunch.
 */
#include "plain_scans.h"

#include "tilefold.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> bigtable;

// Bytes saved by placing i behind j: the longest start of i that equals the end of j. Not
// symmetric, and 0 on the diagonal.
uint8_t &entry(int32_t i, int32_t j) {
    return bigtable[size_t(i) * size_t(numchars) + size_t(j)];
}

void plain_merge(int32_t f, int32_t c, int32_t v) {
    int32_t n = numchars;
    // Saved first because the loop zeroes sizes[f]. With 16 bytes in c's group, 8 in f's and v =
    // 3, f moves to offset 0 + 16 - 3 = 13 and the group grows to 21.
    uint32_t moved = sizes[f];
    for (int32_t k = 0; k < n; k++) {
        if (grupos[k] == f) {
            sizes[k] = 0;
            offsets[k] = offsets[k] + int32_t(sizes[grupos[c]]) - v;
            grupos[k] = grupos[c];
        }
    }
    sizes[grupos[c]] = moved + sizes[grupos[c]] - uint32_t(v);
}

std::vector<uint8_t> plain_store;

} // namespace

void plain_pack() {
    int32_t n = numchars;
    bigtable.assign(size_t(n) * size_t(n), 0);
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = 0; j < n; j++) {
            if (i == j)
                continue;
            // Lengths rise, so the longest match is the one that stays.
            for (int len = 1; len <= 7; len++)
                if (memcmp(bunch + 8 * i, bunch + 8 * j + 8 - len, size_t(len)) == 0)
                    entry(i, j) = uint8_t(len);
        }
    }
    for (int32_t j = 0; j < n; j++) {
        sumcolumnas[j] = 0;
        sumfilas[j] = 0;
        for (int32_t k = 0; k < n; k++) {
            sumcolumnas[j] += entry(k, j);
            sumfilas[j] += entry(j, k);
        }
        offsets[j] = 0;
        sizes[j] = 8;
        grupos[j] = j;
    }

    for (;;) { // phase 1
        join_f = join_c = -1;
        join = n * n;
        join_val = 0;
        for (int32_t a = 0; a < n; a++) {
            // Negative rules a out as a head, whether a join set it to -1 or the subtractions
            // below drove it there.
            if (sumfilas[a] < 0)
                continue;
            for (int32_t b = 0; b < n; b++) {
                if (b == a || sumcolumnas[b] < 0 || grupos[a] == grupos[b])
                    continue;
                int32_t v = entry(a, b);
                int32_t s = sumfilas[a] + sumcolumnas[b];
                uint32_t m = sizes[grupos[a]] + sizes[grupos[b]] - uint32_t(v);
                if (v > join_val) {
                    if (m <= 256) {
                        join = s;
                        join_f = a;
                        join_c = b;
                        join_val = v;
                    }
                } else if (v == join_val) {
                    // At equal overlap the smaller sum wins; a full tie keeps the lowest a, then
                    // the lowest b.
                    if (s < join && m <= 256) {
                        join = s;
                        join_f = a;
                        join_c = b;
                        join_val = v;
                    }
                }
            }
        }
        // Pairs without overlap may have set join_f and join_c, so only join_val tells that phase
        // 1 is over.
        if (join_val == 0)
            break;
        int32_t f = join_f, c = join_c, v = join_val;
        int32_t t = entry(grupos[c], grupos[f]);
        sumfilas[c] -= t;
        sumcolumnas[f] -= t;
        for (int32_t k = 0; k < n; k++) {
            // c is taken as a tail and f as a head, so their overlaps leave the sums still above
            // zero.
            if (sumfilas[k] > 0)
                sumfilas[k] -= entry(k, c);
            if (sumcolumnas[k] > 0)
                sumcolumnas[k] -= entry(f, k);
        }
        sumfilas[f] = -1;
        sumcolumnas[c] = -1;
        plain_merge(f, c, v);
    }

    for (;;) { // phase 2
        join_f = join_c = -1;
        join = 0;
        for (int32_t a = 0; a < n; a++) {
            if (sumfilas[a] < 0)
                continue;
            for (int32_t b = 0; b < n; b++) {
                if (sumcolumnas[b] < 0 || grupos[a] == grupos[b])
                    continue;
                uint32_t m = sizes[grupos[a]] + sizes[grupos[b]];
                // Sizes 200 and 56 fill the limit exactly and may join; 200 and 57 may not.
                if (m <= 256 && int32_t(m) > join) {
                    join = int32_t(m);
                    join_f = a;
                    join_c = b;
                }
            }
        }
        if (join == 0)
            break;
        sumfilas[join_f] = -1;
        sumcolumnas[join_c] = -1;
        plain_merge(join_f, join_c, 0);
    }
    bigtable.clear();
    bigtable.shrink_to_fit();
}

void plain_write_groups() {
    int32_t n = numchars;
    uint32_t groups = 0, total = 0;
    for (int32_t g = 0; g < n; g++) {
        uint32_t p = 0;
        if (sizes[g] == 0)
            continue;
        groups++;
        total += sizes[g];
        fprintf(filedata, "\n;GRUPO %u: %u bytes\n", unsigned(g), sizes[g]);
        for (uint32_t o = 0; o < sizes[g]; o++) {
            for (int32_t c = 0; c < n; c++) {
                // A character starting here moves p to its first byte. With a second character at
                // offset 5, five bytes come from the first and eight from the second, so the 3
                // shared bytes are written once.
                if (grupos[c] == g && offsets[c] == int32_t(o)) {
                    fprintf(filedata, "CHAR%05u:\n", unsigned(c));
                    p = 8 * uint32_t(c);
                }
            }
            fprintf(filedata, "DEFB %u\n", unsigned(bunch[p]));
            p++;
        }
    }
    fclose(filedata);
    filedata = nullptr;
    printf("\nNumero final de bytes: %u, en %u grupos\n", total, groups);
}

int plain_main() {
    return tilefold_run(plain_pack, plain_write_groups);
}

// Returns the index of an equal earlier character, or appends the bytes and returns the new index;
// unlike insertchar it has no capacity limit.
int32_t plain_insert(const uint8_t *bytes) {
    int32_t count = int32_t(plain_store.size() / 8);
    for (int32_t i = 0; i < count; i++)
        if (memcmp(plain_store.data() + 8 * i, bytes, 8) == 0)
            return i;
    plain_store.insert(plain_store.end(), bytes, bytes + 8);
    return count;
}

void plain_store_reset() {
    plain_store.clear();
}

pack_snapshot take_snapshot(void (*write)()) {
    const size_t n = size_t(numchars);
    pack_snapshot s{{sumfilas, sumfilas + n},
                    {sumcolumnas, sumcolumnas + n},
                    {offsets, offsets + n},
                    {grupos, grupos + n},
                    {sizes, sizes + n},
                    join_f,
                    join_c,
                    join_val,
                    join,
                    {}};
    char *buffer = nullptr;
    size_t length = 0;
    filedata = open_memstream(&buffer, &length);
    if (!filedata) {
        perror("open_memstream");
        abort();
    }
    // The stream's buffer and length are final only once it is closed; the buffer is then ours to
    // free.
    write(); // closes filedata
    s.data.assign(buffer, length);
    free(buffer);
    return s;
}
