// exoopt's check as the program runs it, file in, file out: a stream it
// refuses leaves no output file, one it accepts is copied byte for byte.
#include "files.h"
#include "fuzz_support.h"
#include "stream.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace loompack;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_support::enter_temp_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_support::write_file("in.bin", data, size);
    remove("out.bin");
    std::vector<uint8_t> stream;
    std::string error;
    FUZZ_CHECK(read_whole_file("in.bin", stream, error) == 0);
    FUZZ_CHECK(stream == std::vector<uint8_t>(data, data + size));
    decode_result r;
    if (decode_stream(stream, r) == 0) {
        FUZZ_CHECK(write_whole_file("out.bin", stream, error) == 0);
        FUZZ_CHECK(fuzz_support::read_file("out.bin") == stream);
    }
    FUZZ_CHECK(!fuzz_support::file_exists("out.bin.part0"));
    remove("in.bin");
    remove("out.bin");
    return 0;
}
