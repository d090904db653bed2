// tilefold: cuts the sprites of the working directory into 8x8 characters,
// keeps each distinct character once and writes them as assembler source,
// overlapping characters where their bytes agree.
#include "tilefold.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

uint8_t tempsev[tempsev_size];
FILE *filelabels = nullptr;
FILE *fileh = nullptr;

int32_t numchars = 0;
uint8_t bunch[bunch_size];
uint8_t character[8];

int32_t *sumfilas = nullptr;
int32_t *sumcolumnas = nullptr;
int32_t *offsets = nullptr;
int32_t *grupos = nullptr;
uint32_t *sizes = nullptr;
int32_t join_f, join_c, join_val, join;
static uint8_t *bigtable = nullptr;

FILE *filedata = nullptr;

// ---- Character store ----

int32_t insertchar() {
    for (int32_t i = 0; i < numchars; i++) {
        if (memcmp(bunch + 8 * i, character, 8) == 0)
            return i;
    }
    if (numchars >= max_chars)
        return -1;
    memcpy(bunch + 8 * numchars, character, 8);
    return numchars++;
}

int overlap(int32_t i, int32_t j) {
    if (i == j)
        return 0;
    const uint8_t *head = bunch + 8 * i;
    const uint8_t *tail = bunch + 8 * j;
    int best = 0;
    for (int len = 1; len < 8; len++) {
        if (memcmp(head, tail + 8 - len, len) == 0)
            best = len;
    }
    return best;
}

// ---- Sprite scan ----

static uint32_t word_at(const uint8_t *data, uint32_t offset) {
    return data[offset] | (uint32_t(data[offset + 1]) << 8);
}

static uint32_t chars_for(uint32_t pixels) {
    return (pixels >> 3) + ((pixels & 7) ? 1 : 0);
}

int check_sev_header(const uint8_t *data, uint32_t length) {
    if (length < uint32_t(sev_header_size))
        return 1;
    if (data[0] != 0x53 || data[1] != 0x65 || data[2] != 0x76 || data[3] != 0 || data[4] != 0)
        return 1;
    uint32_t version = data[5];
    uint32_t mask_mode = word_at(data, 6);
    uint32_t last_frame = word_at(data, 8);
    uint32_t width = word_at(data, 10);
    uint32_t height = word_at(data, 12);
    if (version == 0) {
        if (mask_mode != 1 || last_frame != 0)
            return 1;
    } else if (version == 6 || version == 8) {
        if (mask_mode > 2 || last_frame > 31)
            return 1;
    } else {
        return 1;
    }
    if (width > 256 || height > 192)
        return 1;
    uint64_t cells = uint64_t(chars_for(width)) * chars_for(height);
    uint64_t frame_bytes = cells * (mask_mode == 2 ? 17 : 9);
    if (sev_header_size + frame_bytes * (last_frame + 1) > length)
        return 1;
    return 0;
}

// Cuts one valid sprite file held in tempsev into cells and lists them.
static int list_frames(const std::string &label) {
    uint32_t version = tempsev[5];
    uint32_t mask_mode = word_at(tempsev, 6);
    uint32_t last_frame = word_at(tempsev, 8);
    uint32_t width = word_at(tempsev, 10);
    uint32_t height = word_at(tempsev, 12);

    fprintf(filelabels, "%s:\n\n", label.c_str());
    uint32_t width_chars = chars_for(width);
    uint32_t height_chars = chars_for(height);
    printf("Version: 0.%u\n", version);
    if (mask_mode == 2)
        printf("Mask will be ignored\n");
    printf("Size: %u x %u pixels, %u x %u chars\n", width, height, width_chars, height_chars);
    printf("Frames: %u\n", last_frame + 1);

    uint32_t cells = width_chars * height_chars;
    uint32_t pos = sev_header_size;
    for (uint32_t k = 0; k <= last_frame; k++) {
        fprintf(filelabels, "\n; Frame: %u\n", k);
        for (uint32_t cell = 0; cell < cells; cell++) {
            memcpy(character, tempsev + pos, 8);
            uint32_t attribute = tempsev[pos + 8];
            pos += 9;
            if (attribute == 0) {
                fprintf(filelabels, "DEFB 0\nDEFW 0\n");
                continue;
            }
            int32_t index = insertchar();
            if (index < 0) {
                printf("Too many distinct characters: the store holds %d\n", max_chars);
                return 1;
            }
            fprintf(filelabels, "DEFB %u\nDEFW CHAR%05u\n", attribute, unsigned(index));
        }
        if (mask_mode == 2)
            pos += 8 * cells;
    }
    return 0;
}

