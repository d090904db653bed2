// Packer benchmark: packs real pieces of files that Debian packages install and
// a generated corpus, beside the sizes the packer reached before its current
// parse, gzip -9 and xz -9e; times the packing of 48 KiB and (when the loader
// image and the rig are built) checks the counted unpacking time on the Z80.
// Prints Markdown; with a file argument, writes it there too.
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

#include "loader_layout.h"
#include "quick_layout.h"
#include "turbo_timing.h"

#include "data_kinds.h"
#include "encoder.h"
#include "formats.h"
#include "stream.h"

#include "run_program.h"
#include "scratch.h"
#ifdef PACK_BENCH_RIG
#include "rig_unpack.h"
#endif

namespace fs = std::filesystem;

namespace {

// 8 sprites of 16x16 pixels, 4 frames each, mask and graphic bytes
// interleaved, each frame pre-shifted to the 8 pixel positions (3 bytes wide).
std::vector<uint8_t> sprites() {
    // The seed is fixed, so each run yields the same bytes. That matters because before_of()
    // matches a piece by a hash of its data: a change to the seed, the loops or the order of the
    // draws makes the earlier figures for this piece show as "?".
    sample::rng r(21);
    std::vector<uint8_t> v;
    for (int s = 0; s < 8; s++) {
        uint16_t rows[16];
        for (auto &row : rows) {
            uint8_t half = static_cast<uint8_t>(r.next() >> 24);
            // The mirror is the half with its bit order reversed, so the 16-pixel row is symmetric
            // about its middle. A half of 0xC1 (bits 7, 6 and 0) gives a mirror of 0x83 and a row
            // of 0xC183.
            uint8_t mirror = 0;
            for (int b = 0; b < 8; b++)
                mirror = static_cast<uint8_t>(mirror | (((half >> b) & 1) << (7 - b)));
            row = static_cast<uint16_t>(half << 8 | mirror);
        }
        for (int f = 0; f < 4; f++) {
            uint16_t frame[16];
            // Rows 0 to 11 are the same in all four frames; just the last four rows are inverted
            // under a pattern that moves right by two pixels a frame: 0x0FF0, 0x03FC, 0x00FF,
            // 0x003F. The frames therefore repeat most of each other's bytes at a distance.
            for (int y = 0; y < 16; y++)
                frame[y] = y >= 12 ? static_cast<uint16_t>(rows[y] ^ (0x0FF0 >> (f * 2))) : rows[y];
            for (int shift = 0; shift < 8; shift++)
                for (int y = 0; y < 16; y++) {
                    // The row starts in the upper 16 of 24 bits, so a shift of up to 7 drops no
                    // pixel: the lowest one moves from bit 8 to bit 1 at most.
                    uint32_t g = static_cast<uint32_t>(frame[y]) << 8 >> shift;
                    // The mask is 0 under each set pixel and its left and right neighbours, and 1
                    // elsewhere. For g = 0x800000 the neighbours give 0xC00000 and the mask bytes
                    // are 3F FF FF. The AND removes the bit that g << 1 pushes past bit 23; the
                    // ones that the inversion leaves in the top byte are not written out.
                    uint32_t m = ~((g | g << 1 | g >> 1) & 0xFFFFFF);
                    // Bytes go out from left to right, the mask byte before its graphic byte. The
                    // whole set is 8 sprites x 4 frames x 8 shifts x 16 rows x 6 bytes = 24576
                    // bytes.
                    for (int b = 2; b >= 0; b--) {
                        v.push_back(static_cast<uint8_t>(m >> (b * 8)));
                        v.push_back(static_cast<uint8_t>(g >> (b * 8)));
                    }
                }
        }
    }
    return v;
}

// Finds the byte of pixel row y (0 to 191) and column x (0 to 31) in the Spectrum's interleaved
// display layout: the third of the screen goes to bits 11 and 12, the line within a character to
// bits 8 to 10, the character row to bits 5 to 7. Row 100, column 5 is 0x800 | 0x400 | 0x80 | 5 =
// 0xC85. There is no range check, so v must already hold the 6144 bitmap bytes.
uint8_t &screen_byte(std::vector<uint8_t> &v, int y, int x) {
    return v[((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | x];
}

// A loading picture: rings and a dithered shading, many colours.
std::vector<uint8_t> picture_screen() {
    // 6144 bitmap bytes followed by 768 attribute bytes, one for each 8x8 cell.
    std::vector<uint8_t> v(6912, 0);
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 32; x++) {
            uint8_t b = 0;
            for (int bit = 0; bit < 8; bit++) {
                int px = x * 8 + bit, dx = px - 128, dy = y - 96;
                // The distance from the centre is cut to a whole number, which makes rings 6
                // pixels wide. Even rings are a checkerboard; odd rings have their two innermost
                // pixels set and the rest clear, so d = 7 (7 % 6 = 1) is on and d = 9 (9 % 6 = 3)
                // is off.
                int d = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
                bool on = (d / 6) % 2 == 0 ? ((px + y) % 2 == 0) : ((d % 6) < 2);
                // Eight shifts leave the first, leftmost pixel in bit 7, which is the order the
                // display uses.
                b = static_cast<uint8_t>(b << 1 | (on ? 1 : 0));
            }
            screen_byte(v, y, x) = b;
        }
    // The ink follows diagonal bands four cells wide and the paper changes with each character
    // row. Cell 170 is row 5, column 10: ink (5 + 10) / 4 = 3, paper 5, so the byte is 5 << 3 | 3
    // = 0x2B.
    for (int a = 0; a < 768; a++)
        v[6144 + a] = static_cast<uint8_t>(((a / 32 + a % 32) / 4) % 8 | ((a / 32) % 8) << 3);
    return v;
}

// A game screen: empty play area, a status panel of digits and a border.
std::vector<uint8_t> game_screen() {
    std::vector<uint8_t> v(6912, 0);
    sample::rng r(33);
    uint8_t digits[10][8];
    // The first and last line of each digit stay blank, and the six between are random but limited
    // to the middle four pixels by 0x3C. The generator is drawn just for those six lines, 60 draws
    // in all.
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
    // Attribute 640 is character row 20, which is pixel row 160, so the second colour begins
    // exactly where the lower solid bar does.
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
                // Border and inner walls lie in the same places in all 8 levels; the scattered
                // tiles alone differ. Horizontal walls (rows 6, 12, 18) are open where x % 8 is 4,
                // vertical ones (columns 8, 16, 24) where y % 6 is 3. Random numbers are drawn
                // just for cells that are neither, so moving a wall also shifts every scattered
                // tile after it.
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
    // 127 * sin + 128 runs from 1 (i = 192) to 255 (i = 64), so the rounded value fits a byte
    // without wrapping.
    for (int i = 0; i < 256; i++)
        v.push_back(
            static_cast<uint8_t>(std::lround(127.0 * std::sin(i * 6.283185307 / 256) + 128)));
    for (int y = 0; y < 192; y++) {
        // The same interleaving as screen_byte(), with the display's start address added and
        // stored low byte first: y = 1 gives 16640, bytes 00 41.
        int a = 16384 + (((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2));
        v.push_back(static_cast<uint8_t>(a));
        v.push_back(static_cast<uint8_t>(a >> 8));
    }
    // Also low byte first. The largest entry, 255 * 24 = 6120, needs both bytes. Together the
    // three tables take 256 + 384 + 512 = 1152 bytes.
    for (int i = 0; i < 256; i++) {
        v.push_back(static_cast<uint8_t>(i * 24));
        v.push_back(static_cast<uint8_t>((i * 24) >> 8));
    }
    return v;
}

// One piece to pack. The name has three uses: the label in the tables, the key into
// before_figures, and the name of the file that size_table() writes for gzip and xz. It must
// therefore be unique and valid as a file name.
struct file {
    std::string name;
    std::string from; // where the bytes come from
    std::vector<uint8_t> data;
};

// Builds the whole corpus anew at each call. main() calls it twice, for the size table and for the
// format tables, and both must see the same pieces, which holds as long as each generator depends
// on nothing but its arguments and fixed seed. `from` stays empty because the generated table has
// no such column.
std::vector<file> generated_corpus() {
    return {{"screen_title", "", sample::screen()},
            {"screen_picture", "", picture_screen()},
            {"screen_game", "", game_screen()},
            {"code_16k", "", sample::z80_code(16384, 8)},
            {"code_4k", "", sample::z80_code(4096, 12)},
            {"sprites", "", sprites()},
            {"level_maps", "", level_maps()},
            {"tables", "", tables()},
            {"text", "", sample::text(8192, 4)},
            {"runs", "", sample::runs(8192, 6)},
            {"random", "", sample::random_bytes(4096, 2)},
            {"mixed_48k", "", sample::mixed_48k()}};
}

// `size` bytes of a file from `offset` on (fewer if it ends first); false when
// the file is missing or holds nothing there.
bool read_piece(const fs::path &path, size_t offset, size_t size, std::vector<uint8_t> &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::vector<uint8_t> all{std::istreambuf_iterator<char>(f), {}};
    // Covers an empty file too, as offset 0 is then already at the end. On failure `out` is left
    // as it was.
    if (offset >= all.size())
        return false;
    // The end is clamped, so a true result does not promise `size` bytes; callers that need an
    // exact length, such as example_screen() and real_48k(), check it themselves.
    out.assign(all.begin() + static_cast<long>(offset),
               all.begin() + static_cast<long>(std::min(all.size(), offset + size)));
    return true;
}

// The example game's loading screen, made from its picture as the example's build makes it.
bool example_screen(const fs::path &dir, std::vector<uint8_t> &out) {
    const fs::path screen = dir / "example_screen.scr";
    if (testsupport::run_program(
            LOOMIMAGE_EXE, {"png2scr", std::string(EXAMPLES_DIR) + "/screen.png", screen.string()},
            ".", 600)
            .status != 0)
        return false;
    // read_piece() also accepts a shorter file, hence the second test: a bitmap with its
    // attributes is exactly 6912 bytes.
    return read_piece(screen, 0, 6912, out) && out.size() == 6912;
}

constexpr size_t piece_max = 16384;
const char *const rom = "/usr/share/spectrum-roms/opense.rom";
constexpr size_t rom_font = 0x3D00; // the character set: 96 characters of 8 bytes, to the end
const char *const gpl3 = "/usr/share/common-licenses/GPL-3";

// Real pieces of at most 16 KiB: Z80 code, text, screens, a font, PNGs. A
// piece whose file is missing is skipped, with a line in `skipped`.
std::vector<file> real_corpus(const fs::path &dir, std::vector<std::string> &skipped) {
    struct source {
        const char *name, *package, *path;
        size_t offset, size;
        const char *part;
    };
    // The ROM is split at 0x3D00 = 15616 because code and character shapes pack very differently;
    // 15616 + 768 = 16384 reaches its end. A name here must match its row in before_figures, or
    // the piece shows no earlier size or speed.
    const source sources[] = {
        {"rom_code", "opense-basic", rom, 0, rom_font, "the ROM's code, 0 to 15615"},
        {"rom_font", "opense-basic", rom, rom_font, 768, "the ROM's character set"},
        {"text_gpl3", "base-files", gpl3, 0, piece_max, "its first 16 KiB"},
        {"text_apache", "base-files", "/usr/share/common-licenses/Apache-2.0", 0, piece_max,
         "whole"},
        {"screen_keyboard", "fuse-emulator-common", "/usr/share/fuse/keyboard.scr", 0, 6912,
         "a Spectrum screen"},
        {"png_keyboard", "fuse-emulator-common", "/usr/share/fuse/keyboard.png", 0, piece_max,
         "whole"},
        {"png_icon", "fuse-emulator-common", "/usr/share/icons/hicolor/128x128/apps/fuse.png", 0,
         piece_max, "whole"},
    };
    std::vector<file> v;
    // Pieces keep the order of the table above. A missing file costs one row and adds one line to
    // the report, so the benchmark still runs on a machine without some of the packages, with
    // totals over fewer pieces.
    for (const source &s : sources) {
        file f{s.name, std::string(s.package) + ": " + s.path + ", " + s.part, {}};
        if (read_piece(s.path, s.offset, s.size, f.data))
            v.push_back(std::move(f));
        else
            skipped.push_back(std::string(s.name) + ": skipped, " + s.path +
                              " is missing (Debian package " + s.package + ")");
    }
    file example{"screen_example", "examples/screen.png: the example's loading screen", {}};
    if (example_screen(dir, example.data))
        v.push_back(std::move(example));
    else
        skipped.push_back("screen_example: skipped, loomimage did not convert examples/screen.png");
    return v;
}

// 48 KiB of real data, for the packing time: the ROM, then the first 32 KiB of
// the GPL; empty if either is missing.
std::vector<uint8_t> real_48k() {
    std::vector<uint8_t> a, b;
    // read_piece() may return fewer bytes than asked, so the sum is checked as well: 16384 + 32768
    // = 49152. A shorter block would make the packing time incomparable with that of mixed_48k.
    if (!read_piece(rom, 0, 16384, a) || !read_piece(gpl3, 0, 32768, b) ||
        a.size() + b.size() != 49152)
        return {};
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

uint64_t fnv1a(const std::vector<uint8_t> &d) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : d)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// The shortest streams of the packer before its current parse (its optimal
// mode without a time limit), measured on these very bytes, and the T-states a
// byte of the loader's decompress before its current version on the shortest
// stream of today's packer (the same stream either way: the default parse does
// not depend on time). A piece whose bytes have changed since (another package
// version) shows neither.
struct before {
    const char *name;
    uint64_t hash;
    size_t size;
    double tstates_a_byte;
};
// Rows are matched by name and hash, so their order does not matter. Running with --hashes prints
// rows in this layout, but with the size and the counted T-states of the current packer.
const before before_figures[] = {
    {"rom_code", 0x0ff31da1fa3086feull, 13061, 543.4},
    {"rom_font", 0x728c863606193408ull, 420, 473.0},
    {"text_gpl3", 0x233e3f5b4fa5cb8dull, 6202, 358.2},
    {"text_apache", 0x7daa6f0857fcc956ull, 4092, 335.7},
    {"screen_keyboard", 0xc7fcb26b78e56433ull, 2111, 221.6},
    {"png_keyboard", 0x0ce9f3ab63511182ull, 8114, 342.4},
    {"png_icon", 0x0a756a3d3428ce30ull, 15117, 387.9},
    {"screen_example", 0xd1c653c7fddb4b52ull, 1371, 165.8},
    {"screen_title", 0xc37b8445cfde70fdull, 582, 90.2},
    {"screen_picture", 0x14028afba9a90e54ull, 2071, 273.7},
    {"screen_game", 0x2989dc0eaae7a54full, 149, 37.6},
    {"code_16k", 0xf89f4dd3559545b2ull, 9074, 504.5},
    {"code_4k", 0x5201f059ad80e0b3ull, 2495, 546.4},
    {"sprites", 0x52860e0f88e0c15cull, 6836, 239.2},
    {"level_maps", 0x11efaeeb65fcbb61ull, 769, 121.8},
    {"tables", 0x9d04ed09197408d5ull, 1000, 570.6},
    {"text", 0x91d52e0495fb319full, 2136, 273.0},
    {"runs", 0xf5ada04f5bd6b1c0ull, 651, 74.6},
    {"random", 0x776fb4a8b63381ceull, 4498, 304.5},
    {"mixed_48k", 0xc33b1076c27a0d42ull, 22577, 361.2},
};

// Both name and hash must match, so a piece whose bytes have changed is never compared with a
// figure measured on other data. The result points into the static table and is null when nothing
// matches.
const before *before_of(const file &f) {
    for (const before &b : before_figures)
        if (f.name == b.name && fnv1a(f.data) == b.hash)
            return &b;
    return nullptr;
}

// -1 stands for "no figure"; size_table() tests for a value above 0 and prints "?" otherwise.
// before_tstates() follows the same convention.
long before_size(const file &f) {
    const before *b = before_of(f);
    return b ? static_cast<long>(b->size) : -1;
}

double before_tstates(const file &f) {
    const before *b = before_of(f);
    return b ? b->tstates_a_byte : -1;
}

// The size of what `command` (a program and its options) writes for the file at `path`.
size_t external_size(std::vector<std::string> command, const fs::path &path) {
    // `command` must hold at least the program. It is taken by value because it is cut down to the
    // options here, with the path added as the last argument. The tool has to write to standard
    // output, as the -c option makes gzip and xz do; the length of that output is the size. A run
    // that fails counts as 0.
    const std::string program = command.front();
    command.erase(command.begin());
    command.push_back(path.string());
    testsupport::Outcome r = testsupport::run_program(program, command, ".", 600);
    return r.status == 0 ? r.out.size() : 0;
}

// The fastest of three packings.
double seconds_to_pack(const std::vector<uint8_t> &data, uint64_t max_tstates) {
    // Taking the minimum rather than the mean filters out runs slowed by other work on the
    // machine. The clock is read while `packed` still exists, so freeing the result is not timed.
    // main() passes 0 as max_tstates for the default packing and `limit` for the time-limited one.
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        auto packed =
            loompack::pack_block(data, loompack::parse_mode::optimal, nullptr, max_tstates);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

#ifdef PACK_BENCH_RIG
// T-states of a format's Z80 routine for the stream (the loader's decompress
// unless another is given), unpacking to 0x0000; 0 when the block does not
// fit below the work table or does not come out right.
uint64_t z80_tstates(const std::vector<uint8_t> &loader, const std::vector<uint8_t> &packed,
                     const std::vector<uint8_t> &data,
                     const testsupport::rig_decompressor *routine = nullptr) {
    const uint16_t stream_at = loader_layout::image_end + 14;
    // The output starts at 0 and may reach up to the work table but not into it; the stream sits
    // above the loader image and must end by 0xFFF0.
    if (data.size() > loader_layout::work_table || packed.size() > 0xFFF0 - stream_at)
        return 0;
    testsupport::rig_call call;
    call.stream_at = stream_at;
    call.dest = 0;
    // When a routine is given, `loader` is not used, which is why format_tables() can pass an
    // empty one.
    testsupport::rig_run r =
        routine ? testsupport::decompress_on_rig(*routine, packed, data.size(), call)
                : testsupport::decompress_on_rig(loader, packed, data.size(), call);
    // The bytes are compared before the time is reported, so a T-state count never comes from a
    // wrong result. The caller sees the same 0 for a wrong result and for a block that did not
    // fit, and has to tell them apart by size if it matters.
    if (!r.returned || r.out != data)
        return 0;
    return r.tstates;
}
#endif

// The relative change with its sign: 950 against 1000 gives "-5.00%", so a negative figure means
// smaller or faster than the reference.
std::string percent(double now, double then) {
    char b[32];
    std::snprintf(b, sizeof b, "%+.2f%%", 100.0 * (now / then - 1));
    return b;
}

// The fastest of three packings in `format`.
double seconds_to_pack(const loompack::format_entry &format, const std::vector<uint8_t> &data) {
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        // Filled by pack() and not used here; this overload measures nothing but wall time, in the
        // same way as the one above.
        uint64_t tstates = 0;
        auto t0 = std::chrono::steady_clock::now();
        auto packed = format.pack(data, 0, tstates);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// One table per format of the same pieces, packed as `loompack --format NAME`
// packs them: sizes against the input and against the first format, the
// unpacking speed its cost model counts (uncontended, "?" without one) and,
// with the rig, the speed its Z80 routine takes there, the packing time; then
// the totals of every format. `ok` turns false when a stream does not unpack
// to its piece, `agrees` when the rig takes other T-states than counted.
std::string format_tables(const std::vector<std::vector<file>> &corpora,
                          const std::vector<const char *> &corpus_names, bool &ok, bool &agrees) {
    std::ostringstream md;
    char line[512];
    // Sums for one format over one corpus. Counted and measured T-states each have their own byte
    // count, because a piece may have one figure without the other, and dividing by all bytes
    // would then make the speed look too low. `counted` stays true just while every piece so far
    // had a count.
    struct sum {
        size_t bytes = 0, out = 0, first = 0;
        uint64_t tstates = 0, counted_bytes = 0, measured = 0, measured_bytes = 0;
        bool counted = true;
        double seconds = 0;
        size_t over = 0; // pieces more than 0.5% larger than their input
    };
    std::vector<std::vector<sum>> sums(std::size(loompack::formats),
                                       std::vector<sum>(corpora.size()));
    // Indexed by corpus, then piece. It is filled during the first format's pass and read by all
    // passes, so formats[0] must be handled first and the pieces must keep their order.
    std::vector<std::vector<size_t>> first_sizes(corpora.size());
    for (size_t fi = 0; fi < std::size(loompack::formats); fi++) {
        const loompack::format_entry &format = loompack::formats[fi];
        md << "### " << format.name << "\n\n"
           << "| file | bytes | " << format.name << " | vs input | vs " << loompack::formats[0].name
           << " | T-states a byte | on the Z80 | pack s |\n"
           << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
        for (size_t c = 0; c < corpora.size(); c++) {
            sum &t = sums[fi][c];
            for (size_t k = 0; k < corpora[c].size(); k++) {
                const file &f = corpora[c][k];
                uint64_t tstates = 0;
                auto t0 = std::chrono::steady_clock::now();
                const std::vector<uint8_t> stream = format.pack(f.data, 0, tstates);
                auto t1 = std::chrono::steady_clock::now();
                const double took = std::chrono::duration<double>(t1 - t0).count();
                std::vector<uint8_t> out;
                std::string error;
                // decode() returns something true on an error. A bad stream is reported and clears
                // `ok`, which makes the exit status 1, but its row is still printed and the other
                // pieces still run.
                if (format.decode(stream, out, error) || out != f.data) {
                    std::fprintf(stderr, "%s: the %s stream does not unpack to the file: %s\n",
                                 f.name.c_str(), format.name, error.c_str());
                    ok = false;
                }
                // The push comes before the read below, so in the first pass the piece is compared
                // with itself and the column shows +0.00%.
                if (fi == 0)
                    first_sizes[c].push_back(stream.size());
                const size_t first = first_sizes[c][k];
                loompack::unpack_cost cost;
                // A result other than 0 means the format gave no count for this stream. The cell
                // then keeps its "?", and so does the speed of the whole corpus.
                const bool counted =
                    format.unpack_time(stream, loompack::unpack_place{}, cost) == 0;
                char speed[32] = "?";
                if (counted) {
                    std::snprintf(speed, sizeof speed, "%.1f",
                                  static_cast<double>(cost.tstates) /
                                      static_cast<double>(f.data.size()));
                    t.tstates += cost.tstates;
                    t.counted_bytes += f.data.size();
                }
                t.counted = t.counted && counted;
                // Stays blank in a build without the rig, and for a piece the rig could not run.
                char on_z80[32] = "";
#ifdef PACK_BENCH_RIG
                const uint64_t rig_tstates =
                    z80_tstates({}, stream, f.data, &testsupport::decompressor_of(format.format));
                // A 0 leaves the cell blank and keeps the piece out of the measured average. It
                // does not clear `ok` here, since a block too large for the rig gives 0 as well.
                if (rig_tstates) {
                    std::snprintf(on_z80, sizeof on_z80, "%.1f",
                                  static_cast<double>(rig_tstates) /
                                      static_cast<double>(f.data.size()));
                    t.measured += rig_tstates;
                    t.measured_bytes += f.data.size();
                    if (counted && rig_tstates != cost.tstates)
                        agrees = false;
                }
#endif
                t.bytes += f.data.size();
                t.out += stream.size();
                t.first += first;
                t.seconds += took;
                // The 0.5% test in whole numbers, without rounding: for 4096 bytes the bound is
                // 4116.48, so a stream of 4117 bytes counts as over and one of 4116 does not.
                if (stream.size() * 1000 > f.data.size() * 1005)
                    t.over++;
                std::snprintf(line, sizeof line, "| %s | %zu | %zu | %s | %s | %s | %s | %.3f |\n",
                              f.name.c_str(), f.data.size(), stream.size(),
                              percent(stream.size(), f.data.size()).c_str(),
                              percent(stream.size(), first).c_str(), speed, on_z80, took);
                md << line;
            }
            char speed[32] = "?";
            // Total T-states over total bytes, so a large piece weighs more than a small one; this
            // is not the mean of the column above. The second test avoids a division by zero when
            // a corpus has no pieces.
            if (t.counted && t.counted_bytes)
                std::snprintf(speed, sizeof speed, "%.1f",
                              static_cast<double>(t.tstates) /
                                  static_cast<double>(t.counted_bytes));
            char on_z80[32] = "";
            if (t.measured_bytes)
                std::snprintf(on_z80, sizeof on_z80, "%.1f",
                              static_cast<double>(t.measured) /
                                  static_cast<double>(t.measured_bytes));
            std::snprintf(line, sizeof line, "| **%s** | %zu | %zu | %s | %s | %s | %s | %.3f |\n",
                          corpus_names[c], t.bytes, t.out, percent(t.out, t.bytes).c_str(),
                          percent(t.out, t.first).c_str(), speed, on_z80, t.seconds);
            md << line;
        }
        md << "\n";
    }
    md << "### Totals\n\n| format |";
    // Each corpus adds four columns here. The separator row below and the cells written in the
    // last loop must keep the same count, or the Markdown table breaks.
    for (const char *n : corpus_names)
        md << " " << n << " | vs " << loompack::formats[0].name << " | T-states a byte |"
           << " over input by more than 0.5% |";
    md << "\n|---|";
    for (size_t c = 0; c < corpora.size(); c++)
        md << "---:|---:|---:|---:|";
    md << "\n";
    for (size_t fi = 0; fi < std::size(loompack::formats); fi++) {
        md << "| " << loompack::formats[fi].name << " |";
        for (size_t c = 0; c < corpora.size(); c++) {
            const sum &t = sums[fi][c];
            char speed[32] = "?";
            if (t.counted && t.counted_bytes)
                std::snprintf(speed, sizeof speed, "%.1f",
                              static_cast<double>(t.tstates) /
                                  static_cast<double>(t.counted_bytes));
            std::snprintf(line, sizeof line, " %zu | %s | %s | %zu |", t.out,
                          percent(t.out, t.first).c_str(), speed, t.over);
            md << line;
        }
        md << "\n";
    }
    md << "\n";
    return md.str();
}

// Sums for one size table. `before` adds up the earlier sizes of the pieces that have one, and
// before_of_known the current sizes of those same pieces. Comparing these two, rather than
// `before` with `out`, keeps pieces without an earlier figure from distorting the change.
struct totals {
    size_t bytes = 0, out = 0, before = 0, before_of_known = 0, greedy = 0, gz = 0, xz = 0;
    bool before_complete = true;
};

} // namespace

int main(int argc, char **argv) {
    // With --hashes the first argument is a switch and not an output path: size_table() prints one
    // table row per piece, and main() returns before the format tables and the timing runs.
    const bool print_hashes = argc > 1 && std::string(argv[1]) == "--hashes";
    testsupport::Scratch scratch("pack_bench");
    const fs::path dir = scratch.dir;
    std::vector<uint8_t> loader;
#ifdef PACK_BENCH_RIG
    loader = testsupport::loader_image();
    bool rig = true;
#else
    bool rig = false;
#endif
    // The time-limited mode as `loompack --max-time 1.67` runs it.
    const uint64_t limit = loompack::tstates_of_seconds(1.67);
    // The first two flags decide the exit status; the other two just appear in the report. All
    // four start true and are only ever cleared, so the order in which pieces are checked does not
    // matter.
    bool all_unpacked = true, model_agrees = true, never_larger = true, limited_in_time = true;
    // A buffer shared by main() and the lambdas below, which capture it by reference. Each
    // formatted line has to be streamed out before anything else formats into it; for this reason
    // size_table() writes its row to `times` before it calls speed_line().
    char line[1024];
    auto seconds = [&](uint64_t t) {
        char b[64];
        std::snprintf(b, sizeof b, "%.2f", static_cast<double>(t) / turbo_timing::clock_hz);
        return std::string(b);
    };
    // Counted T-states, checked on the rig when the block fits it.
    auto checked = [&](const std::vector<uint8_t> &stream, const std::vector<uint8_t> &data,
                       uint64_t counted) {
        std::string s = seconds(counted);
#ifdef PACK_BENCH_RIG
        if (rig) {
            // z80_tstates() gives 0 both for a block that does not fit and for one that failed.
            // The data size separates them: up to the work table's address the block had to run,
            // so 0 is a failure; above it the count is simply left unchecked. A run with another
            // count keeps the counted time in the cell and adds the rig's.
            uint64_t measured = z80_tstates(loader, stream, data);
            if (measured == 0 && data.size() <= loader_layout::work_table) {
                all_unpacked = false;
                s += " (failed on the rig)";
            } else if (measured != 0 && measured != counted) {
                model_agrees = false;
                s += " (rig: " + seconds(measured) + ")";
            }
        }
#else
        (void)stream;
        (void)data;
#endif
        return s;
    };

    // Rows for the speed table, like those in `times` below, are gathered while size_table() runs,
    // because each piece is packed just once for all three tables. Both are printed much later in
    // the report.
    std::ostringstream speed;
    speed << "| file | bytes | before | now | change |\n|---|---:|---:|---:|---:|\n";
    struct speed_total {
        uint64_t bytes = 0, tstates = 0, known_bytes = 0, known_tstates = 0;
        double before = 0; // T-states of the files with a known figure
    };
    // speed_now selects the sum that speed_line() adds to. It must be set before each call of
    // size_table(), which would otherwise write through a null pointer or into the other corpus's
    // sum.
    speed_total speed_real, speed_generated, *speed_now = nullptr;
    auto speed_line = [&](const file &f, uint64_t tstates) {
        const double now = static_cast<double>(tstates) / static_cast<double>(f.data.size());
        const double was = before_tstates(f);
        speed_now->bytes += f.data.size();
        speed_now->tstates += tstates;
        if (was > 0) {
            speed_now->known_bytes += f.data.size();
            speed_now->known_tstates += tstates;
            // Turns the earlier T-states a byte back into T-states, so that the totals weigh
            // pieces by their size: 4096 bytes at 546.4 add about 2.24 million.
            speed_now->before += was * static_cast<double>(f.data.size());
        }
        char was_text[32] = "?";
        if (was > 0)
            std::snprintf(was_text, sizeof was_text, "%.1f", was);
        std::snprintf(line, sizeof line, "| %s | %zu | %s | %.1f | %s |\n", f.name.c_str(),
                      f.data.size(), was_text, now, was > 0 ? percent(now, was).c_str() : "");
        speed << line;
    };
    std::ostringstream times;
    times << "| file | loompack | unpack s | --max-time 1.67 | vs loompack | its unpack s |\n"
             "|---|---:|---:|---:|---:|---:|\n";
    // One table of sizes for a corpus; also fills the unpacking times.
    auto size_table = [&](const std::vector<file> &files, bool with_from, totals &t) {
        std::ostringstream s;
        s << "| file |" << (with_from ? " from |" : "")
          << " bytes | before | loompack | change | greedy | gzip -9 | xz -9e |\n"
          << "|---|" << (with_from ? "---|" : "") << "---:|---:|---:|---:|---:|---:|---:|\n";
        for (const file &f : files) {
            fs::path path = dir / f.name;
            // The stream is a temporary, destroyed at the end of this statement. That flushes and
            // closes the file, so gzip and xz read it complete further down.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(f.data.data()),
                       static_cast<std::streamsize>(f.data.size()));
            loompack::pack_info info, limited_info;
            auto out = loompack::pack_block(f.data, loompack::parse_mode::optimal, &info);
            auto greedy = loompack::pack_block(f.data, loompack::parse_mode::greedy);
            auto limited =
                loompack::pack_block(f.data, loompack::parse_mode::optimal, &limited_info, limit);
            // All three streams are unpacked and compared before any size is used. A mismatch ends
            // the program at once, as the sizes and times of a broken stream would mean nothing.
            for (const auto *stream : {&out, &greedy, &limited}) {
                loompack::decode_result r;
                if (loompack::decode_stream(*stream, r) || r.out != f.data) {
                    std::fprintf(stderr, "%s: a packed stream does not unpack to the file\n",
                                 f.name.c_str());
                    std::exit(1);
                }
            }
            if (print_hashes)
                std::printf("    {\"%s\", 0x%016llxull, %zu, %.1f},\n", f.name.c_str(),
                            static_cast<unsigned long long>(fnv1a(f.data)), out.size(),
                            static_cast<double>(info.tstates) / static_cast<double>(f.data.size()));
            never_larger = never_larger && out.size() <= greedy.size();
            // Just blocks of up to 32768 bytes are held to the limit; larger ones may miss it
            // without clearing the flag. At 32768 bytes, 5,845,000 T-states allow about 178 a
            // byte.
            if (limited_info.tstates > limit && f.data.size() <= 32768)
                limited_in_time = false;
            const long was = before_size(f);
            size_t gz = external_size({"gzip", "-9", "-c"}, path);
            size_t xz = external_size({"xz", "-9e", "-c"}, path);
            t.bytes += f.data.size();
            t.out += out.size();
            t.greedy += greedy.size();
            t.gz += gz;
            t.xz += xz;
            // A piece without an earlier size still counts in the totals of every other column,
            // but is left out of both sides of the comparison with the earlier packer.
            if (was > 0) {
                t.before += static_cast<size_t>(was);
                t.before_of_known += out.size();
            } else {
                t.before_complete = false;
            }
            std::string from = with_from ? " " + f.from + " |" : "";
            std::snprintf(line, sizeof line, "| %s |%s %zu | %s | %zu | %s | %zu | %zu | %zu |\n",
                          f.name.c_str(), from.c_str(), f.data.size(),
                          was > 0 ? std::to_string(was).c_str() : "?", out.size(),
                          was > 0 ? percent(out.size(), was).c_str() : "", greedy.size(), gz, xz);
            s << line;
            // The two calls of checked() may run on the rig and clear flags. The compiler may
            // evaluate them in either order, which is harmless because each returns its own string
            // and a flag is never set back to true.
            std::snprintf(line, sizeof line, "| %s | %zu | %s | %zu | %s | %s |\n", f.name.c_str(),
                          out.size(), checked(out, f.data, info.tstates).c_str(), limited.size(),
                          percent(limited.size(), out.size()).c_str(),
                          checked(limited, f.data, limited_info.tstates).c_str());
            times << line;
            speed_line(f, info.tstates);
        }
        // The change is computed over the pieces with an earlier size alone, so it can differ from
        // what the printed totals suggest. It stays blank when there are none, which also avoids
        // dividing by zero.
        std::snprintf(
            line, sizeof line, "| **total** |%s %zu | %zu | %zu | %s | %zu | %zu | %zu |\n",
            with_from ? " |" : "", t.bytes, t.before, t.out,
            t.before ? percent(t.before_of_known, t.before).c_str() : "", t.greedy, t.gz, t.xz);
        s << line;
        return s.str();
    };

    std::vector<std::string> skipped;
    std::vector<file> real = real_corpus(dir, skipped);
    totals real_t, gen_t;
    // Selects the sum for the real pieces before their table is built; the same is done below for
    // the generated ones. The rows of both corpora go to the same `speed` and `times` tables, real
    // pieces first.
    speed_now = &speed_real;
    std::string real_table = size_table(real, true, real_t);
    speed_now = &speed_generated;
    std::string gen_table = size_table(generated_corpus(), false, gen_t);
    for (auto [what, t] :
         {std::pair{"real pieces", &speed_real}, {"generated", &speed_generated}}) {
        const double now = static_cast<double>(t->tstates) / static_cast<double>(t->bytes);
        // Known just if every byte of the corpus belongs to a piece with an earlier figure.
        // Otherwise `was` would divide part of the T-states by all the bytes, so it is not
        // printed.
        const bool known = t->known_bytes == t->bytes;
        const double was = t->before / static_cast<double>(t->bytes);
        char was_text[32] = "?";
        if (known)
            std::snprintf(was_text, sizeof was_text, "%.1f", was);
        std::snprintf(line, sizeof line, "| **%s** | %llu | %s | %.1f | %s |\n", what,
                      static_cast<unsigned long long>(t->bytes), was_text, now,
                      known ? percent(now, was).c_str() : "");
        speed << line;
        // With only some figures known, a second row compares like with like: now and before over
        // the same bytes. With none known there is nothing to compare and the row is left out.
        if (!known && t->known_bytes) {
            // The same comparison over the files whose earlier figure is known.
            const double known_now = static_cast<double>(t->known_tstates) /
                                     static_cast<double>(t->known_bytes),
                         known_was = t->before / static_cast<double>(t->known_bytes);
            std::snprintf(line, sizeof line,
                          "| **%s measured before** | %llu | %.1f | %.1f | %s |\n", what,
                          static_cast<unsigned long long>(t->known_bytes), known_was, known_now,
                          percent(known_now, known_was).c_str());
            speed << line;
        }
    }
    if (print_hashes)
        return 0;

    std::ostringstream md;
    md << "## Sizes of real pieces\n\n"
          "Pieces of at most 16 KiB of files that Debian packages install (the package and "
          "the file are named), and the example's loading screen. loompack: the stream it "
          "writes by default, the shortest it finds. before: the shortest stream of the "
          "packer before its current parse, on the same bytes (? where they are not the ones "
          "measured then). greedy: the longest match at every position, with the same table "
          "search. gzip -9 and xz -9e of the same files.\n\n"
       << real_table << "\n";
    for (const std::string &s : skipped)
        md << "- " << s << "\n";
    // Without any earlier size there is no ratio to print. The figure is the saving, so its sign
    // is the reverse of the table's change column: 970 bytes against 1000 prints 3.00% here and
    // -3.00% there.
    if (real_t.before) {
        std::snprintf(line, sizeof line,
                      "- real pieces, loompack against before: %.2f%% smaller in total%s "
                      "(aim: at least 1%%)\n",
                      100.0 * (1 - static_cast<double>(real_t.before_of_known) / real_t.before),
                      real_t.before_complete ? "" : " over the pieces measured before");
        md << line;
    }
    md << "\n## Sizes of the generated corpus\n\n"
          "Data made by the benchmark itself in the shapes a Spectrum block has; columns as "
          "above.\n\n"
       << gen_table << "\n";
    std::snprintf(line, sizeof line,
                  "- generated, loompack against before: %.2f%% smaller in total\n"
                  "- larger than the greedy parse on any file: %s\n\n",
                  100.0 * (1 - static_cast<double>(gen_t.before_of_known) / gen_t.before),
                  never_larger ? "no" : "YES");
    md << line;

    md << "## Formats side by side\n\n"
          "The same pieces packed in every stream format, as `loompack --format NAME raw -c` "
          "packs them. vs input: the stream against the piece; vs "
       << loompack::formats[0].name
       << ": against that format's stream of the same piece. T-states a byte: the format's "
          "cost model, uncontended (? where the format has none yet); on the Z80: the format's "
          "routine on the rig, unpacking to 0 (blank for a piece that does not fit below "
          "32768). pack s: one packing.\n\n"
       << format_tables({real, generated_corpus()}, {"real pieces", "generated"}, all_unpacked,
                        model_agrees);
    // Every format packs the same 48 KiB three times and the fastest run counts. The real block is
    // read before the timed call, so disk access is not included; if one of its two files is
    // missing, that half of the line is dropped.
    std::string pack48;
    for (const loompack::format_entry &format : loompack::formats) {
        std::snprintf(line, sizeof line, "- packing 48 KiB (mixed_48k) in the %s format: %.3f s",
                      format.name, seconds_to_pack(format, sample::mixed_48k()));
        pack48 += line;
        if (const std::vector<uint8_t> r48 = real_48k(); !r48.empty()) {
            std::snprintf(line, sizeof line, "; of real data: %.3f s",
                          seconds_to_pack(format, r48));
            pack48 += line;
        }
        pack48 += "\n";
    }
    md << pack48;
    std::snprintf(line, sizeof line,
                  "- the Z80 routines: the standard decompress %d bytes of the loader image, "
                  "the quick decompressor %d bytes (loader/adaptive/decompress_quick.asm)\n\n",
                  static_cast<int>(loader_layout::decompress_end - loader_layout::origin),
                  static_cast<int>(quick_layout::unit_size));
    md << line;

    // 0 means no time limit, the default mode. Both calls use the same block, so the difference
    // between the two figures is the cost of meeting the limit.
    const double t48 = seconds_to_pack(sample::mixed_48k(), 0);
    const double t48_limited = seconds_to_pack(sample::mixed_48k(), limit);
    const std::vector<uint8_t> r48 = real_48k();
    // The 0 is just a placeholder for a missing block; the line that would print it is skipped in
    // that case.
    const double t48_real = r48.empty() ? 0 : seconds_to_pack(r48, 0);
    md << "## Unpacking and packing time\n\n"
          "Unpacking by the loader's decompress at 3.5 MHz, in seconds, as the packer counts "
          "it (table building included)"
       << (rig ? "; every block of up to 32 KiB was also unpacked on the rig (the loader image "
                 "on an emulated Z80), which gave the same bytes and the same count"
               : "")
       << ". --max-time 1.67: the time-limited mode, the shortest stream found that unpacks "
          "within 1.67 s (5,845,000 T-states), for a tape that needs the fixed gap.\n\n"
       << times.str() << "\n";
    md << "## Unpacking speed\n\n"
          "T-states a byte of the loader's decompress (table building included) for the "
          "stream loompack writes by default; before: the decompressor before its current "
          "version, on the same stream (? where the bytes are not the ones measured then). "
          "The totals weigh every byte alike.\n\n"
       << speed.str() << "\n";
    std::snprintf(line, sizeof line,
                  "- packing 48 KiB (mixed_48k): %.3f s by default, %.3f s with --max-time 1.67 "
                  "(aim: under 1 s)\n",
                  t48, t48_limited);
    md << line;
    if (!r48.empty()) {
        std::snprintf(line, sizeof line,
                      "- packing 48 KiB of real data (the ROM, then 32 KiB of GPL-3): %.3f s\n",
                      t48_real);
        md << line;
    }
    md << "- --max-time 1.67 within its limit on every block of up to 32 KiB: "
       << (limited_in_time ? "yes" : "NO") << "\n";
    // Read here because both flags can still change until the format tables have run, and not just
    // in size_table().
    if (rig)
        md << "- on the rig: "
           << (all_unpacked ? "all unpacked to their bytes" : "SOME BLOCKS FAILED") << "; "
           << (model_agrees ? "T-states as counted" : "T-STATES DIFFER FROM THE COUNT") << "\n";
    else
        md << "- rig: not built, so not checked on the Z80\n";
    std::fputs(md.str().c_str(), stdout);
    // The file gets a title and an introduction and then the same text that was printed, so
    // standard output always has the results.
    if (argc > 1) {
        std::ofstream out(argv[1]);
        out << "# Packer benchmark\n\n"
               "Made by `pack_bench` (bench/packer); sizes in bytes.\n\n"
            << md.str();
    }
    // Succeeds just if each stream checked gave back its bytes and each rig run took the T-states
    // counted for it. A packer that got slower, larger than greedy or over the time limit shows in
    // the report but does not change the status.
    return all_unpacked && model_agrees ? 0 : 1;
}
