// The sprite scan: lists the ".SEV" files of the working directory in name
// order, checks each header, cuts every frame into 8x8 cells, hands the cells
// to the character store and writes "labels.asm".
#include "tilefold.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

uint8_t tempsev[tempsev_size];
FILE *filelabels = nullptr;
FILE *fileh = nullptr;
SevFields sev;

using sev_format::chars_for;

int check_sev_header(const uint8_t *data, uint32_t length) {
    return sev_format::check(data, length, sev) == sev_format::problem::none ? 0 : 1;
}

// Cuts the sprite file held in tempsev, whose header check_sev_header has
// decoded into sev and found valid, into cells and lists them.
static int list_frames(const std::string &label) {
    fprintf(filelabels, "%s:\n\n", label.c_str());
    uint32_t width_chars = chars_for(sev.width);
    uint32_t height_chars = chars_for(sev.height);
    printf("Version: 0.%u\n", sev.version);
    if (sev.mask_mode == sev_format::mask_mode_masks)
        printf("Mask will be ignored\n");
    printf("Size: %u x %u pixels, %u x %u chars\n", sev.width, sev.height, width_chars,
           height_chars);
    printf("Frames: %u\n", sev.last_frame + 1);

    uint32_t cells = width_chars * height_chars;
    uint32_t pos = sev_header_size;
    for (uint32_t k = 0; k <= sev.last_frame; k++) {
        fprintf(filelabels, "\n; Frame: %u\n", k);
        for (uint32_t cell = 0; cell < cells; cell++) {
            memcpy(character, tempsev + pos, 8);
            uint32_t attribute = tempsev[pos + 8];
            pos += sev_format::cell_bytes;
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
        if (sev.mask_mode == sev_format::mask_mode_masks)
            pos += sev_format::mask_bytes * cells;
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

static bool is_letter(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

bool is_assembler_label(const std::string &label) {
    if (label.empty() || !is_letter(label[0]))
        return false;
    for (char ch : label)
        if (!is_letter(ch) && !(ch >= '0' && ch <= '9'))
            return false;
    return true;
}

// Reads the open sprite file whole into tempsev. Returns the number of bytes
// read, or -1 when the file holds more than tempsev_size bytes; then `size`
// is its size when the file system knows it, 0 otherwise (a stream).
static int64_t read_sprite(uint64_t &size) {
    struct stat st;
    size = 0;
    if (fstat(fileno(fileh), &st) == 0 && S_ISREG(st.st_mode)) {
        size = uint64_t(st.st_size);
        if (size > uint64_t(tempsev_size))
            return -1;
    }
    size_t length = fread(tempsev, 1, tempsev_size, fileh);
    if (length == size_t(tempsev_size) && fgetc(fileh) != EOF) {
        // A file that grew while it was read, or a stream without a size.
        if (size <= uint64_t(tempsev_size))
            size = 0;
        return -1;
    }
    return int64_t(length);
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
        uint64_t size;
        int64_t length = read_sprite(size);
        if (length >= 0)
            printf("Leidos %u bytes\n", uint32_t(length));
        printf("Cerrando %s\n", name.c_str());
        fclose(fileh);
        fileh = nullptr;
        if (length < 0) {
            if (size)
                printf("File too large: %llu bytes, at most %d are read; ignoring\n",
                       (unsigned long long)size, tempsev_size);
            else
                printf("File too large: more than %d bytes; ignoring\n", tempsev_size);
            continue;
        }
        sev_format::problem problem = sev_format::check(tempsev, uint32_t(length), sev);
        if (problem != sev_format::problem::none) {
            printf("Invalid file, ignoring\n");
            printf("%s\n",
                   sev_format::problem_detail(problem, tempsev, uint32_t(length), sev).c_str());
            continue;
        }
        if (!is_assembler_label(label))
            printf("Warning: %s gives the label \"%s\", which an assembler does not take "
                   "(a letter or _, then letters, digits and _)\n",
                   name.c_str(), label.c_str());
        if (list_frames(label))
            return close_labels();
    }
    fclose(filelabels);
    filelabels = nullptr;
    return 0;
}
