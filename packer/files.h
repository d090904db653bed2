// Whole-file reading and writing for the packer programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace loompack {

// Reads the whole file. Returns 0, or 1 with `error` set (the message does not
// name the file; callers put the name in front).
int read_whole_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);

// Writes `bytes` to a new temporary file beside `path`, then renames it to
// `path`, so that `path` is either left as it was or holds all of `bytes`.
// Returns 0, or 1 with `error` set; no temporary file is left behind.
int write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes,
                     std::string &error);

// Ends a failed run of `program`: prints "program: message" on standard error
// and removes an older regular file at `out` (never `in`, never a directory),
// so that no stale result is picked up by the next step. Returns 1.
int fail_run(const char *program, const std::string &in, const std::string &out,
             const std::string &message);

} // namespace loompack
