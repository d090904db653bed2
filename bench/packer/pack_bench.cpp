// Packer benchmark: packs a generated corpus with the optimal and the greedy
// parse, compares with gzip -9 and xz -9e, and (when the loader image and the
// rig are built) times the Z80 unpacking. Prints a Markdown table; with a file
// argument, writes it there too.
//
//   pack_bench [RESULTS.md]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "data_kinds.h"
#include "encoder.h"
#include "stream.h"

#ifdef PACK_BENCH_RIG
#include "zxrig.h"
#endif

namespace fs = std::filesystem;

namespace {

// 8 sprites of 16x16 pixels, 4 frames each, mask and graphic bytes
// interleaved, each frame pre-shifted to the 8 pixel positions (3 bytes wide).
std::vector<uint8_t> sprites() {
    sample::rng r(21);
    std::vector<uint8_t> v;
    for (int s = 0; s < 8; s++) {
        uint16_t rows[16];
        for (auto &row : rows) {
            uint8_t half = static_cast<uint8_t>(r.next() >> 24);
            uint8_t mirror = 0;
            for (int b = 0; b < 8; b++)
                mirror = static_cast<uint8_t>(mirror | (((half >> b) & 1) << (7 - b)));
            row = static_cast<uint16_t>(half << 8 | mirror);
        }
        for (int f = 0; f < 4; f++) {
            uint16_t frame[16];
            for (int y = 0; y < 16; y++)
                frame[y] = y >= 12 ? static_cast<uint16_t>(rows[y] ^ (0x0FF0 >> (f * 2))) : rows[y];
            for (int shift = 0; shift < 8; shift++)
                for (int y = 0; y < 16; y++) {
                    uint32_t g = static_cast<uint32_t>(frame[y]) << 8 >> shift;
                    uint32_t m = ~((g | g << 1 | g >> 1) & 0xFFFFFF);
                    for (int b = 2; b >= 0; b--) {
                        v.push_back(static_cast<uint8_t>(m >> (b * 8)));
                        v.push_back(static_cast<uint8_t>(g >> (b * 8)));
                    }
                }
        }
    }
    return v;
}

uint8_t &screen_byte(std::vector<uint8_t> &v, int y, int x) {
    return v[((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | x];
}

// A loading picture: rings and a dithered shading, many colours.
std::vector<uint8_t> picture_screen() {
    std::vector<uint8_t> v(6912, 0);
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 32; x++) {
            uint8_t b = 0;
            for (int bit = 0; bit < 8; bit++) {
                int px = x * 8 + bit, dx = px - 128, dy = y - 96;
                int d = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
                bool on = (d / 6) % 2 == 0 ? ((px + y) % 2 == 0) : ((d % 6) < 2);
                b = static_cast<uint8_t>(b << 1 | (on ? 1 : 0));
            }
            screen_byte(v, y, x) = b;
        }
    for (int a = 0; a < 768; a++)
        v[6144 + a] = static_cast<uint8_t>(((a / 32 + a % 32) / 4) % 8 | ((a / 32) % 8) << 3);
    return v;
}

// A game screen: empty play area, a status panel of digits and a border.
std::vector<uint8_t> game_screen() {
    std::vector<uint8_t> v(6912, 0);
    sample::rng r(33);
    uint8_t digits[10][8];
    for (auto &d : digits)
        for (int i = 0; i < 8; i++)
            d[i] = i == 0 || i == 7 ? 0 : static_cast<uint8_t>(r.next() >> 24) & 0x3C;
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 32; x++) {
            uint8_t b = 0;
            if (y < 8 || (y >= 160 && y < 168))
                b = 0xFF;
            else if (y >= 176)
                b = digits[(x * 7 + y / 8) % 10][y & 7];
            else if (y > 120 && y < 128 && x % 4 == 0)
                b = 0x3C;
            screen_byte(v, y, x) = b;
        }
    for (int a = 0; a < 768; a++)
        v[6144 + a] = a < 32 ? 0x42 : a >= 640 ? 0x46 : 0x07;
    return v;
}

// Tile maps: 8 levels of 32x24 tiles from a small set, with walls and rooms.
std::vector<uint8_t> level_maps() {
    sample::rng r(44);
    std::vector<uint8_t> v;
    for (int level = 0; level < 8; level++)
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 32; x++) {
                uint8_t t = 0;
                if (y == 0 || y == 23 || x == 0 || x == 31)
                    t = 1;
                else if ((y % 6 == 0 && x % 8 != 4) || (x % 8 == 0 && y % 6 != 3))
                    t = 2;
                else if (r.below(17) == 0)
                    t = static_cast<uint8_t>(3 + r.below(5));
                v.push_back(t);
            }
    return v;
}

