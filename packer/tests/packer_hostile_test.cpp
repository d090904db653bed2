// loompack and exoopt on inputs that are missing, empty, too large, no files,
// or broken streams, and on output names they cannot write: each ends with
// its message and status 1, and leaves no OUT that a later step could take
// for its result.
#include "encoder.h"
#include "quick_encoder.h"
#include "run_program.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// A stream with all 52 widths 0 (entry i of a group stands for 1 + its
// index), its first byte, then `tokens` written by the caller.
Bytes stream_with(const std::function<void(loompack::stream_writer &)> &tokens) {
    loompack::stream_writer w;
    // Zero widths give bases 1 to 16 within a group and leave no extra bits to write, so a match
    // token is just its flag, its length index and its offset selector. The literal that follows
    // the widths is the first unpacked byte, hence the "after 1 unpacked bytes" in the messages
    // expected below.
    for (int i = 0; i < loompack::table_entries; i++)
        w.bits(0, 4);
    w.literal(0x42);
    tokens(w);
    return w.out;
}

void end_mark(loompack::stream_writer &w) {
    w.bit(0);      // no literal
    w.bits(0, 16); // length index 16
}

// Ten bytes with a repeat, within the sizes pack_block accepts. It returns an empty vector for 0
// or for more than 65536 bytes, and a case below calls pop_back on this result.
Bytes good_stream() {
    return loompack::pack_block(Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 4});
}

Bytes good_quick() {
    return loompack::pack_quick(Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 4});
}

// A quick stream: a run of `first`, then `tokens` written by the caller.
Bytes quick_with(const Bytes &first, const std::function<void(loompack::stream_writer &)> &tokens) {
    loompack::stream_writer w;
    // Gamma code of the run's length: for each bit of v below its highest set bit, a 0 and then
    // that bit, closed by a 1. A size of 2 gives 0 0 1, a size of 1 just 1. An empty `first` would
    // also give 1, which announces one byte, so `first` must not be empty. No token bit goes ahead
    // of the code, since a quick stream opens with a run.
    for (uint32_t v = static_cast<uint32_t>(first.size()), i = 31; i-- > 0;)
        if (v >> (i + 1)) {
            w.bit(0);
            w.bit((v >> i) & 1);
        }
    w.bit(1);
    for (uint8_t b : first)
        w.literal(b);
    tokens(w);
    return w.out;
}

// The leading 1 means a new offset after a run and after a match alike, so this can follow either.
// A high part of 256 is what tells the end mark from a real offset.
void quick_end(loompack::stream_writer &w) {
    w.bit(1);      // a new match
    w.bits(0, 16); // gamma(256): eight "0 0" pairs
    w.bit(1);
}

// One run of one program in a scratch directory of its own, with what it must print and what it
// must not leave behind.
struct Case {
    const char *name;
    const char *program; // "loompack" or "exoopt"
    std::vector<std::string> args;
    // Null when the case needs no files; the test looks before it calls it.
    std::function<void(const Scratch &)> setup;
    // Searched for as a substring, so a case can give just the part that matters to it.
    std::string message;         // in standard error
    const char *out = "out.bin"; // must not exist afterwards ("" for none to check)
};

// Test output names the case, not its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Puts an earlier result in place, so that the final check shows a failed run removes it. Without
// this file the check would show only that no OUT was created.
void stale_out(const Scratch &s) {
    s.write("out.bin", "an older result");
}

