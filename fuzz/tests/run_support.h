// Running the kit's programs on hostile input: a scratch directory per case
// and a run that captures the exit status and both output streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A fresh directory under the system's temp directory, removed with
// everything in it when the object goes.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    void write(const std::string &name, const std::vector<uint8_t> &bytes) const;
    void make_dir(const std::string &name) const;
    bool exists(const std::string &name) const;
    std::string read(const std::string &name) const;
    std::string dir;
};

struct Outcome {
    int status = -1; // exit status; -1 when the program did not exit normally (a crash)
    std::string out, err;
};

// Variables set for a run, on top of the test's own environment.
using RunEnvironment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` in `cwd` and waits for it, at most `seconds`.
Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &cwd, int seconds = 60, const RunEnvironment &env = {});

// Whether files can be made unreadable here: not when running as root.
bool permissions_apply();
