// Overlap chaining, group packing and "data.asm", through whole runs.
#include "run_program.h"
#include "sev_fixture.h"
#include "sprite_art.h"
#include "tilefold.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

// "DEFB" lines of a group's bytes, each label line before the byte it names.
std::string group_text(unsigned number, const std::vector<uint8_t> &bytes,
                       const std::map<unsigned, unsigned> &labels_at) {
    std::string text =
        "\n;GRUPO " + std::to_string(number) + ": " + std::to_string(bytes.size()) + " bytes\n";
    for (size_t o = 0; o < bytes.size(); o++) {
        auto label = labels_at.find(unsigned(o));
        if (label != labels_at.end()) {
            char line[16];
            snprintf(line, sizeof line, "CHAR%05u:\n", label->second);
            text += line;
        }
        text += "DEFB " + std::to_string(bytes[o]) + "\n";
    }
    return text;
}

std::vector<uint8_t> concat(const std::vector<Pixels> &chars, const std::vector<int> &order) {
    std::vector<uint8_t> bytes;
    for (int i : order)
        bytes.insert(bytes.end(), chars[size_t(i)].begin(), chars[size_t(i)].end());
    return bytes;
}

std::string closing(unsigned chars, unsigned bytes, unsigned groups) {
    return "\nNumero total de caracteres: " + std::to_string(chars) + ", ocupando " +
           std::to_string(8 * chars) + " bytes\n" +
           "\nNumero final de bytes: " + std::to_string(bytes) + ", en " + std::to_string(groups) +
           " grupos\n";
}

// Runs tilefold on one sprite file holding `chars` in order.
RunResult run_on(const std::vector<Pixels> &chars) {
    write_file("s.sev", sev_of_cells(cells_of(chars)));
    return run_tilefold();
}

// Cuts off the per-file messages. When the total line is missing, find gives npos and substr
// throws std::out_of_range, which fails the test.
std::string tail_of(const std::string &out) {
    return out.substr(out.find("\nNumero total"));
}

// Characters 1 and 2 can both follow 0 with two shared bytes. The tie goes to the pair with the
// smaller overlap sums: counted as in plain_pack, 1 after 0 has 3 + 4 = 7 and 2 after 0 has 2 + 4
// = 6. So 2 lands at offset 6, and 1 follows it at 6 + 8 - 1 = 13, sharing the byte 01.
TEST(Pack, FirstWorkedExample) {
    TempDir dir;
    std::vector<Pixels> chars = {{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x01, 0x02},
                                 {0x01, 0x02, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25},
                                 {0x01, 0x02, 0x30, 0x31, 0x32, 0x33, 0x34, 0x01}};
    RunResult run = run_on(chars);
    EXPECT_EQ(run.status, 0);
    std::vector<uint8_t> bytes = {16, 17, 18, 19, 20, 21, 1,  2,  48, 49, 50,
                                  51, 52, 1,  2,  32, 33, 34, 35, 36, 37};
    EXPECT_EQ(read_file("data.asm"), group_text(0, bytes, {{0, 0}, {6, 2}, {13, 1}}));
    EXPECT_EQ(tail_of(run.out), closing(3, 21, 1));
}

// The four possible joins share two bytes each and have equal sums, so scan order decides: 2 goes
// behind 0, then 3 behind 1. Two groups of 14 bytes remain with nothing to share. The second phase
// meets 0 first as the one to move, so its group goes behind that of 1 and the result keeps number
// 1.
TEST(Pack, SecondWorkedExampleScanOrderAndPhaseTwo) {
    TempDir dir;
    std::vector<Pixels> chars = {{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x01, 0x02},
                                 {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0x01, 0x02},
                                 {0x01, 0x02, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5},
                                 {0x01, 0x02, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5}};
    RunResult run = run_on(chars);
    EXPECT_EQ(run.status, 0);
    // Group 1: character 1, 3 at 6, 0 at 14, 2 at 20.
    std::vector<uint8_t> bytes = concat(chars, {1});
    for (int i : {3, 0, 2}) {
        // Character 0 opens the appended group and keeps all its bytes; 3 and 2 drop the two they
        // share with the character in front: 8 + 6 + 8 + 6 = 28.
        size_t shared = i == 0 ? 0 : 2;
        bytes.insert(bytes.end(), chars[size_t(i)].begin() + long(shared), chars[size_t(i)].end());
    }
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(read_file("data.asm"), group_text(1, bytes, {{0, 1}, {6, 3}, {14, 0}, {20, 2}}));
    EXPECT_EQ(tail_of(run.out), closing(4, 28, 1));
}

