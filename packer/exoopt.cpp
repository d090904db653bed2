// exoopt [--format NAME] IN OUT: passes a packed block stream of the format
// NAME (the standard one if none is given) on to OUT only if the loader's
// decompressor for it can unpack it safely.
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "formats.h"

namespace {

int usage() {
    const std::string names = loompack::format_names();
    std::fprintf(stderr,
                 "usage: exoopt [--format %s] IN OUT\n"
                 "  checks that IN is a block stream the loader can unpack and copies it "
                 "to OUT\n"
                 "  --format: the stream format (%s by default)\n",
                 names.c_str(), loompack::formats[0].name);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    const loompack::format_entry *format = &loompack::formats[0];
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--format") {
        if (argc < 3 || !(format = loompack::find_format(argv[2])))
            return usage();
        first = 3;
    }
    if (argc - first != 2 || argv[first][0] == '-' || argv[first + 1][0] == '-' ||
        !argv[first][0] || !argv[first + 1][0])
        return usage();
    const std::string in = argv[first], out = argv[first + 1];
    std::vector<uint8_t> stream;
    std::string error;
    if (loompack::read_whole_file(in, stream, error))
        return loompack::fail_run("exoopt", in, out, in + ": cannot read: " + error);
    std::vector<uint8_t> unpacked;
    if (format->decode(stream, unpacked, error))
        return loompack::fail_run(
            "exoopt", in, out,
            in + ": refused, not a block stream the loader can unpack: " + error);
    if (loompack::write_whole_file(out, stream, error))
        return loompack::fail_run("exoopt", in, out, out + ": cannot write: " + error);
    return 0;
}
