// Runs a fuzz harness on every file it is given, or on every file of the
// directories it is given (in name order), without libFuzzer: the regression
// cases and the seed corpus thereby run in every build of the test suite.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        fs::path path = fs::absolute(argv[i], ec);
        if (fs::is_directory(path, ec)) {
            std::vector<std::string> in_dir;
            for (const auto &entry : fs::directory_iterator(path, ec))
                if (entry.is_regular_file(ec))
                    in_dir.push_back(entry.path().string());
            std::sort(in_dir.begin(), in_dir.end());
            files.insert(files.end(), in_dir.begin(), in_dir.end());
        } else if (fs::exists(path, ec)) {
            files.push_back(path.string());
        } else {
            // A target without regression cases has no directory for them.
            fprintf(stderr, "replay: %s does not exist, skipped\n", argv[i]);
        }
    }
    // Paths are absolute before the harness moves to its own directory.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string &name : files) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            fprintf(stderr, "replay: cannot read %s\n", name.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        fprintf(stderr, "replay: %s (%zu bytes)\n", name.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    fprintf(stderr, "replay: %zu inputs, no failure\n", files.size());
    return 0;
}
