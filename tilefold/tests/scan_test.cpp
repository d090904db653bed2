// The sprite scan, the character store and "labels.asm".
#include "sev_fixture.h"
#include "tilefold.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

// With 0xEE in last place and no first byte in these tests equal to it, no character's start can
// match another's end, so two characters pack to a full 16 bytes.
Pixels px(uint8_t first, uint8_t last = 0xEE) {
    return {first, 1, 2, 3, 4, 5, 6, last};
}

TEST(Scan, LabelsOfTheShipExample) {
    TempDir dir;
    Cell first{px(0x81), 71}, second{px(0x42), 71};
    Cell empty{px(0x99), 0}; // pixels set, but the attribute byte makes it empty
    SevHeader header;
    header.last_frame = 1;
    header.width = 16;
    std::vector<uint8_t> body;
    // Frame 0 is `first` and the empty cell, frame 1 is `second` and `first` again. The repeat
    // takes index 0 and the skipped pixels take no index, so `second` is 1.
    for (const Cell &cell : {first, empty, second, first}) {
        body.insert(body.end(), cell.pixels.begin(), cell.pixels.end());
        body.push_back(cell.attribute);
    }
    write_file("ship.sev", sev_bytes(header, body));

    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file("labels.asm"), "ship:\n\n"
                                       "\n; Frame: 0\nDEFB 71\nDEFW CHAR00000\nDEFB 0\nDEFW 0\n"
                                       "\n; Frame: 1\nDEFB 71\nDEFW CHAR00001\nDEFB 71\nDEFW "
                                       "CHAR00000\n");
    EXPECT_EQ(run.out, "\nAbriendo ship.sev\nLeidos 50 bytes\nCerrando ship.sev\n"
                       "Version: 0.6\nSize: 16 x 8 pixels, 2 x 1 chars\nFrames: 2\n"
                       "\nNumero total de caracteres: 2, ocupando 16 bytes\n"
                       "\nNumero final de bytes: 16, en 1 grupos\n");
    EXPECT_EQ(numchars, 2);
}

TEST(Scan, NameTestNameOrderAndNumberingAcrossFiles) {
    TempDir dir;
    std::vector<uint8_t> one = sev_of_cells({{px(1), 5}});
    // px(1) comes here with another attribute. A character is its pixels alone, so this cell
    // shares CHAR00000 with the files that use attribute 5.
    std::vector<uint8_t> two = sev_of_cells({{px(2), 6}, {px(1), 9}});
    // Written out of name order, so the numbering below shows that the program sorts: C.SEV is
    // scanned first and gives px(1) index 0.
    write_file("b.sev", one);
    write_file("a.sev", two);
    write_file("C.SEV", one);
    write_file("Hero.Sev", one);
    write_file(".SEV", two);      // name too short: skipped
    write_file("x.SEV.bak", two); // wrong extension
    write_file("notes.txt", two);

    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 0);
    // Name order, bytes unsigned: "C.SEV" < "Hero.Sev" < "a.sev" < "b.sev".
    EXPECT_EQ(read_file("labels.asm"), "C:\n\n\n; Frame: 0\nDEFB 5\nDEFW CHAR00000\n"
                                       "Hero:\n\n\n; Frame: 0\nDEFB 5\nDEFW CHAR00000\n"
                                       "a:\n\n\n; Frame: 0\nDEFB 6\nDEFW CHAR00001\n"
                                       "DEFB 9\nDEFW CHAR00000\n"
                                       "b:\n\n\n; Frame: 0\nDEFB 5\nDEFW CHAR00000\n");
    EXPECT_EQ(run.out.find("Abriendo .SEV"), std::string::npos);
    EXPECT_EQ(run.out.find("x.SEV.bak"), std::string::npos);
    EXPECT_EQ(numchars, 2);
}

TEST(Scan, NoSpriteFilesGivesEmptyLabelsAndNoData) {
    TempDir dir;
    write_file("readme.txt", {1, 2, 3});
    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 0);
    // Without sprites the total lines and data.asm are left out, while labels.asm is still
    // created, empty.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(file_exists("labels.asm"));
    EXPECT_EQ(read_file("labels.asm"), "");
    EXPECT_FALSE(file_exists("data.asm"));
}

