// The block template reader, called directly on small template files.
#include "loomwork.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// One entry line as the reader should understand it: the name, then the four numbers in the order
// they have on the line. The tables below fill it by position, so the order of the fields matters.
// Fields missing from a line are written out with the values expected for them: the line "x 5" is
// {"x", 5, 0, 0, 33796}.
struct Entry {
    std::string name;
    int address, bank, compressed, randomize;
};

// What one run of the reader gives back: result is its return value, 0 for a template that is
// accepted and 1 for one that is refused, and out is what it printed on standard output.
struct Parsed {
    int result;
    std::string out;
};

// Entry files are named relative to the working directory: the parse runs in the scratch's.
class InDirectory {
  public:
    // The old directory is saved in the initializer list, before the body changes it. The working
    // directory belongs to the whole process, so two of these alive at once must end in reverse
    // order, as nested scopes do.
    explicit InDirectory(const std::string &dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // Runs on every way out of the scope, also when an ASSERT_ macro returns from the test early,
    // so that a failed case does not leave the next test in the wrong directory.
    ~InDirectory() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

// Sets the globals the reader takes its input from, runs it inside the scratch's working directory
// and collects its output. The tables in the next two tests go through here; Limits repeats the
// steps itself because it has to vary the packer name.
Parsed parse(const Scratch &s, const std::string &text) {
    s.write("t.txt", text);
    // A named string and not a temporary: its characters have to last until the reader has
    // returned. Each test sets template_filename anew before it parses, so nothing relies on the
    // value left behind here.
    std::string path = s.path("t.txt");
    template_filename = path.c_str();
    packer = "fakepack";
    InDirectory here(s.work());
    // The capture has to start before the reader prints and be fetched before the next one starts,
    // as googletest allows a single capture of standard output at a time.
    testing::internal::CaptureStdout();
    int result = parse_template_file();
    // The members of a braced list are evaluated left to right, and the directory is put back only
    // after both are made.
    return {result, testing::internal::GetCapturedStdout()};
}

// The transcript expected for one entry, with an empty line in front of it. Fields the template
// left out appear with their default, so "b" alone is listed with address, bank and flag 0 and
// Randomize 33796.
std::string listing(const Entry &e) {
    return "\nFile name: " + e.name + "\nAddress: " + std::to_string(e.address) +
           "\nRAM bank: " + std::to_string(e.bank) +
           "\nCompressed: " + std::to_string(e.compressed) +
           "\nRandomize: " + std::to_string(e.randomize) + "\n";
}

// Fills up with blanks to exactly n characters; a longer string would be cut. The tests use it to
// reach the 254 characters the reader takes of a line at one time: "g 3" gets 251 blanks, and what
// follows them is read as a line of its own.
std::string pad_to(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

// One accepted template with what the reader must print and store. Entries beyond the block count
// are listed too, so num_blocks may be smaller than the number of entries but not larger, as the
// test indexes entries up to it.
struct Case {
    const char *what;
    std::string text;
    std::vector<int> counts; // the count lines printed, in order
    std::vector<Entry> entries;
    int num_blocks;
    std::vector<std::string> warnings = {}; // lines after the count or an entry, in order
};

// Templates that are read: every entry listed as read, the used entries' files present (a few
// bytes each, made in the working directory).
TEST(Template, ReadsEntriesAsListed) {
    const std::string beyond = " is an entry line beyond the block count of ";
    const Case cases[] = {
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
        {"blank line before the count", "\n1\nx 5\n", {0, 1}, {{"x", 5, 0, 0, 33796}}, 1},
        {"count with trailing text",
         "  +2 blocks\nx\ny\n",
         {2},
         {{"x", 0, 0, 0, 33796}, {"y", 0, 0, 0, 33796}},
         2,
         {"Warning: template line 1: \"blocks\" after the block count is ignored\n"}},
        {"comment between entries takes no index",
         "2\na 1\n# skip\nb 2\n",
         {2},
         {{"a", 1, 0, 0, 33796}, {"b", 2, 0, 0, 33796}},
         2},
        {"blank before # is no comment", "1\n #x 5\n", {1}, {{"#x", 5, 0, 0, 33796}}, 1},
        {"leading blanks and tabs before the name",
         "1\n  \tf 10 2 1 99\n",
         {1},
         {{"f", 10, 2, 1, 99}},
         1},
        {"negative compressed flag", "1\nf 1 2 -3 4\n", {1}, {{"f", 1, 2, -3, 4}}, 1},
        {"line ends of a DOS editor", "1\r\nf 1 2 3 4\r\n", {1}, {{"f", 1, 2, 3, 4}}, 1},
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
         "2\na\nb\nc\n# d\ne 1 2 3 4 5\n",
         {2},
         {{"a", 0, 0, 0, 33796}, {"b", 0, 0, 0, 33796}, {"c", 0, 0, 0, 33796}, {"e", 1, 2, 3, 4}},
         2,
         {"Warning: template line 4" + beyond + "2: it does not go on the tape\n",
          "Warning: template line 6: \"5\" after the jump address is ignored\n"
          "Warning: template line 6" +
              beyond + "2: it does not go on the tape\n"}},
        {"extra words on an entry line",
         "1\nf 1 2 3 4 # the game\n",
         {1},
         {{"f", 1, 2, 3, 4}},
         1,
         {"Warning: template line 2: \"# the game\" after the jump address is ignored\n"}},
        {"last line without line end", "1\nf 1 2 3 4", {1}, {{"f", 1, 2, 3, 4}}, 1},
        {"line of exactly 254 characters leaves its line end",
         "1\n" + pad_to("f 1 2", 254) + "\n",
         {1},
         {{"f", 1, 2, 0, 33796}, {"", 0, 0, 0, 33796}},
         1,
         {"Warning: template line 2" + beyond + "1: it does not go on the tape\n"}},
        {"rest of a long line starting with # is a comment",
         "1\n" + pad_to("g 3", 254) + "#c 7\n",
         {1},
         {{"g", 3, 0, 0, 33796}},
         1},
        {"rest of a long line is an entry of its own",
         "1\n" + pad_to("g 3", 254) + "h 9\n",
         {1},
         {{"g", 3, 0, 0, 33796}, {"h", 9, 0, 0, 33796}},
         1,
         {"Warning: template line 2" + beyond + "1: it does not go on the tape\n"}},
        {"long line split before the count",
         pad_to("", 254) + "2\nx\ny\n",
         {0, 2},
         {{"x", 0, 0, 0, 33796}, {"y", 0, 0, 0, 33796}},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        // Files are made for the used entries only. The entries beyond the count have none, so
        // these cases also hold the reader to accepting such lines without their files.
        for (int i = 0; i < c.num_blocks; i++)
            s.write(c.entries[i].name, "data");
        Parsed p = parse(s, c.text);
        std::string expected;
        // The counts come before the first entry in the transcript, also when a 0 went ahead of
        // the real one.
        for (int n : c.counts)
            expected += "Number of blocks: " + std::to_string(n) + "\n";
        for (const Entry &e : c.entries)
            expected += listing(e);
        EXPECT_EQ(p.result, 0) << p.out;
        // The warning stands right after the line it is about: it is checked apart, and the rest
        // of the transcript is the listing.
        std::string out = p.out;
        // Each warning is cut out once found, so a warning listed twice would have to be printed
        // twice. The assertion has to end the test here, since erase throws when given npos as its
        // position.
        for (const std::string &w : c.warnings) {
            size_t at = out.find(w);
            ASSERT_NE(at, std::string::npos) << w << "\nin\n" << out;
            out.erase(at, w.size());
        }
        EXPECT_EQ(out, expected);
        // Catches a warning the case does not list, which would still be in the text after the
        // listed ones were cut out.
        EXPECT_EQ(out.find("Warning"), std::string::npos);
        EXPECT_EQ(mytape.num_blocks, c.num_blocks);
        // Goes over the entries beyond the count as well: they stay off the tape, yet the reader
        // stores them in the table behind the used ones.
        for (size_t i = 0; i < c.entries.size(); i++) {
            const tape_entry &t = mytape.blocks[i];
            EXPECT_EQ(t.file_name, c.entries[i].name);
            EXPECT_EQ(t.address, c.entries[i].address);
            EXPECT_EQ(t.ram_bank, c.entries[i].bank);
            EXPECT_EQ(t.compressed, c.entries[i].compressed);
            EXPECT_EQ(t.randomize, c.entries[i].randomize);
        }
    }
}

// Mistakes in a template: each is refused with the template's line, the field and what was
// found. (That no tape follows is checked on the whole program, with the hostile templates.)
TEST(Template, MistakesNameTheLineAndTheField) {
    // A message is compared with the end of the output, since counts and entries read earlier may
    // be printed ahead of it. Those starting with "has no block count" leave out their beginning,
    // which names a path that differs with the scratch. A hexadecimal number is refused with its
    // decimal value, #C000 being 12 * 4096 = 49152, but with 9 digits the value is left out. A
    // malformed field is refused even beyond the block count.
    struct Mistake {
        const char *what;
        std::string text;
        std::string message; // the last line printed
    } cases[] = {
        {"letter O for a zero", "3\ngame.bin 24576 O 0 24576\n",
         "Template line 2: the RAM bank is \"O\", not a decimal number\n"},
        {"a word for the address", "1\nf x\n",
         "Template line 2: the address is \"x\", not a decimal number\n"},
        {"digits then letters", "1\nf 24576 0 1x\n",
         "Template line 2: the compressed flag is \"1x\", not a decimal number\n"},
        {"a sign alone", "1\nf 24576 0 0 -\n",
         "Template line 2: the jump address is \"-\", not a decimal number\n"},
        {"0x hexadecimal", "1\nf 0x4000 3 1 5\n",
         "Template line 2: the address is \"0x4000\", a hexadecimal number; the template takes "
         "decimal numbers only (0x4000 is 16384)\n"},
        {"$ hexadecimal", "# c\n1\nf 16384 0 0 $6000\n",
         "Template line 3: the jump address is \"$6000\", a hexadecimal number; the template takes "
         "decimal numbers only ($6000 is 24576)\n"},
        {"# hexadecimal", "1\nf #C000\n",
         "Template line 2: the address is \"#C000\", a hexadecimal number; the template takes "
         "decimal numbers only (#C000 is 49152)\n"},
        {"hexadecimal of more than 8 digits", "1\nf 0x123456789\n",
         "Template line 2: the address is \"0x123456789\", a hexadecimal number; the template "
         "takes decimal numbers only\n"},
        {"a comment in place of a field", "1\nf 16384 0 1 # screen\n",
         "Template line 2: the jump address is \"#\", not a decimal number (a comment is a line "
         "of its own that starts with #)\n"},
        {"bad field in an entry beyond the count", "1\nf 1\ng 2 y\n",
         "Template line 3: the RAM bank is \"y\", not a decimal number\n"},
        {"no count line", "screen.scr 16384 0 1\n",
         "Template line 1: the block count is \"screen.scr\", not a decimal number (the first "
         "line that is no comment gives the number of blocks)\n"},
        {"count in hexadecimal", "0x2\n",
         "Template line 1: the block count is \"0x2\", a hexadecimal number; the template takes "
         "decimal numbers only (0x2 is 2)\n"},
        {"empty file", "",
         "has no block count: its first line that is no comment must give the number of "
         "blocks, 1 or more\n"},
        {"only comments", "# one\n#two\n",
         "has no block count: its first line that is no comment must give the number of "
         "blocks, 1 or more\n"},
        {"a count of 0 alone", "0\n",
         "has no block count: its first line that is no comment must give the number of "
         "blocks, 1 or more\n"},
        {"fewer entry lines than the count", "3\na\nb\n",
         "Template line 1: the block count is 3, but only 2 entry lines follow\n"},
        {"one entry line under the count", "#\n2\na\n",
         "Template line 2: the block count is 2, but only 1 entry line follows\n"},
        {"no entry line under the count", "2\n",
         "Template line 1: the block count is 2, but 0 entry lines follow\n"},
        {"blank line after the count", "1\n\nx 7\n",
         "Template line 2: a blank line, read as an entry with no file name\nCannot read file \n"},
        {"missing entry file", "2\nthere.bin\ngmae.bin 24576\n",
         "Template line 3: cannot open gmae.bin: No such file or directory\nCannot read file "
         "gmae.bin\n"},
        {"missing compressed entry file", "1\ngone.scr 16384 0 1\n",
         "Template line 2: cannot open gone.scr: No such file or directory\nCannot read file "
         "gone.scr\n"},
        {"empty entry file", "1\nempty.bin 24576\n",
         "Template line 2: empty.bin is empty, a block needs at least 1 byte\nCannot read file "
         "empty.bin\n"},
    };
    for (const Mistake &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        s.write("there.bin", "data");
        s.write("empty.bin", "");
        Parsed p = parse(s, c.text);
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(tail_like(p.out, c.message), c.message);
    }
}

// The file is not created, and the whole output is compared: first the reason from the system,
// then the reader's own message.
TEST(Template, MissingFile) {
    Scratch s;
    std::string path = s.path("none.txt");
    template_filename = path.c_str();
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_template_file(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open " + path +
                                                          ": No such file or directory\n"
                                                          "Error opening template file " +
                                                          path + "\n");
    // mytape is shared by the tests of the process and may still hold the blocks of an earlier
    // template, so the failed open has to leave a count of 0 and not the old one.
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
    // One scratch serves every case here, so the files below are made once and only t.txt is
    // rewritten.
    Scratch s;
    s.write("max.bin", Bytes(65533, 1));
    s.write("over.bin", Bytes(65534, 1));
    s.write("b16.bin", Bytes(16, 1));
    for (std::string name : {"a", "b", "x"})
        s.write(name, "d"); // 1 byte, which fits at 65535
    // The accepted cases need their entry files to exist, those with names of 131 and 130
    // characters included.
    s.write(std::string(131, 'a'), "data");
    s.write(std::string(130, 'c'), "data");
    s.write(std::string(131, 'c'), "data");
    // These paths are put into the templates as file names, so the scratch's own path has to be
    // short enough to keep them within the limit of 131 characters.
    std::string max_file = s.path("max.bin"), over_file = s.path("over.bin");
    // Chosen to put the packer command on either side of its limit: 101 characters of packer and
    // 131 of file name make 232, and the command is reported as 256, so 24 more belong to it. With
    // a name of 130 it comes to 255 and passes.
    std::string long_packer(101, 'p');
    // Hides the Case above within this test. Ranges are checked for used entries only, so bank 9
    // beyond the count passes. The last byte is what counts at the top of memory: 16 bytes at
    // 65520 end at 65535 and pass, at 65521 they would end at 65536.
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
        {"77 blocks", "77\n" + lines(77, "x"), "fakepack",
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
        // The length of this name is part of what is tested, which is why parse() with its fixed
        // name is not used.
        packer = c.packer_name;
        // Lives for one round of the loop, so the old directory is back before the next template
        // is written.
        InDirectory here(s.work());
        testing::internal::CaptureStdout();
        int result = parse_template_file();
        std::string out = testing::internal::GetCapturedStdout();
        if (c.message.empty()) {
            EXPECT_EQ(result, 0);
            // A return value of 0 is not enough: a message about a limit must not have been
            // printed either.
            EXPECT_EQ(out.find("limit"), std::string::npos) << out;
        } else {
            EXPECT_EQ(result, 1);
            // Guards the subtraction below: both sizes are unsigned, so with output shorter than
            // the message the difference would wrap to a huge position and substr would throw.
            ASSERT_GE(out.size(), c.message.size());
            EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message);
        }
    }
}

} // namespace
