// The block template reader, called directly on small template files.
#include "loomwork.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// The cases spell out the parser's defaults as well as the values in the text. Reading stops at
// the first field that is no number, and the rest keep 0, or 33796 for randomize: "f 10 x 1 99" is
// expected as 10, 0, 0, 33796.
struct Entry {
    std::string name;
    int address, bank, compressed, randomize;
};

struct Parsed {
    int result;
    std::string out;
};

// Parses text as a template through the globals that the parser reads. template_filename points
// into the local path, so it is valid only until this call returns. packer needs a value because
// the length of the packer command is checked for compressed entries.
Parsed parse(const Scratch &s, const std::string &text) {
    s.write("t.txt", text);
    std::string path = s.path("t.txt");
    template_filename = path.c_str();
    packer = "fakepack";
    testing::internal::CaptureStdout();
    int result = parse_template_file();
    // Fetching the text also ends the capture, so the parser has to run first and its result is
    // kept in a variable.
    return {result, testing::internal::GetCapturedStdout()};
}

// Builds the exact text printed for one entry. It starts with a line end, so an empty line
// separates it from the output before it.
std::string listing(const Entry &e) {
    return "\nFile name: " + e.name + "\nAddress: " + std::to_string(e.address) +
           "\nRAM bank: " + std::to_string(e.bank) +
           "\nCompressed: " + std::to_string(e.compressed) +
           "\nRandomize: " + std::to_string(e.randomize) + "\n";
}

// Fills s with blanks up to n characters, and would cut a longer one. The cases use 254, the most
// that one read takes from a line: "g 3" gets 251 blanks, so text appended after them arrives as a
// line of its own, "h 9" as a second entry and "#c 7" as a comment.
std::string pad_to(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

struct Case {
    const char *what;
    std::string text;
    // A line that reads as 0 is printed too but does not end the search for the count:
    // "\nblocks\n1\n" gives 0, 0, 1.
    std::vector<int> counts; // the count lines printed, in order
    // May be longer or shorter than num_blocks, since entry lines are listed whatever the count
    // says: count 2 with lines a, b and c lists three.
    std::vector<Entry> entries;
    // The count as the template states it, not the number of entry lines found.
    int num_blocks;
};

TEST(Template, ReadsEntriesAsListed) {
    const Case cases[] = {
        {"empty file", "", {}, {}, 0},
        {"only comments", "# one\n#two\n", {}, {}, 0},
        {"example template",
         "# blocks\n3\nscr.bin 24576 0 0 0\ncode.bin 49152 1 1\nmain.bin 32768 0 1 32768\n",
         {3},
         {{"scr.bin", 24576, 0, 0, 33796},
          {"code.bin", 49152, 1, 1, 33796},
          {"main.bin", 32768, 0, 1, 32768}},
         3},
        {"count 0, then the real count",
         "0\n2\na 1 2 3 4\nb\n",
         {0, 2},
         {{"a", 1, 2, 3, 4}, {"b", 0, 0, 0, 33796}},
         2},
        {"blank line and text before the count",
         "\nblocks\n1\nx 5\n",
         {0, 0, 1},
         {{"x", 5, 0, 0, 33796}},
         1},
        {"count with trailing text", "  +2 blocks\nx\n", {2}, {{"x", 0, 0, 0, 33796}}, 2},
        {"blank line after the count is an entry",
         "1\n\nx 7\n",
         {1},
         {{"", 0, 0, 0, 33796}, {"x", 7, 0, 0, 33796}},
         1},
        {"comment between entries takes no index",
         "2\na 1\n# skip\nb 2\n",
         {2},
         {{"a", 1, 0, 0, 33796}, {"b", 2, 0, 0, 33796}},
         2},
        {"blank before # is no comment", "1\n #x 5\n", {1}, {{"#x", 5, 0, 0, 33796}}, 1},
        {"hexadecimal address stops at the x",
         "1\nf 0x4000 3 1 5\n",
         {1},
         {{"f", 0, 0, 0, 33796}},
         1},
        {"leading blanks and tabs before the name",
         "1\n  \tf 10 2 1 99\n",
         {1},
         {{"f", 10, 2, 1, 99}},
         1},
        {"a word where a number should be", "1\nf 10 x 1 99\n", {1}, {{"f", 10, 0, 0, 33796}}, 1},
        {"negative compressed flag", "1\nf 1 2 -3 4\n", {1}, {{"f", 1, 2, -3, 4}}, 1},
        {"UTF-8 byte order mark before the count",
         "\xEF\xBB\xBF"
         "1\nf 10\n",
         {1},
         {{"f", 10, 0, 0, 33796}},
         1},
        {"byte order mark before a comment",
         "\xEF\xBB\xBF#c\n1\nf 10\n",
         {1},
         {{"f", 10, 0, 0, 33796}},
         1},
        {"more entry lines than the count",
         "2\na\nb\nc\n",
         {2},
         {{"a", 0, 0, 0, 33796}, {"b", 0, 0, 0, 33796}, {"c", 0, 0, 0, 33796}},
         2},
        {"last line without line end", "1\nf 1 2 3 4", {1}, {{"f", 1, 2, 3, 4}}, 1},
        {"line of exactly 254 characters leaves its line end",
         "1\n" + pad_to("f 1 2", 254) + "\n",
         {1},
         {{"f", 1, 2, 0, 33796}, {"", 0, 0, 0, 33796}},
         1},
        {"rest of a long line starting with # is a comment",
         "1\n" + pad_to("g 3", 254) + "#c 7\n",
         {1},
         {{"g", 3, 0, 0, 33796}},
         1},
        {"rest of a long line is an entry of its own",
         "1\n" + pad_to("g 3", 254) + "h 9\n",
         {1},
         {{"g", 3, 0, 0, 33796}, {"h", 9, 0, 0, 33796}},
         1},
        {"long line split before the count",
         pad_to("", 254) + "2\nx\n",
         {0, 2},
         {{"x", 0, 0, 0, 33796}},
         2},
    };
    Scratch s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p = parse(s, c.text);
        std::string expected;
        // Counts come before entries in the expected text because no line is taken as an entry
        // until a count above 0 has been read.
        for (int n : c.counts)
            expected += "Number of blocks: " + std::to_string(n) + "\n";
        for (const Entry &e : c.entries)
            expected += listing(e);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.out, expected);
        EXPECT_EQ(mytape.num_blocks, c.num_blocks);
        // Runs over the listed entries and not up to num_blocks, so entries beyond the count must
        // be stored in the table as well. Address, bank and compressed flag are compared only
        // through the printed listing.
        for (size_t i = 0; i < c.entries.size(); i++) {
            const tape_entry &t = mytape.blocks[i];
            EXPECT_EQ(t.file_name, c.entries[i].name);
            EXPECT_EQ(t.randomize, c.entries[i].randomize);
        }
    }
}

