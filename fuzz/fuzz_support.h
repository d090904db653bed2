// What every fuzz harness shares: a private working directory, quiet standard
// output and a check that stops the run loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_support {

// Creates a fresh temporary directory and makes it the working directory for
// the rest of the process; it is removed again at exit. The programs under
// test write their files there, never into the source tree.
void enter_temp_dir();
// Sends standard output to /dev/null: the programs print progress on every
// run. LOOM_FUZZ_VERBOSE=1 keeps it.
void silence_stdout();
// Writes a whole file in the working directory; aborts when it cannot.
void write_file(const char *name, const uint8_t *data, size_t size);
// The whole file, or nothing when it cannot be opened.
std::vector<uint8_t> read_file(const char *name);
bool file_exists(const char *name);

[[noreturn]] void fail(const char *file, int line, const char *what);

} // namespace fuzz_support

// A property of the program that an input broke: print it and abort, so that
// libFuzzer keeps the input and the replay test fails.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzz_support::fail(__FILE__, __LINE__, #condition);                                    \
    } while (0)

// Defines the harness's LLVMFuzzerInitialize for a harness whose program writes files and prints
// on every run: the process moves into its own temporary directory and standard output is
// silenced, before the first input.
#define FUZZ_INITIALIZE_IN_QUIET_TEMP_DIR()                                                        \
    extern "C" int LLVMFuzzerInitialize(int *, char ***) {                                         \
        fuzz_support::enter_temp_dir();                                                            \
        fuzz_support::silence_stdout();                                                            \
        return 0;                                                                                  \
    }