// The names of the working directory, in name order (bytes compared as
// unsigned), so that the same sprites give the same files everywhere.
static int list_directory(std::vector<std::string> &names) {
    std::error_code ec;
    std::filesystem::directory_iterator it(".", ec);
    if (ec)
        return 1;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return 1;
        names.push_back(it->path().filename().string());
    }
    if (ec)
        return 1;
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    return 0;
}

static int is_sprite_name(const std::string &name) {
    if (name.size() <= 4)
        return 0;
    char extension[5];
    for (int i = 0; i < 4; i++) {
        char ch = name[name.size() - 4 + i];
        extension[i] = (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
    }
    extension[4] = 0;
    return strcmp(extension, ".SEV") == 0;
}

static int close_labels() {
    if (filelabels) {
        fclose(filelabels);
        filelabels = nullptr;
    }
    return 1;
}

int scan_sprites() {
    std::vector<std::string> names;
    if (list_directory(names)) {
        printf("Error al abrir el directorio");
        return 1;
    }
    filelabels = fopen("labels.asm", "wb");
    if (!filelabels) {
        printf("Error al crear labels.asm");
        return 1;
    }
    for (const std::string &name : names) {
        if (!is_sprite_name(name))
            continue;
        std::string label = name.substr(0, std::min<size_t>(name.size() - 4, 255));
        printf("\nAbriendo %s\n", name.c_str());
        std::error_code ec;
        fileh = std::filesystem::is_directory(name, ec) ? nullptr : fopen(name.c_str(), "rb");
        if (!fileh) {
            printf("Error al abrir el archivo\n");
            return close_labels();
        }
        uint32_t length = uint32_t(fread(tempsev, 1, tempsev_size, fileh));
        printf("Leidos %u bytes\n", length);
        printf("Cerrando %s\n", name.c_str());
        fclose(fileh);
        fileh = nullptr;
        if (check_sev_header(tempsev, length)) {
            printf("Invalid file, ignoring\n");
            continue;
        }
        if (list_frames(label))
            return close_labels();
    }
    fclose(filelabels);
    filelabels = nullptr;
    return 0;
}

// ---- Overlap table and group packing ----

int allocate_tables() {
    size_t n = size_t(numchars);
    bigtable = static_cast<uint8_t *>(malloc(n * n));
    sumfilas = static_cast<int32_t *>(malloc(4 * n));
    sumcolumnas = static_cast<int32_t *>(malloc(4 * n));
    offsets = static_cast<int32_t *>(malloc(4 * n));
    grupos = static_cast<int32_t *>(malloc(4 * n));
    sizes = static_cast<uint32_t *>(malloc(4 * n));
    if (!bigtable || !sumfilas || !sumcolumnas || !offsets || !grupos || !sizes) {
        printf("Error al reservar memoria para las tablas");
        return 1;
    }
    return 0;
}

void build_tables() {
    int32_t n = numchars;
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++)
            bigtable[size_t(i) * n + j] = uint8_t(overlap(i, j));
    for (int32_t j = 0; j < n; j++) {
        int32_t column = 0, row = 0;
        for (int32_t k = 0; k < n; k++) {
            column += bigtable[size_t(k) * n + j];
            row += bigtable[size_t(j) * n + k];
        }
        sumcolumnas[j] = column;
        sumfilas[j] = row;
        offsets[j] = 0;
        sizes[j] = 8;
        grupos[j] = j;
    }
}

