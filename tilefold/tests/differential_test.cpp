// The program's character lookup and packing search against the plain scans
// they replace, on many generated inputs: the same indices, the same tables,
// the same "data.asm", "labels.asm" and standard output.
#include "plain_scans.h"
#include "sev_fixture.h"
#include "sprite_art.h"
#include "tilefold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using sprite_art::Rng;
using Gen = std::function<std::vector<Pixels>(Rng &, int)>;

// Bytes from a tiny alphabet: many overlaps, many equal sums.
Gen from_alphabet(std::vector<uint8_t> alphabet) {
    // The alphabet is captured by value, so the generator stays usable after the argument is gone.
    // Duplicates are allowed, and the store folds them into one entry.
    return [alphabet](Rng &rng, int n) {
        std::vector<Pixels> chars;
        for (int i = 0; i < n; i++) {
            Pixels p;
            for (uint8_t &byte : p)
                byte = alphabet[size_t(rng.below(int(alphabet.size())))];
            chars.push_back(p);
        }
        return chars;
    };
}

// The 8-byte windows of random sequences: overlaps of 7, 6, ... between
// neighbours, chains that run into the 256-byte limit.
Gen windows(int alphabet, int run) {
    // A sequence of run + 7 bytes holds exactly run windows, and neighbours share 7 bytes: run 40
    // takes 47 bytes, so n = 160 needs four sequences. With run 300 the 307 bytes exceed the group
    // limit, so the chain cannot end up as one group.
    return [alphabet, run](Rng &rng, int n) {
        std::vector<Pixels> chars;
        while (int(chars.size()) < n) {
            std::vector<uint8_t> sequence(size_t(run + 7));
            for (uint8_t &byte : sequence)
                byte = uint8_t(rng.below(alphabet));
            for (int i = 0; i < run && int(chars.size()) < n; i++) {
                Pixels p;
                std::copy(sequence.begin() + i, sequence.begin() + i + 8, p.begin());
                chars.push_back(p);
            }
        }
        return chars;
    };
}

// Characters that overlap nothing, or chains of equal length: every group has
// the same size when phase 2 starts.
Gen equal_groups(int chain) {
    // Characters of one id can overlap by a single byte: for chain 3 and id 5, links 0 and 1 end
    // in 0x15 and links 1 and 2 begin with it. The ends stay within 0x10 to 0xD7, apart from the
    // markers 0xE0, 0xE1, 0xF0 and 0xF1, which rules out longer overlaps. Ids must stay below 200,
    // or two chains would share an end byte.
    return [chain](Rng &rng, int n) {
        std::vector<Pixels> chars;
        for (int i = 0; i < n; i++) {
            int link = i % chain, id = i / chain;
            uint8_t lead = uint8_t(0x10 + (link == 0 ? 0 : id % 200));
            uint8_t end = uint8_t(0x10 + id % 200);
            // The first link gets a lead that no character ends with, and the last link an end
            // that none begins with. With chain 1 both apply to each character, so nothing
            // overlaps.
            if (link == 0)
                lead = 0xF0;
            if (link == chain - 1)
                end = 0xF1;
            chars.push_back({lead, 0xE0, uint8_t(id), uint8_t(id >> 8), uint8_t(link),
                             uint8_t(rng.below(2)), 0xE1, end});
        }
        std::vector<Pixels> shuffled = chars;
        // Store indices follow the order of insertion, so shuffling keeps the links of a chain
        // from getting consecutive numbers.
        for (size_t i = shuffled.size(); i > 1; i--)
            std::swap(shuffled[i - 1], shuffled[size_t(rng.below(int(i)))]);
        return shuffled;
    };
}

Gen sprites() {
    return [](Rng &rng, int n) {
        return sprite_art::distinct_characters(rng.next() % 5000, size_t(n));
    };
}

struct Case {
    const char *name;
    Gen gen;
    int n;
};

// The packed tables and "data.asm", with what the writer printed.
struct Snapshot : pack_snapshot {
    std::string out;
};

Snapshot snapshot(void (*write)()) {
    Snapshot s;
    fflush(stdout);
    testing::internal::CaptureStdout();
    static_cast<pack_snapshot &>(s) = take_snapshot(write);
    fflush(stdout);
    s.out = testing::internal::GetCapturedStdout();
    return s;
}

struct Coverage {
    int negative_heads = 0; // cases where a head's row sum was driven below zero
    int full_groups = 0;    // cases with a group of more than 248 bytes
};

