// exoopt IN OUT: passes a packed block stream on to OUT only if the loader's
// decompressor can unpack it safely.
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "stream.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: exoopt IN OUT\n"
                         "  checks that IN is a block stream the loader can unpack and copies it "
                         "to OUT\n");
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    // Refused arguments end in usage, which leaves an existing OUT alone, unlike the later
    // failures, which go through fail_run.
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-' || !argv[1][0] || !argv[2][0])
        return usage();
    const std::string in = argv[1], out = argv[2];
    std::vector<uint8_t> stream;
    std::string error;
    if (loompack::read_whole_file(in, stream, error))
        return loompack::fail_run("exoopt", in, out, in + ": cannot read: " + error);
    loompack::decode_result r;
    // Unpacks the whole stream in memory just for the verdict: the unpacked bytes are dropped, and
    // only r.error is used.
    if (loompack::decode_stream(stream, r))
        return loompack::fail_run(
            "exoopt", in, out,
            in + ": refused, not a block stream the loader can unpack: " + r.error);
    // Writes the bytes as they were read, with nothing encoded again. IN is fully in memory by
    // now, so OUT may name the same file.
    if (loompack::write_whole_file(out, stream, error))
        return loompack::fail_run("exoopt", in, out, out + ": cannot write: " + error);
    return 0;
}
