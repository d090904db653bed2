// loompack raw -c -o OUT IN: packs the file IN into the loader's block stream.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder.h"
#include "files.h"
#include "stream.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: loompack raw -c -o OUT IN\n"
                 "  packs IN (1 to 65536 bytes) into OUT as a block stream for the loader\n");
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], "raw") != 0)
        return usage();
    std::string in, out;
    bool have_out = false;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-c")
            continue;
        if (a == "-o" && i + 1 < argc && !have_out) {
            out = argv[++i];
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
    // The loader has 1.67 s between two blocks to unpack one: a stream that
    // would take longer costs the next block, so it gives up size for time.
    loompack::pack_info info;
    std::vector<uint8_t> stream = loompack::pack_block(data, loompack::parse_mode::optimal, &info,
                                                       loompack::z80_time::between_blocks);
    loompack::decode_result check;
    if (loompack::decode_stream(stream, check) || check.out != data)
        return loompack::fail_run(
            "loompack", in, out,
            in + ": internal error: the packed stream does not unpack to the file");
    if (loompack::write_whole_file(out, stream, error))
        return loompack::fail_run("loompack", in, out, out + ": cannot write: " + error);
    if (info.tstates > loompack::z80_time::between_blocks)
        std::fprintf(stderr,
                     "loompack: warning: %s: unpacking takes %.2f s on the Spectrum, longer than "
                     "the 1.67 s the loader has before the next block; only the last block of a "
                     "tape may be this slow\n",
                     in.c_str(), info.tstates / 3.5e6);
    return 0;
}
