/*
 * Gives the harnesses one scratch directory per process and file helpers whose relative names land
 * in it. enter_temp_dir creates it once, holds it in temp_dir and registers its removal for a
 * normal exit. Failures to set up or write abort, while a file that cannot be opened for reading
 * comes back as no bytes.
 */
#include "fuzz_support.h"
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fuzz_support {

namespace {

// The fuzz target's working directory, removed at exit.
testsupport::Scratch *temp_dir = nullptr;

void remove_temp_dir() {
    if (!temp_dir)
        return;
    std::error_code ec;
    // Leaves the directory before deleting it; with ec given, a failed change of directory throws
    // nothing during exit.
    std::filesystem::current_path(std::filesystem::temp_directory_path(ec), ec);
    delete temp_dir;
    temp_dir = nullptr;
}

} // namespace

void enter_temp_dir() {
    if (temp_dir)
        return;
    temp_dir = new testsupport::Scratch("loomfuzz");
    if (chdir(temp_dir->dir.c_str()) != 0) {
        perror("loom fuzz: cannot enter a temporary directory");
        abort();
    }
    atexit(remove_temp_dir);
}

void silence_stdout() {
    const char *verbose = getenv("LOOM_FUZZ_VERBOSE");
    if (verbose && *verbose == '1')
        return;
    fflush(stdout);
    if (!freopen("/dev/null", "w", stdout))
        abort();
}

void write_file(const char *name, const uint8_t *data, size_t size) {
    FILE *f = fopen(name, "wb");
    // fclose counts too, since buffered bytes may fail only there; size 0 skips fwrite and leaves
    // an empty file.
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        perror(name);
        abort();
    }
}

std::vector<uint8_t> read_file(const char *name) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(name, "rb");
    if (!f)
        return bytes;
    uint8_t chunk[16384];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(f);
    return bytes;
}

bool file_exists(const char *name) {
    return access(name, F_OK) == 0;
}

void fail(const char *file, int line, const char *what) {
    fflush(stdout);
    fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    abort();
}

} // namespace fuzz_support
