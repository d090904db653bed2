// loompack [--format NAME] [--max-time SECONDS] raw -c -o OUT IN: packs the
// file IN into a block stream of the format NAME (the standard one if none is
// given), the shortest one it finds, or with --max-time the shortest it finds
// that the loader unpacks within that time.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder.h"
#include "files.h"
#include "formats.h"
#include "stream.h"
#include "turbo_timing.h"

namespace {

// Returns 1 so that main can end with `return usage()`. The default name shown comes from
// formats[0], the same entry main falls back to.
int usage() {
    const std::string names = loompack::format_names();
    std::fprintf(stderr,
                 "usage: loompack [--format %s] [--max-time SECONDS] raw -c -o OUT IN\n"
                 "  packs IN (1 to 65536 bytes) into OUT as a block stream for the loader,\n"
                 "  the shortest stream it finds\n"
                 "  --format: the stream format (%s by default)\n"
                 "  --max-time SECONDS: the shortest it finds that the loader unpacks within\n"
                 "    SECONDS at 3.5 MHz (for a tape with a fixed gap between blocks, 1.67)\n",
                 names.c_str(), loompack::formats[0].name);
    return 1;
}

// A time limit in seconds: a positive decimal number of at most an hour.
bool parse_seconds(const char *text, double &seconds) {
    char *end = nullptr;
    seconds = std::strtod(text, &end);
    // Text that starts with no number leaves end at text, and trailing characters as in `1.5s`
    // leave it short of the terminator; both are refused. NaN, infinity and an overflowing 1e999
    // fail isfinite.
    return end != text && *end == '\0' && std::isfinite(seconds) && seconds > 0 && seconds <= 3600;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args;
    double max_time = 0;
    bool limited = false;
    const loompack::format_entry *format = nullptr;
    // This pass takes the two options wherever they stand, even after `raw`, and keeps the other
    // words in order for the next pass.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--format") == 0) {
            // The tests run left to right: a second --format is refused, then a missing value, and
            // only then is argv[i + 1] looked up. An unknown name gives null.
            if (format || i + 1 >= argc || !(format = loompack::find_format(argv[i + 1])))
                return usage();
            i++;
        } else if (std::strcmp(argv[i], "--max-time") == 0) {
            if (limited || i + 1 >= argc || !parse_seconds(argv[i + 1], max_time))
                return usage();
            limited = true;
            i++;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.empty() || args[0] != "raw")
        return usage();
    std::string in, out;
    bool have_out = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "-c")
            continue;
        // A repeated -o, or one with no word after it, fails this test and also the next, which
        // refuses a leading dash, and so reaches usage. The output name may itself begin with a
        // dash.
        if (a == "-o" && i + 1 < args.size() && !have_out) {
            out = args[++i];
            have_out = true;
        } else if (!a.empty() && a[0] != '-' && in.empty()) {
            in = a;
        } else {
            return usage();
        }
    }
    if (in.empty() || !have_out || out.empty())
        return usage();

    std::vector<uint8_t> data;
    std::string error;
    if (loompack::read_whole_file(in, data, error))
        return loompack::fail_run("loompack", in, out, in + ": cannot read: " + error);
    if (data.empty())
        return loompack::fail_run("loompack", in, out,
                                  in + ": empty file; a packed block holds at least one byte");
    if (data.size() > loompack::max_unpacked)
        return loompack::fail_run("loompack", in, out,
                                  in + ": " + std::to_string(data.size()) +
                                      " bytes; a packed block unpacks to at most 65536 bytes");
    if (!format)
        format = &loompack::formats[0];
    const uint64_t max_tstates = limited ? loompack::tstates_of_seconds(max_time) : 0;
    uint64_t tstates = 0;
    std::vector<uint8_t> stream = format->pack(data, max_tstates, tstates);
    // An empty stream is the packer's only sign of failure. The quick format gives it for 65536
    // bytes without a usable match, since one run holds at most 65535.
    if (stream.empty())
        return loompack::fail_run("loompack", in, out,
                                  in + ": cannot be packed in the " + format->name +
                                      " stream format");
    std::vector<uint8_t> check;
    // The round trip comes before the write, so a stream that does not give back the input byte
    // for byte never reaches OUT.
    if (format->decode(stream, check, error) || check != data)
        return loompack::fail_run(
            "loompack", in, out,
            in + ": internal error: the packed stream does not unpack to the file");
    // Packing can make data larger: 65535 bytes held in a single quick run need 31 bits for the
    // run length and 18 for the end mark, 7 bytes more than the input.
    if (stream.size() > loompack::max_packed)
        return loompack::fail_run("loompack", in, out,
                                  in + ": packs to " + std::to_string(stream.size()) +
                                      " bytes; a tape block holds at most " +
                                      std::to_string(loompack::max_packed));
    if (loompack::write_whole_file(out, stream, error))
        return loompack::fail_run("loompack", in, out, out + ": cannot write: " + error);
    // Missing the limit is only a warning: OUT is already written and the exit status stays 0.
    if (limited && tstates > max_tstates) {
        const double hz = static_cast<double>(turbo_timing::clock_hz);
        std::fprintf(
            stderr,
            "loompack: warning: %s: unpacking takes %llu T-states (%.6f s), more than "
            "the %llu T-states (%.6f s) of --max-time; no stream found is faster\n",
            in.c_str(), static_cast<unsigned long long>(tstates), static_cast<double>(tstates) / hz,
            static_cast<unsigned long long>(max_tstates), static_cast<double>(max_tstates) / hz);
    }
    return 0;
}