// Returns void because the ASSERT macros need it; a failed one leaves only this case, and the
// caller goes on with the next.
void compare_on(const Case &c, uint64_t seed, Coverage &coverage) {
    SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(c.n) +
                 " seed=" + std::to_string(seed));
    Rng rng(seed);
    std::vector<Pixels> input = c.gen(rng, c.n);
    // Feed some characters twice so that the lookup finds old ones too.
    for (int i = 0; i < c.n / 4; i++)
        input.push_back(input[size_t(rng.below(int(input.size())))]);

    reset_tilefold();
    plain_store_reset();
    for (const Pixels &p : input) {
        memcpy(character, p.data(), 8);
        // Comparing at each insertion checks both the numbering by first appearance and the lookup
        // of repeated characters.
        ASSERT_EQ(insertchar(), plain_insert(p.data()));
    }
    ASSERT_EQ(allocate_tables(), 0);
    build_tables();
    phase1();
    phase2();
    // Must be taken before plain_pack, which overwrites the tables read here.
    Snapshot fast = snapshot(write_groups);
    plain_pack();
    Snapshot plain = snapshot(plain_write_groups);

    EXPECT_EQ(fast.sumfilas, plain.sumfilas);
    EXPECT_EQ(fast.sumcolumnas, plain.sumcolumnas);
    EXPECT_EQ(fast.grupos, plain.grupos);
    EXPECT_EQ(fast.offsets, plain.offsets);
    EXPECT_EQ(fast.sizes, plain.sizes);
    // phase2 stops when no pair fits, with join_f and join_c at -1 and join at 0, so the plain
    // search has to finish in that state too.
    EXPECT_EQ(std::tie(fast.join_f, fast.join_c, fast.join_val, fast.join),
              std::tie(plain.join_f, plain.join_c, plain.join_val, plain.join));
    EXPECT_EQ(fast.out, plain.out);
    // A plain bool keeps a failure from printing both files in full.
    EXPECT_TRUE(fast.data == plain.data) << "data.asm differs";

    // A character still first of its group was never placed behind another,
    // so a negative row sum there comes from the adjustments alone.
    for (int32_t k = 0; k < numchars; k++) {
        // merge_groups keeps the group number of the front group, so a character placed behind
        // another no longer has its own index in grupos.
        if (plain.grupos[size_t(k)] == k && plain.sumfilas[size_t(k)] < 0) {
            coverage.negative_heads++;
            break;
        }
    }
    if (*std::max_element(plain.sizes.begin(), plain.sizes.end()) > 248)
        coverage.full_groups++;
}

TEST(Differential, SearchChoosesThePlainScansPairs) {
    TempDir dir;
    const Case cases[] = {
        {"four bytes", from_alphabet({0x00, 0x01, 0x80, 0xFF}), 120},
        {"two bytes, ties everywhere", from_alphabet({0x00, 0xFF}), 160},
        {"three bytes", from_alphabet({0x00, 0x18, 0x3C}), 200},
        {"random", from_alphabet([] {
             std::vector<uint8_t> all;
             for (int b = 0; b < 256; b++)
                 all.push_back(uint8_t(b));
             return all;
         }()),
         150},
        {"windows, small alphabet", windows(3, 40), 160},
        {"windows, near the limit", windows(256, 300), 300},
        {"windows, many chains", windows(256, 60), 240},
        {"no overlaps, equal sizes", equal_groups(1), 90},
        {"chains of three, equal sizes", equal_groups(3), 150},
        {"sprites", sprites(), 250},
        {"tiny", from_alphabet({0x00, 0x01}), 3},
    };
    Coverage coverage;
    // Eleven cases with six seeds each. The trace prints the final seed, such as 7919 + 120 = 8039
    // for the first run, which is enough to repeat it.
    for (const Case &c : cases)
        for (uint64_t seed = 1; seed <= 6; seed++)
            compare_on(c, seed * 7919 + uint64_t(c.n), coverage);
    // The inputs must reach the odd corners the search has to match.
    EXPECT_GT(coverage.negative_heads, 0);
    // Without these checks, a changed generator could stop reaching the corners while the
    // comparisons still passed.
    EXPECT_GT(coverage.full_groups, 0);
    reset_tilefold();
}

TEST(Differential, WholeRunsGiveTheSameFilesAndOutput) {
    // Everything derives from the seed, so calling this once per directory gives both runs
    // identical sprite files.
    auto make_files = [](uint64_t seed) {
        Rng rng(seed);
        std::vector<Cell> cells;
        // About a third of the cells get attribute 0, which the scan writes as an empty cell
        // without storing its character.
        for (const Pixels &p : sprite_art::distinct_characters(uint32_t(seed), 120))
            cells.push_back({p, uint8_t(rng.below(3) == 0 ? 0 : 1 + rng.below(255))});
        write_file("sprites.sev", sev_of_cells(cells));
        std::vector<Cell> noisy;
        for (const Pixels &p : from_alphabet({0, 1, 0x80})(rng, 150))
            noisy.push_back({p, uint8_t(1 + rng.below(7))});
        // In byte order the capital N sorts before the lower-case names, so this file's characters
        // are numbered first. It also exercises the upper-case extension.
        write_file("Noise.SEV", sev_of_cells(noisy));
        // Four bytes are fewer than the 14-byte header, so the scan reports the file as invalid
        // and carries on.
        write_file("broken.sev", {0x53, 0x65, 0x76, 0});
    };
    for (uint64_t seed = 1; seed <= 4; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string labels, data;
        RunResult fast;
        {
            // The inner block gives the first run its own directory, and its files must be read
            // before the block ends.
            TempDir dir;
            make_files(seed);
            fast = run_tilefold();
            labels = read_file("labels.asm");
            data = read_file("data.asm");
        }
        TempDir dir;
        make_files(seed);
        reset_tilefold();
        fflush(stdout);
        testing::internal::CaptureStdout();
        int status = plain_main();
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(fast.status, status);
        EXPECT_EQ(fast.out, out);
        EXPECT_TRUE(labels == read_file("labels.asm")) << "labels.asm differs";
        EXPECT_TRUE(data == read_file("data.asm")) << "data.asm differs";
    }
    reset_tilefold();
}

} // namespace
