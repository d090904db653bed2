// Tape profiles through the tapeloom program with the kit's own packer pair: the standard
// profile's tape as it always was, and the fast profiles' tapes read back block by block.
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A small tape's files: a plain block, a packed one and the program the last entry starts.
struct small_tape {
    Scratch s;
    Bytes plain = random_bytes(700, 61), program = random_bytes(120, 62), text;
    small_tape() {
        std::filesystem::create_symlink(EXOOPT_PATH, s.bin() + "/exoopt");
        std::filesystem::create_symlink(LOOMPACK_PATH, s.bin() + "/loompack");
        std::string t;
        while (t.size() < 3000)
            t += "LEVEL " + std::to_string(t.size() % 13) + ": the door is locked. ";
        text.assign(t.begin(), t.end());
        s.write("plain.bin", plain);
        s.write("text.txt", text);
        s.write("prog.bin", program);
        s.write("template.txt", std::string("3\n"
                                            "plain.bin 24576 0 0\n"
                                            "text.txt 49152 3 1\n"
                                            "prog.bin 40000 0 0 40000\n"));
    }
    Outcome run(const std::vector<std::string> &extra, const Env &env = {{"PACKER", "loompack"}}) {
        std::vector<std::string> args = {"-i", "template.txt", "-o", "out.tzx", "-n", "SMALL"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tapeloom(s, args, env);
    }
};

uint64_t fnv1a(const Bytes &d) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : d)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// The standard tape must never move by a byte: its size and FNV-1a hash, as the tape builder
// wrote them before it knew of profiles, with no -p and with -p standard.
TEST(Profile, StandardTapeStaysAsItWas) {
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-p", "standard"}}) {
        small_tape t;
        Outcome r = t.run(extra);
        ASSERT_EQ(r.status, 0) << r.out;
        const Bytes tzx = t.s.read("out.tzx");
        EXPECT_EQ(tzx.size(), 1502u) << extra.size();
        EXPECT_EQ(fnv1a(tzx), 0x46a06a97bcc0c182ull) << std::hex << fnv1a(tzx);
    }
}

} // namespace
