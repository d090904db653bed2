// Running a program as a test sees it: no shell in between, its exit status and both output
// streams captured, standard input empty.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Outcome {
    int status = -1; // exit status; -1 when the program did not exit normally (a crash)
    int signal = 0;  // the signal that ended it, when one did
    std::string out, err;
};

// Changes to the test's own environment for a run: a value sets the variable, nullopt removes it.
using RunEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs `program` (a path, or a name looked up on PATH) with `args` in `cwd` and waits for it, at
// most `seconds`.
Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &cwd, int seconds = 60, const RunEnvironment &env = {});

} // namespace testsupport