TEST(Pack, SingleCharacterWritesOneGroupOfEightBytes) {
    TempDir dir;
    // The start of this character also matches its own end (0, 255), so a search that paired a
    // character with itself would go wrong here.
    std::vector<Pixels> chars = {{0, 255, 0, 255, 0, 255, 0, 255}};
    RunResult run = run_on(chars);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file("data.asm"), group_text(0, concat(chars, {0}), {{0, 0}}));
    EXPECT_EQ(tail_of(run.out), closing(1, 8, 1));
}

// Characters none of which overlaps another: first byte 0xAA, last 0x55 and
// the bytes between below 0xAA.
std::vector<Pixels> without_overlaps(int count) {
    std::vector<Pixels> chars;
    // Byte 1 makes the characters distinct. The rule for the bytes between holds for counts up to
    // 170; index 170 would put 0xAA inside a character.
    for (int i = 0; i < count; i++)
        chars.push_back({0xAA, uint8_t(i), 1, 2, 3, 4, uint8_t(i), 0x55});
    return chars;
}

TEST(Pack, FortyCharactersWithoutOverlapFillGroupsInScanOrder) {
    TempDir dir;
    std::vector<Pixels> chars = without_overlaps(40);
    RunResult run = run_on(chars);
    EXPECT_EQ(run.status, 0);
    std::vector<int> first, second;
    std::map<unsigned, unsigned> first_labels, second_labels;
    // In the second phase 0 moves behind 1, that group behind 2, and so on, so the highest index
    // ends up in front and numbers the group. 32 characters of 8 bytes fill the 256-byte limit
    // exactly, and 39 down to 32 form a second group of 64 bytes.
    for (int i = 31; i >= 0; i--) {
        first_labels[unsigned(8 * first.size())] = unsigned(i);
        first.push_back(i);
    }
    for (int i = 39; i >= 32; i--) {
        second_labels[unsigned(8 * second.size())] = unsigned(i);
        second.push_back(i);
    }
    EXPECT_EQ(read_file("data.asm"), group_text(31, concat(chars, first), first_labels) +
                                         group_text(39, concat(chars, second), second_labels));
    EXPECT_EQ(tail_of(run.out), closing(40, 320, 2));
}

TEST(Pack, LargestOverlapThatWouldPassTheLimitIsRefused) {
    TempDir dir;
    // A chain of 51 characters, each sharing 3 bytes with the one before it
    // (a_i, b_i, c_i, M, M, a_i+1, b_i+1, c_i+1), and Z, which character 50
    // may follow with 1 shared byte. The chain grows to 50 characters (253
    // bytes); the 3-byte overlap of character 50 would make 258 bytes, so it
    // goes behind Z instead.
    std::vector<Pixels> chars;
    // The leading bytes use separate ranges, 0 to 51, 60 to 111 and 120 to 171, clear of 200 and
    // 250, so no two characters overlap beyond the planned pairs.
    for (int i = 0; i <= 50; i++)
        chars.push_back({uint8_t(i), uint8_t(60 + i), uint8_t(120 + i), 200, 200, uint8_t(i + 1),
                         uint8_t(61 + i), uint8_t(121 + i)});
    chars.push_back({250, 250, 250, 250, 250, 250, 250, 50}); // Z, index 51
    RunResult run = run_on(chars);
    EXPECT_EQ(run.status, 0);
    std::vector<uint8_t> chain = concat(chars, {0});
    std::map<unsigned, unsigned> chain_labels = {{0, 0}};
    for (int i = 1; i < 50; i++) {
        // Taken before the append: the character begins three bytes before the current end, so 1
        // is at 5 and 2 at 10.
        chain_labels[unsigned(chain.size() - 3)] = unsigned(i);
        chain.insert(chain.end(), chars[size_t(i)].begin() + 3, chars[size_t(i)].end());
    }
    ASSERT_EQ(chain.size(), 253u);
    std::vector<uint8_t> tail = concat(chars, {51});
    tail.insert(tail.end(), chars[50].begin() + 1, chars[50].end());
    EXPECT_EQ(read_file("data.asm"),
              group_text(0, chain, chain_labels) + group_text(51, tail, {{0, 51}, {7, 50}}));
    EXPECT_EQ(tail_of(run.out), closing(52, 268, 2));
}