const Case cases[] = {
    {"NoArguments",
     "loompack",
     {},
     nullptr,
     "usage: loompack [--format standard|quick] [--max-time SECONDS] raw -c -o OUT IN"},
    {"NoInputName", "loompack", {"raw", "-c", "-o", "out.bin"}, nullptr, "usage: loompack"},
    {"InputMissing",
     "loompack",
     {"raw", "-c", "-o", "out.bin", "missing.bin"},
     stale_out,
     "loompack: missing.bin: cannot read: No such file or directory"},
    {"InputEmpty",
     "loompack",
     {"raw", "-c", "-o", "out.bin", "in.bin"},
     [](const Scratch &s) {
         stale_out(s);
         s.write("in.bin", "");
     },
     "loompack: in.bin: empty file; a packed block holds at least one byte"},
    {"InputTooLarge",
     "loompack",
     {"raw", "-c", "-o", "out.bin", "in.bin"},
     [](const Scratch &s) {
         stale_out(s);
         // One byte over the limit, the smallest size that is too large.
         s.write("in.bin", std::string(65537, 'z'));
     },
     "loompack: in.bin: 65537 bytes; a packed block unpacks to at most 65536 bytes"},
    {"InputIsADirectory",
     "loompack",
     {"raw", "-c", "-o", "out.bin", "in.bin"},
     [](const Scratch &s) {
         stale_out(s);
         s.make_dir("in.bin");
     },
     "loompack: in.bin: cannot read: Is a directory"},
    {"OutputInAMissingDirectory",
     "loompack",
     {"raw", "-c", "-o", "nodir/out.bin", "in.bin"},
     [](const Scratch &s) { s.write("in.bin", "data"); },
     "loompack: nodir/out.bin: cannot write",
     "nodir/out.bin"},
    {"OutputIsADirectory",
     "loompack",
     {"raw", "-c", "-o", "outdir", "in.bin"},
     [](const Scratch &s) {
         // The input is readable and of a valid size, so the failure has to come from OUT. The
         // case's last member is empty because the directory must still exist afterwards.
         s.write("in.bin", "data");
         s.make_dir("outdir");
     },
     "loompack: outdir: cannot write",
     ""},

    {"CheckNoArguments", "exoopt", {}, nullptr, "usage: exoopt [--format standard|quick] IN OUT"},
    {"CheckOptionWord",
     "exoopt",
     {"-x", "out.bin"},
     nullptr,
     "usage: exoopt [--format standard|quick] IN OUT"},
    {"CheckInputMissing",
     "exoopt",
     {"missing.bin", "out.bin"},
     stale_out,
     "exoopt: missing.bin: cannot read: No such file or directory"},
    {"CheckInputIsADirectory",
     "exoopt",
     {"in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         s.make_dir("in.bin");
     },
     "exoopt: in.bin: cannot read: Is a directory"},
    {"CheckInputEmpty",
     "exoopt",
     {"in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         // An empty file reaches the decoder here, and the expected text is the decoder's own;
         // loompack words its refusal of an empty input differently.
         s.write("in.bin", "");
     },
     "the stream ends inside its table header (0 bytes, the header alone takes 26)"},
    {"CheckEndsMidToken",
     "exoopt",
     {"in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         Bytes b = good_stream();
         // The expected message stops at "the stream ends", which the decoder's messages for a cut
         // header and for a cut token have in common.
         b.pop_back();
         s.write("in.bin", b);
     },
     "exoopt: in.bin: refused, not a block stream the loader can unpack: the stream ends"},
    {"CheckBytesAfterTheEnd",
     "exoopt",
     {"in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         Bytes b = good_stream();
         // The decoder has met a complete end mark by the time this byte matters; the comparison
         // of its position with the stream's size is what refuses it.
         b.push_back(0);
         s.write("in.bin", b);
     },
     "1 bytes follow the end mark of the stream"},
    {"CheckOffsetBeforeTheOutput",
     "exoopt",
     {"in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         s.write("in.bin", stream_with([](loompack::stream_writer &w) {
                     w.bit(0);     // a match
                     w.bit(1);     // length index 0: length 1
                     w.bits(3, 2); // offset entry 51: offset 4, one byte unpacked
                     // Decoding stops at the offset above, so these bits are not reached.
                     end_mark(w);
                 }));
     },
     "match offset 4 after 1 unpacked bytes reaches outside the output"},
    {"CheckLengthIndexOver16",
     "exoopt",
     {"in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         s.write("in.bin", stream_with([](loompack::stream_writer &w) {
                     w.bit(0);
                     // Index 16 is the end mark's, so the seventeenth zero is the first that makes
                     // the index bad. The zeros after it lie beyond the point where decoding
                     // stops.
                     w.bits(0, 17);
                     w.bits(0, 7);
                 }));
     },
     "bad length index (more than 16 zero bits) after 1 unpacked bytes"},
    {"QuickInputEmpty",
     "loompack",
     {"--format", "quick", "raw", "-c", "-o", "out.bin", "in.bin"},
     [](const Scratch &s) {
         stale_out(s);
         s.write("in.bin", "");
     },
     "loompack: in.bin: empty file; a packed block holds at least one byte"},
    {"QuickInputTooLarge",
     "loompack",
     {"raw", "-c", "--format", "quick", "-o", "out.bin", "in.bin"},
     [](const Scratch &s) {
         // In this case --format comes after raw -c, while QuickInputEmpty puts it first, so the
         // two together cover both positions.
         stale_out(s);
         s.write("in.bin", std::string(65537, 'z'));
     },
     "loompack: in.bin: 65537 bytes; a packed block unpacks to at most 65536 bytes"},
    {"QuickCheckEmpty",
     "exoopt",
     {"--format", "quick", "in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         s.write("in.bin", "");
     },
     "exoopt: in.bin: refused, not a block stream the loader can unpack: the stream is empty"},
    {"QuickCheckTruncated",
     "exoopt",
     {"--format", "quick", "in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         Bytes b = good_quick();
         b.pop_back();
         s.write("in.bin", b);
     },
     "without its end mark"},
    {"QuickCheckBytesAfterTheEnd",
     "exoopt",
     {"--format", "quick", "in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         Bytes b = good_quick();
         b.push_back(0);
         s.write("in.bin", b);
     },
     "1 bytes follow the end mark of the stream"},
    {"QuickCheckMatchBeforeTheStart",
     "exoopt",
     {"--format", "quick", "in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         // With two bytes unpacked, 3 is the nearest offset out of reach, so a range check that is
         // off by one would let it through.
         s.write("in.bin", quick_with({7, 8}, [](loompack::stream_writer &w) {
                     w.bit(1);     // a new match
                     w.bit(1);     // high part 1
                     w.literal(2); // offset 3, two bytes unpacked
                     w.bit(1);     // length 2
                     quick_end(w);
                 }));
     },
     "match offset 3 after 2 unpacked bytes reaches before the first unpacked byte"},
    {"QuickCheckRunPast65535",
     "exoopt",
     {"--format", "quick", "in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         // Written by hand because quick_with would need 65536 real bytes to announce such a run.
         // No literals follow the code, so the refusal has to come from the length itself.
         loompack::stream_writer w;
         w.bits(0, 32); // gamma of 65536: sixteen "0 0" pairs, then 1
         w.bit(1);
         s.write("in.bin", w.out);
     },
     "a literal run beyond 65535 after 0 unpacked bytes"},
    {"QuickCheckStandardStream",
     "exoopt",
     {"--format", "quick", "in.bin", "out.bin"},
     [](const Scratch &s) {
         stale_out(s);
         // Nothing in a stream names its format, so the quick decoder takes the standard header
         // for a run's gamma code and goes on from there. Where it gives up depends on those
         // bytes, so the expected message stops at the refusal.
         s.write("in.bin", good_stream());
     },
     "exoopt: in.bin: refused"},
    {"CheckOutputIsADirectory",
     "exoopt",
     {"in.bin", "outdir"},
     [](const Scratch &s) {
         // A valid stream, so that decoding succeeds and writing is the step that fails.
         s.write("in.bin", good_stream());
         s.make_dir("outdir");
     },
     "exoopt: outdir: cannot write",
     ""},
};