TEST(Template, MissingFile) {
    Scratch s;
    std::string path = s.path("none.txt");
    template_filename = path.c_str();
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_template_file(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening template file " + path + "\n");
    // mytape is shared by the tests of one process. After ReadsEntriesAsListed it holds the 2
    // blocks of the last case, so a failed open has to reset the count.
    EXPECT_EQ(mytape.num_blocks, 0);
}

std::string lines(int n, const std::string &line) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += line + "\n";
    return r;
}

// Limits of the table, the loader and the packer command: refused with a
// message naming the value and the limit; the value at the limit passes.
TEST(Template, Limits) {
    Scratch s;
    // A block's length field counts flag and checksum too, so 65533 data bytes make 65535, the
    // most that two length bytes can hold. The next file is one byte over.
    s.write("max.bin", Bytes(65533, 1));
    s.write("over.bin", Bytes(65534, 1));
    // Loaded at 65520 the 16 bytes end exactly at 65535; at 65521 the last one would fall on
    // 65536.
    s.write("b16.bin", Bytes(16, 1));
    std::string max_file = s.path("max.bin"), over_file = s.path("over.bin");
    // The fixed part of the command, " raw -c -o loomwork.tmp ", takes 24 characters. So 101 + 24
    // + 131 makes 256, one too many, and a name of 130 characters makes 255. The string must
    // outlive the loop, as the cases and packer hold pointers into it.
    std::string long_packer(101, 'p');
    // Hides the outer Case inside this test. Names such as a or x have no file written for them
    // and still pass, so a missing file is no error at this stage. Bank, address and jump are
    // checked for the entries within the count: bank 9 in the second entry passes when the count
    // is 1.
    struct Case {
        const char *what;
        std::string text;
        const char *packer_name;
        std::string message; // empty: accepted
    } cases[] = {
        {"name of 131 characters", "1\n" + std::string(131, 'a') + "\n", "fakepack", ""},
        {"name of 132 characters", "1\n" + std::string(132, 'a') + " 1\n", "fakepack",
         "Template line 2: the file name is 132 characters long, the limit is 131\n"},
        {"256 entry lines", "1\n" + lines(256, "x"), "fakepack", ""},
        {"257 entry lines", "1\n" + lines(257, "x"), "fakepack",
         "Template line 258: more than 256 entry lines, the limit is 256\n"},
        {"count below 0", "#\n-1\nx\n", "fakepack",
         "Template line 2: the block count -1 is out of range, it must be 0 to 256\n"},
        {"count above 256", "257\n", "fakepack",
         "Template line 1: the block count 257 is out of range, it must be 0 to 256\n"},
        {"76 blocks", "76\n" + lines(76, "x 0 7 0 1"), "fakepack", ""},
        {"77 blocks", "77\n", "fakepack",
         "The template uses 77 blocks, the loader's table holds at most 76\n"},
        {"bank 8", "2\na 0 7\nb 0 8\n", "fakepack",
         "Block 2 (b): RAM bank 8 is out of range, it must be 0 to 7\n"},
        {"bank -1", "1\na 0 -1\n", "fakepack",
         "Block 1 (a): RAM bank -1 is out of range, it must be 0 to 7\n"},
        {"bank 9 in an entry that is not used", "1\na 0 7\nb 0 9\n", "fakepack", ""},
        {"address 65535, jump 65535", "1\na 65535 0 0 65535\n", "fakepack", ""},
        {"address -1", "1\na -1\n", "fakepack",
         "Block 1 (a): address -1 is out of range, it must be 0 to 65535\n"},
        {"address 65536", "1\na 65536\n", "fakepack",
         "Block 1 (a): address 65536 is out of range, it must be 0 to 65535\n"},
        {"jump -4", "1\na 0 0 0 -4\n", "fakepack",
         "Block 1 (a): jump address -4 is out of range, it must be 0 to 65535\n"},
        {"jump 70000 in a compressed entry", "1\na 0 0 1 70000\n", "fakepack",
         "Block 1 (a): jump address 70000 is out of range, it must be 0 to 65535\n"},
        {"16 bytes ending at 65535", "1\n" + s.path("b16.bin") + " 65520\n", "fakepack", ""},
        {"16 bytes running past 65535", "1\n" + s.path("b16.bin") + " 65521 0 1\n", "fakepack",
         "Block 1 (" + s.path("b16.bin") + "): 16 bytes at 65521 run past 65535\n"},
        {"plain file of 65533 bytes", "1\n" + max_file + "\n", "fakepack", ""},
        {"plain file of 65534 bytes", "1\n" + over_file + "\n", "fakepack",
         "Block 1 (" + over_file +
             "): the file is 65534 bytes long, a block holds at most 65533\n"},
        {"compressed file over 65533 bytes is left to the packer", "1\n" + over_file + " 0 0 1\n",
         "fakepack", ""},
        {"packer command of 256 characters", "1\n" + std::string(131, 'c') + " 0 0 1\n",
         long_packer.c_str(),
         "Block 1 (" + std::string(131, 'c') +
             "): the packer command would be 256 characters long, the limit is 255\n"},
        {"packer command of 255 characters", "1\n" + std::string(130, 'c') + " 0 0 1\n",
         long_packer.c_str(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.write("t.txt", c.text);
        std::string path = s.path("t.txt");
        template_filename = path.c_str();
        packer = c.packer_name;
        testing::internal::CaptureStdout();
        int result = parse_template_file();
        std::string out = testing::internal::GetCapturedStdout();
        if (c.message.empty()) {
            EXPECT_EQ(result, 0);
            // The result alone shows acceptance; this also catches a limit message printed without
            // a failure.
            EXPECT_EQ(out.find("limit"), std::string::npos) << out;
        } else {
            EXPECT_EQ(result, 1);
            // Guards the subtraction below, which is unsigned and would wrap for output shorter
            // than the message, making substr throw. A failure here ends the whole test, not just
            // this case.
            ASSERT_GE(out.size(), c.message.size());
            // Compares only the end of the output, because count lines and entry listings may be
            // printed before the refusal.
            EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message);
        }
    }
}

} // namespace