// Places the group of f behind the group of c, `shared` bytes overlapping.
static void merge_groups(int32_t f, int32_t c, int32_t shared) {
    int32_t n = numchars;
    uint32_t moved = sizes[f];
    int32_t target = grupos[c];
    for (int32_t k = 0; k < n; k++) {
        if (grupos[k] == f) {
            sizes[k] = 0;
            offsets[k] = offsets[k] + int32_t(sizes[target]) - shared;
            grupos[k] = target;
        }
    }
    sizes[target] = moved + sizes[target] - uint32_t(shared);
}

void phase1() {
    int32_t n = numchars;
    for (;;) {
        join_f = join_c = -1;
        join = n * n;
        join_val = 0;
        for (int32_t a = 0; a < n; a++) {
            if (sumfilas[a] < 0)
                continue;
            for (int32_t b = 0; b < n; b++) {
                if (b == a || sumcolumnas[b] < 0 || grupos[a] == grupos[b])
                    continue;
                int32_t v = bigtable[size_t(a) * n + b];
                int32_t s = sumfilas[a] + sumcolumnas[b];
                uint32_t m = sizes[grupos[a]] + sizes[grupos[b]] - uint32_t(v);
                if ((v > join_val && m <= max_group_size) ||
                    (v == join_val && s < join && m <= max_group_size)) {
                    join = s;
                    join_f = a;
                    join_c = b;
                    join_val = v;
                }
            }
        }
        if (join_val == 0)
            return;
        int32_t f = join_f, c = join_c, v = join_val;
        int32_t t = bigtable[size_t(grupos[c]) * n + grupos[f]];
        sumfilas[c] -= t;
        sumcolumnas[f] -= t;
        for (int32_t k = 0; k < n; k++) {
            if (sumfilas[k] > 0)
                sumfilas[k] -= bigtable[size_t(k) * n + c];
            if (sumcolumnas[k] > 0)
                sumcolumnas[k] -= bigtable[size_t(f) * n + k];
        }
        sumfilas[f] = -1;
        sumcolumnas[c] = -1;
        merge_groups(f, c, v);
    }
}

void phase2() {
    int32_t n = numchars;
    for (;;) {
        join_f = join_c = -1;
        join = 0;
        for (int32_t a = 0; a < n; a++) {
            if (sumfilas[a] < 0)
                continue;
            for (int32_t b = 0; b < n; b++) {
                if (sumcolumnas[b] < 0 || grupos[a] == grupos[b])
                    continue;
                uint32_t m = sizes[grupos[a]] + sizes[grupos[b]];
                if (m <= max_group_size && int32_t(m) > join) {
                    join = int32_t(m);
                    join_f = a;
                    join_c = b;
                }
            }
        }
        if (join == 0)
            return;
        sumfilas[join_f] = -1;
        sumcolumnas[join_c] = -1;
        merge_groups(join_f, join_c, 0);
    }
}

// ---- Group data output ----

void write_groups() {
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

// ---- The run ----

int tilefold_main() {
    if (scan_sprites())
        return 1;
    if (numchars < 1)
        return 0;
    if (allocate_tables())
        return 1;
    filedata = fopen("data.asm", "wb");
    if (!filedata) {
        printf("Error al crear data.asm");
        return 1;
    }
    printf("\nNumero total de caracteres: %u, ocupando %u bytes\n", unsigned(numchars),
           8 * unsigned(numchars));
    build_tables();
    phase1();
    phase2();
    write_groups();
    return 0;
}

void reset_tilefold() {
    numchars = 0;
    memset(bunch, 0, sizeof bunch);
    free(bigtable);
    free(sumfilas);
    free(sumcolumnas);
    free(offsets);
    free(grupos);
    free(sizes);
    bigtable = nullptr;
    sumfilas = sumcolumnas = offsets = grupos = nullptr;
    sizes = nullptr;
}