TEST(Scan, DirectoryNamedLikeASpriteStopsTheRun) {
    TempDir dir;
    write_file("a.sev", sev_of_cells({{px(1), 5}}));
    // The name passes the sprite test, but a directory can't be read as a file. That is fatal,
    // unlike invalid content: c.sev is never reached, while the labels of a.sev stay on disk.
    std::filesystem::create_directory("b.SEV");
    write_file("c.sev", sev_of_cells({{px(2), 5}}));
    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nAbriendo b.SEV\nError al abrir el archivo\n"), std::string::npos);
    EXPECT_EQ(run.out.find("c.sev"), std::string::npos);
    EXPECT_EQ(read_file("labels.asm"), "a:\n\n\n; Frame: 0\nDEFB 5\nDEFW CHAR00000\n");
    EXPECT_FALSE(file_exists("data.asm"));
}

TEST(Scan, OutputFilesThatCannotBeCreated) {
    {
        TempDir dir;
        write_file("a.sev", sev_of_cells({{px(1), 5}}));
        std::filesystem::create_directory("labels.asm");
        RunResult run = run_tilefold();
        EXPECT_EQ(run.status, 1);
        // The error is the whole output, so labels.asm must be created before the first sprite is
        // opened.
        EXPECT_EQ(run.out, "Error al crear labels.asm");
    }
    TempDir dir;
    write_file("a.sev", sev_of_cells({{px(1), 5}}));
    std::filesystem::create_directory("data.asm");
    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 1);
    // data.asm is created after the scan and before the totals are printed, so the error directly
    // follows the last frame count.
    EXPECT_EQ(run.out.substr(run.out.find("Frames: 1\n")), "Frames: 1\nError al crear data.asm");
    EXPECT_EQ(read_file("labels.asm"), "a:\n\n\n; Frame: 0\nDEFB 5\nDEFW CHAR00000\n");
}

struct HeaderCase {
    const char *what;
    SevHeader header;
    int body_bytes; // -1: exactly what the frames (and masks) need
    bool valid;
    int poke_at = -1; // a header byte changed after building
    uint8_t poke_value = 0;
};

TEST(Scan, HeaderValidityRules) {
    auto h = [](uint8_t version, uint16_t mask, uint16_t last, uint16_t w, uint16_t ht) {
        return SevHeader{version, mask, last, w, ht};
    };
    // Limits come in pairs, one value accepted and the next refused: 32 and 33 frames, width 256
    // and 257. Two bodies are too short: 2 cells of 9 bytes in 2 frames need 36 and get 35; 2
    // cells with masks need 34 and get 18, which covers pixels and attributes alone.
    const HeaderCase cases[] = {
        {"version 6", h(6, 0, 0, 8, 8), -1, true},
        {"version 8 with masks", h(8, 2, 1, 16, 8), -1, true},
        {"version 0", h(0, 1, 0, 8, 8), -1, true},
        {"version 7", h(7, 0, 0, 8, 8), -1, false},
        {"version 0, mask 2", h(0, 2, 0, 8, 8), -1, false},
        {"version 0, mask 0", h(0, 0, 0, 8, 8), -1, false},
        {"version 0, two frames", h(0, 1, 1, 8, 8), -1, false},
        {"mask 3", h(6, 3, 0, 8, 8), -1, false},
        {"32 frames", h(6, 0, 31, 8, 8), -1, true},
        {"33 frames", h(6, 0, 32, 8, 8), -1, false},
        {"width 256, height 192", h(6, 0, 0, 256, 192), -1, true},
        {"width 257", h(6, 0, 0, 257, 8), -1, false},
        {"height 193", h(6, 0, 0, 8, 193), -1, false},
        {"width 0", h(6, 0, 3, 0, 8), -1, true},
        {"height 0", h(6, 0, 0, 8, 0), -1, true},
        {"frames one byte short", h(6, 0, 1, 16, 8), 35, false},
        {"masks missing", h(8, 2, 0, 16, 8), 18, false},
        {"bad magic", h(6, 0, 0, 8, 8), -1, false, 1, 'E'},
        {"byte 3 not zero", h(6, 0, 0, 8, 8), -1, false, 3, 1},
        {"byte 4 not zero", h(6, 0, 0, 8, 8), -1, false, 4, 1},
    };
    for (const HeaderCase &c : cases) {
        // Sizes round up to cells, so 257 wide becomes 33. The body is then long enough for the
        // stated size, and that case can fail by its width alone.
        uint32_t w = (c.header.width + 7u) / 8, ht = (c.header.height + 7u) / 8;
        uint32_t need = w * ht * (c.header.mask_mode == 2 ? 17 : 9) * (c.header.last_frame + 1u);
        std::vector<uint8_t> body(c.body_bytes < 0 ? need : uint32_t(c.body_bytes), 0);
        std::vector<uint8_t> file = sev_bytes(c.header, body);
        if (c.poke_at >= 0)
            file[size_t(c.poke_at)] = c.poke_value;
        EXPECT_EQ(check_sev_header(file.data(), uint32_t(file.size())), c.valid ? 0 : 1) << c.what;
    }
    // A sprite of size 0 x 0 needs no body, so the bare header is a valid file, and the lengths
    // below it, 0 to 13, must be refused.
    std::vector<uint8_t> file = sev_bytes(h(6, 0, 0, 0, 0), {});
    for (uint32_t length = 0; length < uint32_t(sev_header_size); length++)
        EXPECT_EQ(check_sev_header(file.data(), length), 1) << "header cut to " << length;
    EXPECT_EQ(check_sev_header(file.data(), uint32_t(sev_header_size)), 0);
}

