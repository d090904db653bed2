// The two programs as the tape builder runs them: command lines, messages,
// exit status, and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "data_kinds.h"
#include "encoder.h"
#include "quick_encoder.h"
#include "quick_stream.h"
#include "run_program.h"
#include "scratch.h"
#include "stream.h"

namespace fs = std::filesystem;

namespace {

class Programs : public ::testing::Test {
  protected:
    testsupport::Scratch scratch{"packer_programs"};
    fs::path dir{scratch.dir};

    // Runs `program` in `dir` with `args`, words split at spaces; returns the exit status, keeps
    // both outputs.
    int run(const std::string &program, const std::string &args) {
        std::vector<std::string> words;
        std::istringstream in(args);
        for (std::string w; in >> w;)
            words.push_back(w);
        testsupport::Outcome r = testsupport::run_program(program, words, dir.string(), 3600);
        out = r.out;
        err = r.err;
        return r.status;
    }
    std::vector<uint8_t> slurp(const std::string &name) {
        std::ifstream f(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    void put(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream f(dir / name, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    // Names in `dir` apart from the ones given.
    std::vector<std::string> others(std::initializer_list<std::string> known) {
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            if (std::find(known.begin(), known.end(), n) == known.end())
                left.push_back(n);
        }
        return left;
    }

    std::string out, err;
};

const std::string loompack_exe = LOOMPACK_EXE;
const std::string exoopt_exe = EXOOPT_EXE;

} // namespace

TEST_F(Programs, PackThenCheckAsTheTapeBuilderDoes) {
    auto data = sample::screen();
    put("screen.bin", data);
    ASSERT_EQ(run(loompack_exe, "raw -c -o loomwork.tmp screen.bin"), 0) << err;
    ASSERT_EQ(run(exoopt_exe, "loomwork.tmp tapeloom.tmp"), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    auto packed = slurp("tapeloom.tmp");
    EXPECT_EQ(packed, slurp("loomwork.tmp"));
    loompack::decode_result r;
    ASSERT_EQ(loompack::decode_stream(packed, r), 0) << r.error;
    EXPECT_EQ(r.out, data);
    EXPECT_LT(packed.size(), data.size() / 2);
    EXPECT_TRUE(others({"screen.bin", "loomwork.tmp", "tapeloom.tmp"}).empty());
    // A second run over an existing output gives the same bytes.
    ASSERT_EQ(run(loompack_exe, "raw -c -o loomwork.tmp screen.bin"), 0) << err;
    EXPECT_EQ(slurp("loomwork.tmp"), packed);
}

// --format quick writes the quick stream, which exoopt --format quick passes
// on and the standard check refuses; --format standard is the default's bytes.
TEST_F(Programs, PacksAndChecksEitherFormat) {
    auto data = sample::text(5000);
    put("text.bin", data);
    ASSERT_EQ(run(loompack_exe, "raw -c -o plain.tmp text.bin"), 0) << err;
    for (const char *args : {"--format standard raw -c -o standard.tmp text.bin",
                             "raw -c -o standard.tmp --format standard text.bin"}) {
        ASSERT_EQ(run(loompack_exe, args), 0) << args << ": " << err;
        EXPECT_EQ(slurp("standard.tmp"), slurp("plain.tmp")) << args;
    }
    EXPECT_EQ(slurp("plain.tmp"), loompack::pack_block(data));

    for (const char *args : {"raw -c --format quick -o quick.tmp text.bin",
                             "--format quick --max-time 1.67 raw -c -o quick.tmp text.bin"}) {
        ASSERT_EQ(run(loompack_exe, args), 0) << args << ": " << err;
        EXPECT_EQ(err, "") << args;
        EXPECT_EQ(slurp("quick.tmp"), loompack::pack_quick(data)) << args;
    }
    loompack::quick_result q;
    ASSERT_EQ(loompack::decode_quick(slurp("quick.tmp"), q), 0) << q.error;
    EXPECT_EQ(q.out, data);

    ASSERT_EQ(run(exoopt_exe, "--format quick quick.tmp checked.tmp"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(slurp("checked.tmp"), slurp("quick.tmp"));
    ASSERT_EQ(run(exoopt_exe, "--format standard plain.tmp checked.tmp"), 0) << err;
    EXPECT_EQ(slurp("checked.tmp"), slurp("plain.tmp"));
    // Each check refuses the other format's stream, and leaves no output.
    EXPECT_EQ(run(exoopt_exe, "quick.tmp checked.tmp"), 1);
    EXPECT_NE(err.find("quick.tmp: refused"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "checked.tmp"));
    EXPECT_EQ(run(exoopt_exe, "--format quick plain.tmp checked.tmp"), 1);
    EXPECT_NE(err.find("plain.tmp: refused"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "checked.tmp"));
}

// By default the shortest stream, however long it takes to unpack, and no
// word about time: the tape builder lengthens the gap behind a slow block.
TEST_F(Programs, WritesTheShortestStreamWithoutATimeWarning) {
    auto code = sample::z80_code(20480, 8);
    put("code.bin", code);
    ASSERT_EQ(run(loompack_exe, "raw -c -o code.tmp code.bin"), 0) << err;
    EXPECT_EQ(err, "");
    auto packed = slurp("code.tmp");
    EXPECT_EQ(packed, loompack::pack_block(code));
    loompack::decode_result r;
    ASSERT_EQ(loompack::decode_stream(packed, r), 0) << r.error;
    EXPECT_EQ(r.out, code);
    // This block is slower to unpack than 1.67 s at 3.5 MHz, so the limited
    // mode has work to do below.
    EXPECT_GT(r.tstates, 5'845'000u);
    // exoopt passes a slow stream on without a word: tapeloom lengthens the
    // pause behind its block and says so.
    ASSERT_EQ(run(exoopt_exe, "code.tmp checked.tmp"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(slurp("checked.tmp"), packed);

    // --max-time before or after "raw": the same stream, within 1.67 s
    // (5,845,000 T-states at 3.5 MHz), longer than the shortest.
    for (const char *args : {"--max-time 1.67 raw -c -o fixed.tmp code.bin",
                             "raw -c --max-time 1.67 -o fixed.tmp code.bin"}) {
        ASSERT_EQ(run(loompack_exe, args), 0) << args << ": " << err;
        EXPECT_EQ(err, "") << args;
        auto fixed = slurp("fixed.tmp");
        ASSERT_EQ(loompack::decode_stream(fixed, r), 0) << r.error;
        EXPECT_EQ(r.out, code);
        EXPECT_LE(r.tstates, 5'845'000u) << args;
        EXPECT_GT(fixed.size(), packed.size()) << args;
    }
}

// With a limit no stream can keep, the fastest stream is written, with a
// warning whose two figures differ as the times do.
TEST_F(Programs, WarnsOnlyWhenReallyOverTheLimit) {
    put("noise.bin", sample::random_bytes(2000, 3));
    ASSERT_EQ(run(loompack_exe, "--max-time 0.01 raw -c -o noise.tmp noise.bin"), 0) << err;
    loompack::decode_result r;
    ASSERT_EQ(loompack::decode_stream(slurp("noise.tmp"), r), 0) << r.error;
    unsigned long long took = 0, limit = 0;
    double took_s = 0, limit_s = 0;
    ASSERT_EQ(std::sscanf(err.c_str(),
                          "loompack: warning: noise.bin: unpacking takes %llu T-states (%lf s), "
                          "more than the %llu T-states (%lf s) of --max-time",
                          &took, &took_s, &limit, &limit_s),
              4)
        << err;
    EXPECT_EQ(took, r.tstates);
    EXPECT_EQ(limit, 35'000u); // 0.01 s at 3.5 MHz
    EXPECT_GT(took_s, limit_s);

    // A limit the stream keeps: no warning.
    ASSERT_EQ(run(loompack_exe, "--max-time 1.67 raw -c -o noise.tmp noise.bin"), 0) << err;
    EXPECT_EQ(err, "");
}

// A tape block holds at most 65533 bytes of data: a stream longer than that
// is refused, naming the file and the size, and nothing is left.
TEST_F(Programs, RefusesAStreamTooLongForATapeBlock) {
    put("noise.bin", sample::random_bytes(65536, 3));
    put("noise.tmp", {1, 2, 3}); // from an earlier run
    EXPECT_EQ(run(loompack_exe, "raw -c -o noise.tmp noise.bin"), 1);
    const size_t size = loompack::pack_block(sample::random_bytes(65536, 3)).size();
    ASSERT_GT(size, 65533u);
    EXPECT_NE(err.find("noise.bin: packs to " + std::to_string(size) +
                       " bytes; a tape block holds at most 65533"),
              std::string::npos)
        << err;
    EXPECT_TRUE(others({"noise.bin"}).empty());
}

TEST_F(Programs, UsageOnBadArguments) {
    put("in.bin", {1, 2, 3});
    const std::pair<std::string, std::string> cases[] = {
        {loompack_exe, "raw"},
        {loompack_exe, "raw -c in.bin"},
        {loompack_exe, "pack -c -o out.bin in.bin"},
        {loompack_exe, "raw -c -o out.bin in.bin in.bin"},
        {loompack_exe, "raw -q -o out.bin in.bin"},
        {loompack_exe, "--max-time raw -c -o out.bin in.bin"},
        {loompack_exe, "raw -c -o out.bin in.bin --max-time"},
        {loompack_exe, "--max-time 0 raw -c -o out.bin in.bin"},
        {loompack_exe, "--max-time -1 raw -c -o out.bin in.bin"},
        {loompack_exe, "--max-time 1.5s raw -c -o out.bin in.bin"},
        {loompack_exe, "--max-time nan raw -c -o out.bin in.bin"},
        {loompack_exe, "--max-time 1 --max-time 2 raw -c -o out.bin in.bin"},
        {loompack_exe, "--format raw -c -o out.bin in.bin"},
        {loompack_exe, "--format fast raw -c -o out.bin in.bin"},
        {loompack_exe, "--format Quick raw -c -o out.bin in.bin"},
        {loompack_exe, "--format quick --format quick raw -c -o out.bin in.bin"},
        {loompack_exe, "raw -c -o out.bin in.bin --format"},
        {exoopt_exe, "--format in.bin out.bin"},
        {exoopt_exe, "--format table in.bin out.bin"},
        {exoopt_exe, "in.bin out.bin --format quick"},
        {exoopt_exe, "--format quick in.bin"},
        {exoopt_exe, "in.bin"},
        {exoopt_exe, "in.bin out.bin more.bin"},
    };
    for (const auto &[program, args] : cases) {
        EXPECT_EQ(run(program, args), 1) << args;
        EXPECT_NE(err.find("usage: " + fs::path(program).filename().string()), std::string::npos)
            << args << ": " << err;
        EXPECT_FALSE(fs::exists(dir / "out.bin")) << args;
    }
}

TEST_F(Programs, InputErrorsNameTheFileAndLeaveNoOutput) {
    put("ok.bin", sample::text(500));
    ASSERT_EQ(run(loompack_exe, "raw -c -o good.tmp ok.bin"), 0) << err;
    auto good = slurp("good.tmp");
    auto cut = good;
    cut.resize(cut.size() - 2);
    put("cut.tmp", cut);

    struct error_case {
        const std::string &program;
        std::string args;
        std::string message; // expected in the error output
    };
    const error_case cases[] = {
        {exoopt_exe, "cut.tmp out.tmp", "cut.tmp: refused"},
        {exoopt_exe, "ok.bin out.tmp", "ok.bin: refused"},
    };
    for (const auto &c : cases) {
        // An output left from an earlier run must not survive a failed one,
        // or the next step would take it for this run's result.
        put("out.tmp", good);
        EXPECT_EQ(run(c.program, c.args), 1) << c.args;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
        EXPECT_FALSE(fs::exists(dir / "out.tmp")) << c.args;
    }
    EXPECT_TRUE(others({"ok.bin", "good.tmp", "cut.tmp"}).empty());

    // A directory in the output's place is neither removed nor replaced.
    fs::create_directory(dir / "outdir");
    EXPECT_EQ(run(loompack_exe, "raw -c -o outdir missing.bin"), 1);
    EXPECT_EQ(run(loompack_exe, "raw -c -o outdir ok.bin"), 1);
    EXPECT_NE(err.find("outdir: cannot write"), std::string::npos) << err;
    EXPECT_EQ(run(exoopt_exe, "cut.tmp outdir"), 1);
    EXPECT_TRUE(fs::is_directory(dir / "outdir"));
    EXPECT_TRUE(others({"ok.bin", "good.tmp", "cut.tmp", "outdir"}).empty());

    // An output that cannot be created.
    EXPECT_EQ(run(loompack_exe, "raw -c -o no/such/dir/out.tmp ok.bin"), 1);
    EXPECT_NE(err.find("no/such/dir/out.tmp: cannot write"), std::string::npos) << err;
    EXPECT_EQ(run(exoopt_exe, "good.tmp no/such/dir/out.tmp"), 1);
    EXPECT_NE(err.find("no/such/dir/out.tmp: cannot write"), std::string::npos) << err;
}
