// The example game on the rig, booted from the free ROMs as they are: nothing fills in BANKM
// for them. Its tape loads through the ROM's own LOAD "", and the game's main loop then runs on
// the frame interrupt and turns the ship over to its other frame every 16 frames, which shows
// on the screen as the exhaust flame changing.
#include "run_program.h"
#include "sev_format.h"
#include "symbols.h"
#include "zxrig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string example = EXAMPLE_DIR;
const std::string roms = ROM_DIR;

Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

constexpr uint16_t sysvar_bankm = 23388;
constexpr uint8_t rom_bit = 0x10; // port 0x7FFD: the 48K BASIC ROM at 0

uint16_t symbol(const char *name) {
    return testsupport::pasmo_symbol(example + "/game.sym", name);
}

// The address of pixel line `line` of the character cell at column `col`, row `row`.
uint16_t cell_line(int col, int row, int line) {
    return static_cast<uint16_t>(0x4000 | (row & 0x18) << 8 | line << 8 | (row & 7) << 5 | col);
}

// One cell as the sprite file holds it or as the screen shows it: 8 pixel bytes and an attribute.
Bytes cell_on_screen(const zxrig::Machine &m, int col, int row) {
    Bytes out;
    for (int line = 0; line < 8; ++line)
        out.push_back(m.peek(cell_line(col, row, line)));
    out.push_back(m.peek(static_cast<uint16_t>(0x5800 + 32 * row + col)));
    return out;
}

Bytes cell_in_file(const Bytes &sev, const sev_format::Fields &f, uint32_t frame, uint32_t cell) {
    const uint32_t at = sev_format::header_size + frame * sev_format::frame_bytes(f) +
                        cell * sev_format::cell_bytes;
    return Bytes(sev.begin() + at, sev.begin() + at + sev_format::cell_bytes);
}

class ExampleGame : public testing::TestWithParam<int> {};

TEST_P(ExampleGame, MainLoopTurnsTheShipOverOnTheFrameInterrupt) {
    const zxrig::Model model =
        GetParam() == 128 ? zxrig::Model::Spectrum128 : zxrig::Model::Spectrum48;
    zxrig::Machine m(model);
    m.set_contention(true);
    const Bytes basic = read_file(roms + "/opense.rom");
    if (model == zxrig::Model::Spectrum128) {
        m.load_rom(0, read_file(roms + "/opense-stub.rom"));
        m.load_rom(1, basic);
    } else {
        m.load_rom(0, basic);
    }
    const uint64_t frame = m.frame_length();
    const uint64_t second = 50 * frame;
    while (m.tstates() < 3 * second)
        m.step();
    if (model == zxrig::Model::Spectrum128) {
        // What makes the case: the BASIC ROM is paged in, but BANKM does not say so.
        ASSERT_TRUE(m.last_7ffd() & rom_bit);
        ASSERT_FALSE(m.peek(sysvar_bankm) & rom_bit);
    }

    m.type_text("load \"\"\n");
    m.set_tape(zxrig::tape_from_tzx(read_file(example + "/game.tzx")));
    ASSERT_TRUE(m.run_until_pc(symbol("start"), m.tape_end() - m.tstates() + 5 * second))
        << "the game was not started";
    const uint16_t main_loop = symbol("main_loop"), ship_turn = symbol("ship_turn");
    ASSERT_TRUE(m.run_until_pc(main_loop, second));

    // The ship's place comes from the level data (its first sprite), its frames from its
    // sprite file: 2 x 2 cells, of which the bottom two hold the exhaust.
    const Bytes level = read_file(example + "/level.bin");
    const int col = level.at(1), row = level.at(2);
    const Bytes ship = read_file(example + "/sprites/ship.sev");
    sev_format::Fields f;
    ASSERT_EQ(sev_format::sev_header_problem(ship.data(), ship.size(), f), nullptr);
    ASSERT_EQ(f.last_frame, 1u);
    ASSERT_EQ(sev_format::frame_cells(f), 4u);
    ASSERT_NE(cell_in_file(ship, f, 0, 2), cell_in_file(ship, f, 1, 2));

    uint64_t last_turn = 0;
    for (uint32_t turn = 1; turn <= 6; ++turn) {
        ASSERT_TRUE(m.run_until_pc(ship_turn, 17 * frame)) << "turn " << turn << " never came";
        if (last_turn) {
            EXPECT_NEAR(double(m.tstates() - last_turn), double(16 * frame), double(frame) / 2)
                << "turn " << turn;
        }
        last_turn = m.tstates();
        ASSERT_TRUE(m.run_until_pc(main_loop, frame)) << "turn " << turn;
        const uint32_t shown = turn % 2;
        for (uint32_t cell = 0; cell < 4; ++cell)
            EXPECT_EQ(cell_on_screen(m, col + cell % 2, row + cell / 2),
                      cell_in_file(ship, f, shown, cell))
                << "turn " << turn << ", cell " << cell;
    }
    EXPECT_EQ(m.timing_mismatches(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Machines, ExampleGame, testing::Values(48, 128),
                         [](const testing::TestParamInfo<int> &info) {
                             return "Spectrum" + std::to_string(info.param);
                         });

} // namespace

// The example's tape at 121.3% on the 48K: Fuse 1.6 (OpenSE ROM, real edges, contention) fails
// it as written, the ROM's load of the loader's code block ending in its error; loomcheck, which
// said "Loaded" when it judged one phase without room around the ROM's decisions, fails it.
TEST(ExampleTape, AtTheFastEdgeFailsAsInFuse) {
    testsupport::Outcome r =
        testsupport::run_program(LOOMCHECK, {"--speed", "121.3", example + "/game.tzx"}, ".", 600);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\nNOT loaded\n"), std::string::npos) << r.out;
}
