// The kit installed into a fresh prefix: exactly its programs land in PREFIX/bin, and they work
// from there with nothing of the build tree, found through PATH as a user runs them.
#include "run_program.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::run_program;

class Installed : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch = new testsupport::Scratch("loominstall");
        prefix = scratch->path("prefix");
        installed =
            run_program(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix}, ".", 120);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    void SetUp() override { ASSERT_EQ(installed.status, 0) << installed.out << installed.err; }
    // Only the installed programs and the system's own (rm, which tapeloom runs) are on PATH.
    static testsupport::RunEnvironment user_path() {
        return {{"PATH", prefix + "/bin:/usr/bin:/bin"}, {"PACKER", std::nullopt}};
    }

    static testsupport::Scratch *scratch;
    static std::string prefix;
    static testsupport::Outcome installed;
};

testsupport::Scratch *Installed::scratch = nullptr;
std::string Installed::prefix;
testsupport::Outcome Installed::installed;

TEST_F(Installed, PrefixHoldsThePrograms) {
    std::set<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(prefix)) {
        const std::string name = fs::relative(entry.path(), prefix).string();
        found.insert(name);
        if (entry.is_regular_file()) {
            EXPECT_EQ(access(entry.path().c_str(), X_OK), 0) << name << " is not executable";
        }
    }
    const std::set<std::string> expected = {"bin",          "bin/tapeloom", "bin/tilefold",
                                            "bin/loompack", "bin/exoopt",   "bin/loomcheck",
                                            "bin/loomimage"};
    EXPECT_EQ(found, expected);
}

TEST_F(Installed, ProgramsGiveTheirUsage) {
    const struct {
        const char *program;
        const char *usage; // a line of what the program prints without arguments
    } cases[] = {
        {"tapeloom", "tapeloom -i <template_file.txt> -o <file.tzx> -n <BASIC name>"},
        {"loompack", "usage: loompack"},
        {"exoopt", "usage: exoopt [--format standard|quick] IN OUT"},
        {"loomcheck", "Usage:  loomcheck"},
        {"loomimage", "Usage:  loomimage png2scr IN.png OUT.scr"},
    };
    testsupport::Scratch here;
    for (const auto &c : cases) {
        const auto run = run_program(prefix + "/bin/" + c.program, {}, here.dir, 30, user_path());
        EXPECT_EQ(run.status, 1) << c.program;
        EXPECT_NE((run.out + run.err).find(c.usage), std::string::npos)
            << c.program << " printed:\n"
            << run.out << run.err;
    }
}

// From a picture to a checked tape with the installed programs alone: loomimage makes the
// screen and a sprite file, tilefold reads the sprite, tapeloom packs the screen with loompack
// and exoopt found on PATH, and loomcheck loads the tape.
TEST_F(Installed, ProgramsMakeATapeThatLoads) {
    testsupport::Scratch work;
    auto run = [&](const std::string &program, const std::vector<std::string> &args,
                   const std::string &cwd, testsupport::RunEnvironment env) {
        const auto r = run_program(program, args, cwd, 120, env);
        EXPECT_EQ(r.status, 0) << program << " failed:\n" << r.out << r.err;
        return r;
    };
    std::string screen(6912, '\0');
    for (size_t i = 0; i < 6144; ++i)
        screen[i] = static_cast<char>(i * 7 % 251);
    for (size_t i = 6144; i < screen.size(); ++i)
        screen[i] = static_cast<char>(0x38 + (i % 3));
    work.write("screen.scr", screen);
    run("loomimage", {"scr2png", "screen.scr", "screen.png"}, work.dir, user_path());
    run("loomimage", {"png2scr", "screen.png", "again.scr"}, work.dir, user_path());

    work.make_dir("sprites");
    run("loomimage",
        {"png2sev", std::string(SOURCE_DIR) + "/examples/sprites/star.png", "sprites/star.sev",
         "--cell-width", "8", "--cell-height", "8"},
        work.dir, user_path());
    run("tilefold", {}, work.path("sprites"), user_path());
    EXPECT_NE(work.read("sprites/labels.asm").find("star"), std::string::npos);

    work.write("prog.bin", std::string("\xF3\x18\xFE", 3)); // DI, then a jump to itself
    work.write("game.tpl", "2\nagain.scr 16384 0 1 0\nprog.bin 30000 0 0 30000\n");
    testsupport::RunEnvironment packer = user_path();
    packer.push_back({"PACKER", "loompack"});
    run("tapeloom", {"-i", "game.tpl", "-o", "game.tzx", "-n", "GAME"}, work.dir, packer);
    const auto check = run("loomcheck", {"--until", "30001", "game.tzx"}, work.dir, user_path());
    EXPECT_NE(check.out.find("\nLoaded"), std::string::npos) << check.out;
}

} // namespace