// Lookup tables: sine, screen row addresses, multiples of 24.
std::vector<uint8_t> tables() {
    std::vector<uint8_t> v;
    for (int i = 0; i < 256; i++)
        v.push_back(
            static_cast<uint8_t>(std::lround(127.0 * std::sin(i * 6.283185307 / 256) + 128)));
    for (int y = 0; y < 192; y++) {
        int a = 16384 + (((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2));
        v.push_back(static_cast<uint8_t>(a));
        v.push_back(static_cast<uint8_t>(a >> 8));
    }
    for (int i = 0; i < 256; i++) {
        v.push_back(static_cast<uint8_t>(i * 24));
        v.push_back(static_cast<uint8_t>((i * 24) >> 8));
    }
    return v;
}

struct file {
    std::string name;
    std::vector<uint8_t> data;
};

std::vector<file> corpus() {
    return {{"screen_title", sample::screen()},
            {"screen_picture", picture_screen()},
            {"screen_game", game_screen()},
            {"code_16k", sample::z80_code(16384, 8)},
            {"code_4k", sample::z80_code(4096, 12)},
            {"sprites", sprites()},
            {"level_maps", level_maps()},
            {"tables", tables()},
            {"text", sample::text(8192, 4)},
            {"runs", sample::runs(8192, 6)},
            {"random", sample::random_bytes(4096, 2)},
            {"mixed_48k", sample::mixed_48k()}};
}

size_t external_size(const std::string &command, const fs::path &path) {
    std::string cmd = command + " '" + path.string() + "' | wc -c";
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    unsigned long n = 0;
    if (std::fscanf(p, "%lu", &n) != 1)
        n = 0;
    pclose(p);
    return n;
}

double seconds_to_pack(const std::vector<uint8_t> &data) {
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        auto packed = loompack::pack_block(data, loompack::parse_mode::optimal, nullptr,
                                           loompack::z80_time::between_blocks);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

#ifdef PACK_BENCH_RIG
// T-states of the loader's decompress for the stream, unpacking to 0x0000;
// 0 when the block does not fit below the work table or does not come out right.
uint64_t z80_tstates(const std::vector<uint8_t> &loader, const std::vector<uint8_t> &packed,
                     const std::vector<uint8_t> &data) {
    const uint16_t stream_at = 34048;
    if (data.size() > 32768 || packed.size() > 0xFFF0 - stream_at)
        return 0;
    zxrig::Machine m(zxrig::Model::Plain64K);
    m.load(33622, loader);
    m.load(stream_at, packed);
    m.set_reg(regSP, 0xFFF0);
    m.set_call_sentinel(0xFFF8);
    m.set_reg(regHL, stream_at);
    m.set_reg(regDE, 0);
    uint64_t t0 = m.tstates();
    if (!m.call(33625, 400'000'000) || m.dump(0, data.size()) != data)
        return 0;
    return m.tstates() - t0;
}
#endif

} // namespace

int main(int argc, char **argv) {
    fs::path dir = fs::temp_directory_path() / ("pack_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<uint8_t> loader;
#ifdef PACK_BENCH_RIG
    {
        std::ifstream f(LOADER_BIN, std::ios::binary);
        loader.assign(std::istreambuf_iterator<char>(f), {});
    }
    bool rig = loader.size() == 412;
#else
    bool rig = false;
#endif

    const double budget = 1.67 * 3.5e6; // T-states the loader has between blocks
    std::ostringstream sizes, times;
    sizes << "| file | bytes | optimal | ratio | greedy | optimal vs greedy | gzip -9 | xz -9e |\n"
             "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    times << "| file | loompack | vs optimal | pack s | Z80 T/byte | Z80 unpack s | "
             "optimal unpack s | greedy unpack s |\n"
             "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    size_t total = 0, total_opt = 0, total_greedy = 0, total_gz = 0, total_xz = 0, total_out = 0;
    bool never_larger = true, all_unpacked = true, all_in_time = true, model_agrees = true;
    double time_48k = 0;
    char line[512];
    auto seconds = [&](uint64_t t) {
        char b[64];
        std::snprintf(b, sizeof b, "%.2f%s", t / 3.5e6, t > budget ? " (late)" : "");
        return std::string(b);
    };
    for (const file &f : corpus()) {
        fs::path path = dir / f.name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(f.data.data()),
                   static_cast<std::streamsize>(f.data.size()));
        loompack::pack_info opt_info, greedy_info, out_info;
        auto opt = loompack::pack_block(f.data, loompack::parse_mode::optimal, &opt_info);
        auto greedy = loompack::pack_block(f.data, loompack::parse_mode::greedy, &greedy_info);
        auto out = loompack::pack_block(f.data, loompack::parse_mode::optimal, &out_info,
                                        loompack::z80_time::between_blocks);
        for (const auto *stream : {&opt, &greedy, &out}) {
            loompack::decode_result r;
            if (loompack::decode_stream(*stream, r) || r.out != f.data) {
                std::fprintf(stderr, "%s: a packed stream does not unpack to the file\n",
                             f.name.c_str());
                return 1;
            }
        }
        double secs = seconds_to_pack(f.data);
        if (f.data.size() == 49152)
            time_48k = secs;
        size_t gz = external_size("gzip -9 -c", path);
        size_t xz = external_size("xz -9e -c", path);
        // The packer's own count of decompress's T-states, checked on the rig.
        uint64_t t = out_info.tstates;
        std::string tper, tsec;
        std::snprintf(line, sizeof line, "%.0f", static_cast<double>(t) / f.data.size());
        tper = line;
        tsec = seconds(t);
#ifdef PACK_BENCH_RIG
        if (rig) {
            uint64_t measured = z80_tstates(loader, out, f.data);
            if (measured == 0 && f.data.size() <= 32768) {
                all_unpacked = false;
                tsec += " (failed on the rig)";
            } else if (measured == 0) {
                tsec += " (counted: too large for the rig)";
            } else if (measured != t) {
                model_agrees = false;
                tsec += " (rig: " + seconds(measured) + ")";
            }
        }
#endif
        all_in_time = all_in_time && (t <= budget || f.data.size() > 32768);
        never_larger = never_larger && opt.size() <= greedy.size();
        total += f.data.size();
        total_opt += opt.size();
        total_greedy += greedy.size();
        total_out += out.size();
        total_gz += gz;
        total_xz += xz;
        std::snprintf(line, sizeof line, "| %s | %zu | %zu | %.3f | %zu | %+.1f%% | %zu | %zu |\n",
                      f.name.c_str(), f.data.size(), opt.size(),
                      static_cast<double>(opt.size()) / f.data.size(), greedy.size(),
                      100.0 * (static_cast<double>(opt.size()) / greedy.size() - 1), gz, xz);
        sizes << line;
        std::snprintf(line, sizeof line, "| %s | %zu | %+.1f%% | %.3f | %s | %s | %s | %s |\n",
                      f.name.c_str(), out.size(),
                      100.0 * (static_cast<double>(out.size()) / opt.size() - 1), secs,
                      tper.c_str(), tsec.c_str(), seconds(opt_info.tstates).c_str(),
                      seconds(greedy_info.tstates).c_str());
        times << line;
    }
    std::snprintf(line, sizeof line,
                  "| **total** | %zu | %zu | %.3f | %zu | %+.1f%% | %zu | %zu |\n", total,
                  total_opt, static_cast<double>(total_opt) / total, total_greedy,
                  100.0 * (static_cast<double>(total_opt) / total_greedy - 1), total_gz, total_xz);
    sizes << line;
    std::snprintf(line, sizeof line, "| **total** | %zu | %+.1f%% | | | | | |\n", total_out,
                  100.0 * (static_cast<double>(total_out) / total_opt - 1));
    times << line;

    std::ostringstream md;
    md << "## Sizes\n\n"
          "The shortest stream (optimal parse, table refined) against the greedy longest-match "
          "parse with the same table refinement, and gzip -9 / xz -9e of the same files.\n\n"
       << sizes.str() << "\n";
    std::snprintf(line, sizeof line,
                  "- optimal vs greedy over the corpus: %.1f%% smaller (target: at least 3%%); "
                  "larger on any file: %s\n\n",
                  100.0 * (1 - static_cast<double>(total_opt) / total_greedy),
                  never_larger ? "no" : "YES");
    md << line;
    md << "## Unpacking time\n\n"
          "What `loompack` writes: the shortest stream whose unpacking by the loader's "
          "decompress fits the 1.67 s (5,845,000 T-states) the loader has between two blocks "
          "(the packer keeps 5,800,000), longer only where the shortest one would be late. "
          "T-states as the packer counts them for decompress, table building included"
       << (rig ? "; every block up to 32 KiB was also unpacked on the rig (a Z80 at 3.5 MHz "
                 "with the loader image), which gave the same bytes and the same count"
               : "")
       << ". pack s: the fastest of three runs of `loompack`'s packing. \"late\": more "
          "than 1.67 s, so the next block would be missed.\n\n"
       << times.str() << "\n";
    std::snprintf(line, sizeof line,
                  "- 48 KiB packing time: %.3f s (target: under 1 s)\n"
                  "- every block of up to 32 KiB unpacks in time: %s\n",
                  time_48k, all_in_time ? "yes" : "NO");
    md << line;
    if (rig)
        md << "- on the rig: "
           << (all_unpacked ? "all unpacked to their bytes" : "SOME BLOCKS FAILED") << "; "
           << (model_agrees ? "T-states as counted" : "T-STATES DIFFER FROM THE COUNT") << "\n";
    else
        md << "- rig: not built, so not checked on the Z80\n";
    fs::remove_all(dir);
    std::fputs(md.str().c_str(), stdout);
    if (argc > 1) {
        std::ofstream out(argv[1]);
        out << "# Packer benchmark\n\n"
               "Made by `pack_bench` (bench/packer) on a corpus it generates itself; sizes in "
               "bytes, ratio = packed / original.\n\n"
            << md.str();
    }
    return all_unpacked && model_agrees ? 0 : 1;
}