// Assembles "labels.asm" and "data.asm" of several sprite files with pasmo
// and checks that every record of a non-empty cell points at that cell's
// pixel bytes in the assembled binary.
TEST(Pack, OutputAssemblesAndEveryCellPointsAtItsPixels) {
#ifndef TILEFOLD_PASMO
    GTEST_SKIP() << "pasmo not found";
#else
    TempDir dir;
    std::vector<Cell> all; // every cell, in the order "labels.asm" lists them
    // Writes one sprite file and records its cells in `all`. The calls must follow the name order
    // of the files, or the records compared below would belong to other cells.
    auto frames_of = [&](const std::string &name, uint32_t shape, int frames, bool masks) {
        SevHeader header{uint8_t(masks ? 8 : 6), uint16_t(masks ? 2 : 1), uint16_t(frames - 1), 24,
                         16};
        std::vector<uint8_t> body;
        for (int f = 0; f < frames; f++) {
            sprite_art::Picture pic = sprite_art::shifted_frame(shape, f, f % 2 == 1);
            for (int cy = 0; cy < 2; cy++)
                for (int cx = 0; cx < 3; cx++) {
                    Cell cell{sprite_art::cell_bytes(pic, cx, cy), 0};
                    bool blank = cell.pixels == Pixels{};
                    // Attribute 0 marks an empty cell, so blank cells get it and drawn ones a
                    // value from 0x40 to 0x47, which can't be zero.
                    cell.attribute = blank ? 0 : uint8_t(0x40 + (cx + 2 * cy + f) % 8);
                    body.insert(body.end(), cell.pixels.begin(), cell.pixels.end());
                    body.push_back(cell.attribute);
                    all.push_back(cell);
                }
            if (masks)
                body.insert(body.end(), 6 * 8, 0xFF);
        }
        write_file(name, sev_bytes(header, body));
    };
    // Taken in name order: enemy, hero, ship.
    frames_of("enemy.SEV", 11, 4, true);
    frames_of("hero.sev", 7, 8, false);
    frames_of("ship.sev", 1002, 8, false);
    RunResult run = run_tilefold();
    ASSERT_EQ(run.status, 0);

    // A nonzero origin keeps a real pointer distinct from the 0 of an empty cell. With 20 frames
    // of 6 cells the records take 360 bytes, so the pixel data starts at 33128.
    const unsigned org = 32768;
    write_file("all.asm", {});
    std::string wrapper =
        "\tORG " + std::to_string(org) + "\n\tINCLUDE \"labels.asm\"\n\tINCLUDE \"data.asm\"\n";
    write_file("all.asm", std::vector<uint8_t>(wrapper.begin(), wrapper.end()));
    testsupport::Outcome pasmo =
        testsupport::run_program(TILEFOLD_PASMO, {"--bin", "all.asm", "all.bin"}, dir.path());
    ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;
    std::string binary = read_file("all.bin");

    size_t defb_lines = 0;
    for (const std::string &line : split_lines(read_file("data.asm")))
        defb_lines += line.rfind("DEFB ", 0) == 0;
    ASSERT_EQ(binary.size(), 3 * all.size() + defb_lines);
    for (size_t r = 0; r < all.size(); r++) {
        const Cell &cell = all[r];
        uint8_t attribute = uint8_t(binary[3 * r]);
        // DEFW stores the low byte first: 0x68, 0x81 is 0x8168, or 33128. The casts keep a signed
        // char from spreading its sign into the upper bits.
        unsigned pointer = uint8_t(binary[3 * r + 1]) | (uint8_t(binary[3 * r + 2]) << 8);
        ASSERT_EQ(attribute, cell.attribute) << "record " << r;
        if (cell.attribute == 0) {
            EXPECT_EQ(pointer, 0u) << "record " << r;
            continue;
        }
        // These two checks must stop the test, because the substr below would throw on a pointer
        // outside the binary.
        ASSERT_GE(pointer, org + 3 * all.size()) << "record " << r;
        ASSERT_LE(pointer + 8, org + binary.size()) << "record " << r;
        EXPECT_EQ(binary.substr(pointer - org, 8),
                  std::string(cell.pixels.begin(), cell.pixels.end()))
            << "record " << r;
    }
    EXPECT_LT(defb_lines, 8u * unsigned(numchars)); // the sprites do overlap
#endif
}

} // namespace