TEST(Scan, InvalidAndShortFilesAreReportedAndLeaveNoTrace) {
    TempDir dir;
    std::vector<uint8_t> bad = sev_of_cells({{px(3), 5}});
    bad[5] = 7;
    write_file("a.sev", bad);
    write_file("b.sev", {0x53, 0x65, 0x76});
    // Two cells make 14 + 18 = 32 bytes. Dropping the last attribute leaves 31, and even the
    // intact first cell must then not be used.
    std::vector<uint8_t> cut = sev_of_cells({{px(4), 5}, {px(5), 5}});
    cut.pop_back();
    write_file("c.sev", cut);
    write_file("d.sev", sev_of_cells({{px(6), 5}}));
    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Leidos 23 bytes\nCerrando a.sev\nInvalid file, ignoring\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("Leidos 3 bytes\nCerrando b.sev\nInvalid file, ignoring\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("Leidos 31 bytes\nCerrando c.sev\nInvalid file, ignoring\n"),
              std::string::npos);
    // d.sev gets CHAR00000, which shows that no pixels of the refused files entered the store;
    // their names give no label either.
    EXPECT_EQ(read_file("labels.asm"), "d:\n\n\n; Frame: 0\nDEFB 5\nDEFW CHAR00000\n");
    EXPECT_EQ(numchars, 1);
}

TEST(Scan, MasksAreSkippedAndOddWidthsRoundUp) {
    TempDir dir;
    // Version 8, masks, width 9 (2 cells), 2 frames. The mask bytes would be
    // new characters if they were read as cells.
    SevHeader header{8, 2, 1, 9, 8};
    std::vector<uint8_t> body;
    for (int frame = 0; frame < 2; frame++) {
        for (int cell = 0; cell < 2; cell++) {
            // The first bytes are 0, 1, 16 and 17, so the four cells are four new characters, and
            // attributes 1 and 2 keep them from counting as empty.
            Pixels p = px(uint8_t(16 * frame + cell));
            body.insert(body.end(), p.begin(), p.end());
            body.push_back(uint8_t(1 + cell));
        }
        // Two cells of eight mask bytes close the frame; a reader that didn't step over them would
        // start frame 1 in the wrong place.
        body.insert(body.end(), 16, 0xAB);
    }
    write_file("m.sev", sev_bytes(header, body));
    // Width 0: frame lines only.
    write_file("z.sev", sev_bytes({6, 1, 2, 0, 8}, {}));
    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Version: 0.8\nMask will be ignored\nSize: 9 x 8 pixels, 2 x 1 chars\n"
                           "Frames: 2\n"),
              std::string::npos);
    EXPECT_EQ(read_file("labels.asm"),
              "m:\n\n"
              "\n; Frame: 0\nDEFB 1\nDEFW CHAR00000\nDEFB 2\nDEFW CHAR00001\n"
              "\n; Frame: 1\nDEFB 1\nDEFW CHAR00002\nDEFB 2\nDEFW CHAR00003\n"
              "z:\n\n\n; Frame: 0\n\n; Frame: 1\n\n; Frame: 2\n");
    EXPECT_EQ(numchars, 4);
}