class PackerHostile : public testing::TestWithParam<Case> {};

// Prepares the directory, runs the program once, then checks its status, its message and what is
// left on disk. A status other than 1 fails the case even when the message is right.
TEST_P(PackerHostile, EndsWithItsMessageAndStatus) {
    const Case &c = GetParam();
    Scratch s;
    if (c.setup)
        c.setup(s);
    auto is_dir = [&](const char *name) {
        struct stat st;
        return stat(s.path(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // Taken after setup and before the run, so the comparison at the end suits cases with and
    // without directories: one that was there must remain, and none may appear.
    bool dirs_before[] = {is_dir("in.bin"), is_dir("outdir")};
    std::string program = std::string(c.program) == "loompack" ? LOOMPACK_PATH : EXOOPT_PATH;
    Outcome r = run_program(program, c.args, s.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in:\n"
                                                        << r.err;
    // An empty name switches this check off, for the cases whose OUT is a directory.
    if (*c.out) {
        EXPECT_FALSE(s.exists(c.out)) << c.out << " was left behind";
    }
    // A directory given as a name is never removed.
    EXPECT_EQ(is_dir("in.bin"), dirs_before[0]);
    EXPECT_EQ(is_dir("outdir"), dirs_before[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackerHostile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // The case name becomes part of the test's name, so it has to be
                             // unique in the table and use only characters GoogleTest accepts
                             // there.
                             return std::string(info.param.name);
                         });

} // namespace
