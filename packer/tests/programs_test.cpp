// The two programs as the tape builder runs them: command lines, messages,
// exit status, and what is left on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "data_kinds.h"
#include "stream.h"

namespace fs = std::filesystem;

namespace {

class Programs : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("packer_programs_") + info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a command line in `dir`; returns the exit status, keeps both outputs.
    int run(const std::string &program, const std::string &args) {
        std::string cmd =
            "cd '" + dir.string() + "' && '" + program + "' " + args + " >stdout.txt 2>stderr.txt";
        int status = std::system(cmd.c_str());
        out = slurp_text("stdout.txt");
        err = slurp_text("stderr.txt");
        fs::remove(dir / "stdout.txt");
        fs::remove(dir / "stderr.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string slurp_text(const std::string &name) {
        std::ifstream f(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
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

// 64 KiB that do not pack: even all literals take longer than the loader
// has between blocks. The stream is written, with a warning.
TEST_F(Programs, WarnsOfABlockTooSlowToUnpack) {
    put("noise.bin", sample::random_bytes(65536, 3));
    ASSERT_EQ(run(loompack_exe, "raw -c -o noise.tmp noise.bin"), 0) << err;
    EXPECT_NE(err.find("warning: noise.bin: unpacking takes"), std::string::npos) << err;
    EXPECT_EQ(run(exoopt_exe, "noise.tmp checked.tmp"), 0) << err;
    EXPECT_NE(err.find("warning: noise.tmp: unpacking takes"), std::string::npos) << err;
    EXPECT_EQ(slurp("checked.tmp"), slurp("noise.tmp"));
    put("fast.bin", sample::random_bytes(4096, 3));
    ASSERT_EQ(run(loompack_exe, "raw -c -o fast.tmp fast.bin"), 0) << err;
    EXPECT_EQ(err, "");
}

TEST_F(Programs, UsageOnBadArguments) {
    put("in.bin", {1, 2, 3});
    const std::pair<std::string, std::string> cases[] = {
        {loompack_exe, ""},
        {loompack_exe, "raw"},
        {loompack_exe, "raw -c in.bin"},
        {loompack_exe, "pack -c -o out.bin in.bin"},
        {loompack_exe, "raw -c -o out.bin"},
        {loompack_exe, "raw -c -o out.bin in.bin in.bin"},
        {loompack_exe, "raw -q -o out.bin in.bin"},
        {exoopt_exe, ""},
        {exoopt_exe, "in.bin"},
        {exoopt_exe, "in.bin out.bin more.bin"},
        {exoopt_exe, "-x out.bin"},
    };
    for (const auto &[program, args] : cases) {
        EXPECT_EQ(run(program, args), 1) << args;
        EXPECT_NE(err.find("usage: " + fs::path(program).filename().string()), std::string::npos)
            << args << ": " << err;
        EXPECT_FALSE(fs::exists(dir / "out.bin")) << args;
    }
}

TEST_F(Programs, InputErrorsNameTheFileAndLeaveNoOutput) {
    put("empty.bin", {});
    put("big.bin", std::vector<uint8_t>(65537, 0));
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
        {loompack_exe, "raw -c -o out.tmp missing.bin", "missing.bin: cannot read"},
        {loompack_exe, "raw -c -o out.tmp empty.bin", "empty.bin: empty file"},
        {loompack_exe, "raw -c -o out.tmp big.bin", "big.bin: 65537 bytes"},
        {exoopt_exe, "missing.tmp out.tmp", "missing.tmp: cannot read"},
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
    EXPECT_TRUE(others({"empty.bin", "big.bin", "ok.bin", "good.tmp", "cut.tmp"}).empty());

    // A directory in the output's place is neither removed nor replaced.
    fs::create_directory(dir / "outdir");
    EXPECT_EQ(run(loompack_exe, "raw -c -o outdir missing.bin"), 1);
    EXPECT_EQ(run(loompack_exe, "raw -c -o outdir ok.bin"), 1);
    EXPECT_NE(err.find("outdir: cannot write"), std::string::npos) << err;
    EXPECT_EQ(run(exoopt_exe, "cut.tmp outdir"), 1);
    EXPECT_TRUE(fs::is_directory(dir / "outdir"));
    EXPECT_TRUE(
        others({"empty.bin", "big.bin", "ok.bin", "good.tmp", "cut.tmp", "outdir"}).empty());

    // An output that cannot be created.
    EXPECT_EQ(run(loompack_exe, "raw -c -o no/such/dir/out.tmp ok.bin"), 1);
    EXPECT_NE(err.find("no/such/dir/out.tmp: cannot write"), std::string::npos) << err;
    EXPECT_EQ(run(exoopt_exe, "good.tmp no/such/dir/out.tmp"), 1);
    EXPECT_NE(err.find("no/such/dir/out.tmp: cannot write"), std::string::npos) << err;
}