TEST(Scan, AFileIsReadWhole) {
    TempDir dir;
    std::vector<uint8_t> file = sev_of_cells({{px(1), 5}});
    // The single cell ends after 23 bytes. The padding behind it is read and counted but doesn't
    // make the file invalid.
    file.resize(60000, 0xFF);
    write_file("big.sev", file);
    // Frames that need more bytes than the file holds make it invalid.
    std::vector<uint8_t> far = sev_bytes({6, 0, 31, 256, 192}, std::vector<uint8_t>(50000, 1));
    write_file("far.sev", far);
    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Abriendo big.sev\nLeidos 60000 bytes\nCerrando big.sev\nVersion"),
              std::string::npos);
    EXPECT_NE(run.out.find("Leidos 50014 bytes\nCerrando far.sev\nInvalid file, ignoring\n"),
              std::string::npos);
    EXPECT_EQ(read_file("labels.asm"), "big:\n\n\n; Frame: 0\nDEFB 5\nDEFW CHAR00000\n");
}

TEST(Scan, AssemblerLabels) {
    // A label is a nonempty run of letters, digits and underscores that doesn't start with a
    // digit. The bytes 0xC3 and 0xA9 lie outside ASCII and are refused.
    const struct {
        const char *label;
        bool valid;
    } cases[] = {{"hero", true},         {"_", true},    {"Big_Man9", true}, {"_1up", true},
                 {"big-man", false},     {"1up", false}, {"a.b", false},     {"x y", false},
                 {"caf\xc3\xa9", false}, {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(is_assembler_label(c.label), c.valid) << '"' << c.label << '"';
}

TEST(Store, InsertcharKeepsFirstIndexAndCapacity) {
    reset_tilefold();
    // All-zero pixels must count as a stored character, not as a free place, and a difference in
    // the last byte alone must make a new one.
    const Pixels zero{}, last_differs{0, 0, 0, 0, 0, 0, 0, 1};
    memcpy(character, zero.data(), 8);
    EXPECT_EQ(insertchar(), 0);
    EXPECT_EQ(numchars, 1);
    memcpy(character, last_differs.data(), 8);
    EXPECT_EQ(insertchar(), 1);
    memcpy(character, zero.data(), 8);
    EXPECT_EQ(insertchar(), 0);
    EXPECT_EQ(numchars, 2);

    // Fill the store up to its capacity.
    for (int32_t i = 2; i < max_chars; i++) {
        uint8_t bytes[8] = {0xC0, uint8_t(i >> 8), uint8_t(i), 0, 0, 0, 0, 0};
        memcpy(character, bytes, 8);
        ASSERT_EQ(insertchar(), i);
    }
    EXPECT_EQ(numchars, max_chars);
    // A full store still finds a known character. A new one gives -1 and leaves the count as it
    // was.
    memcpy(character, last_differs.data(), 8);
    EXPECT_EQ(insertchar(), 1);
    uint8_t fresh[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(character, fresh, 8);
    EXPECT_EQ(insertchar(), -1);
    EXPECT_EQ(numchars, max_chars);
    reset_tilefold();
}

TEST(Scan, The32769thCharacterStopsTheRun) {
    TempDir dir;
    // Seven files of 7 frames of 32 x 24 cells (48398 bytes each), all cells new.
    int32_t next = 0;
    // A file holds 7 * 768 = 5376 cells. Six files make 32256 characters, so the seventh fills the
    // store with its first 512 cells and fails on the next one. `next` runs on across files to
    // keep the cells distinct, and attribute 3 keeps them from counting as empty.
    for (int file = 0; file < 7; file++) {
        std::vector<uint8_t> body;
        for (int cell = 0; cell < 7 * 768; cell++, next++) {
            uint8_t bytes[9] = {
                0x5A, uint8_t(next >> 16), uint8_t(next >> 8), uint8_t(next), 0, 0, 0, 0, 3};
            body.insert(body.end(), bytes, bytes + 9);
        }
        write_file("f" + std::to_string(file) + ".sev", sev_bytes({6, 0, 6, 256, 192}, body));
    }
    RunResult run = run_tilefold();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Too many distinct characters: the store holds 32768\n"),
              std::string::npos);
    EXPECT_EQ(numchars, max_chars);
    EXPECT_FALSE(file_exists("data.asm"));
    // Labels written before the failure stay: the last accepted index, 32767, is there, and the
    // refused character is not named.
    std::string labels = read_file("labels.asm");
    EXPECT_NE(labels.find("DEFW CHAR32767\n"), std::string::npos);
    EXPECT_EQ(labels.find("CHAR32768"), std::string::npos);
}

} // namespace
