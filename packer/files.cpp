/*
 * Moves whole files between disk and memory and cleans up after a failed run. Reading gathers
 * chunks into a vector up to a size cap; writing goes through a temporary file that takes the
 * target's name only once it is complete. Both leave the text of a failure in error, which a
 * program prefixes with the file name and hands to fail_run, whose result serves as its exit code.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace loompack {

int read_whole_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    bytes.clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return 1;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Tested after the append: exactly 16777216 bytes pass, one more fails.
        if (bytes.size() > (size_t{1} << 24)) {
            std::fclose(f);
            error = "file too large";
            return 1;
        }
    }
    bool failed = std::ferror(f) != 0;
    // Saved because fclose may change errno.
    int saved = errno;
    std::fclose(f);
    if (failed) {
        error = std::strerror(saved);
        return 1;
    }
    return 0;
}

int write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes,
                     std::string &error) {
    // "x": never reuse a name that exists, whatever it is.
    std::string temp;
    std::FILE *f = nullptr;
    for (int n = 0; n < 100 && !f; n++) {
        temp = path + ".part" + std::to_string(n);
        f = std::fopen(temp.c_str(), "wbx");
        if (!f && errno != EEXIST)
            break;
    }
    if (!f) {
        error = "cannot create a temporary file beside it: " + std::string(std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = ok ? 0 : errno;
    // fclose flushes what is still buffered, so a full disk may show only here; an earlier error
    // keeps its own errno.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(temp.c_str());
        error = std::strerror(err ? err : EIO);
        return 1;
    }
    return 0;
}

int fail_run(const char *program, const std::string &in, const std::string &out,
             const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::error_code ec;
    // A missing input compares as not equivalent, so an old output still goes.
    if (std::filesystem::is_regular_file(out, ec) && !std::filesystem::equivalent(in, out, ec))
        std::filesystem::remove(out, ec);
    return 1;
}

} // namespace loompack
