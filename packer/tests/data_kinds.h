// Deterministic sample data of the kinds a Spectrum block holds, made here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

// Xorshift generator with 32 bits of state: a given seed yields the same sequence on every run.
// Zero is the one state the shifts and xors can never leave, so a zero seed is replaced by 1.
struct rng {
    uint32_t s;
    explicit rng(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Gives 0 to n - 1; n must not be 0. Each call advances the state, so adding or reordering
    // calls changes the sample bytes drawn afterwards.
    uint32_t below(uint32_t n) { return next() % n; }
};

inline std::vector<uint8_t> zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed = 7) {
    rng r(seed);
    std::vector<uint8_t> v(n);
    // Each byte is the top 8 bits of a fresh 32-bit state.
    for (auto &b : v)
        b = static_cast<uint8_t>(r.next() >> 24);
    return v;
}

// Runs of one byte, 1 to 64 long.
inline std::vector<uint8_t> runs(size_t n, uint32_t seed = 11) {
    rng r(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        uint8_t b = static_cast<uint8_t>(r.next() >> 24);
        size_t len = 1 + r.below(64);
        // The last run is cut at n, so the size is exact. Neighbouring runs may draw the same
        // value and join into one longer than 64.
        for (size_t i = 0; i < len && v.size() < n; i++)
            v.push_back(b);
    }
    return v;
}

// Words drawn from a list of 30, so the same strings keep coming back at varying distances. About
// one separator in nine ends a sentence and a line.
inline std::vector<uint8_t> text(size_t n, uint32_t seed = 3) {
    static const char *words[] = {"the",    "tape",    "loader", "reads",  "each",   "block",
                                  "at",     "turbo",   "speed",  "and",    "then",   "unpacks",
                                  "it",     "into",    "the",    "screen", "memory", "while",
                                  "border", "stripes", "flash",  "of",     "a",      "game",
                                  "with",   "sprites", "bank",   "page",   "score",  "level"};
    rng r(seed);
    std::string s;
    while (s.size() < n) {
        s += words[r.below(sizeof words / sizeof *words)];
        s += r.below(9) == 0 ? ".\n" : " ";
    }
    // The last word or separator may run past n, so only the first n characters are kept.
    return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<long>(n));
}

// Instruction-shaped bytes: common opcodes with operands drawn from small sets
// of addresses and constants, as compiled or hand-written Z80 code has them.
inline std::vector<uint8_t> z80_code(size_t n, uint32_t seed = 5) {
    rng r(seed);
    // Small pools of addresses: 24 routines in 0x8000-0xBFFF and 16 variables in 0xC000-0xC7FF.
    // With so few operands, whole three-byte instructions recur and give the packer matches.
    std::vector<uint16_t> routines, vars;
    for (int i = 0; i < 24; i++)
        routines.push_back(static_cast<uint16_t>(0x8000 + r.below(0x4000)));
    for (int i = 0; i < 16; i++)
        vars.push_back(static_cast<uint16_t>(0xC000 + r.below(0x800)));
    std::vector<uint8_t> v;
    // Appends an address low byte first, the order in which the Z80 stores 16-bit operands.
    auto w16 = [&](uint16_t a) {
        v.push_back(static_cast<uint8_t>(a));
        v.push_back(static_cast<uint8_t>(a >> 8));
    };
    while (v.size() < n) {
        switch (r.below(14)) {
        case 0:
            v.insert(v.end(), {0x3E, static_cast<uint8_t>(r.below(32))});
            break;
        case 1:
            v.push_back(0x21), w16(vars[r.below(16)]);
            break;
        case 2:
            v.push_back(0xCD), w16(routines[r.below(24)]);
            break;
        case 3:
            v.push_back(0xC9);
            break;
        case 4:
            v.insert(v.end(), {0x77, 0x23});
            break;
        case 5:
            // DJNZ with a displacement of 0xF0 to 0xFF, that is -16 to -1: a short loop backwards.
            // The JR NZ of the next case goes 0 to 19 bytes forwards instead.
            v.insert(v.end(), {0x10, static_cast<uint8_t>(0xF0 + r.below(16))});
            break;
        case 6:
            v.insert(v.end(), {0x20, static_cast<uint8_t>(r.below(20))});
            break;
        case 7:
            v.insert(v.end(), {0xFE, static_cast<uint8_t>(r.below(64))});
            break;
        case 8:
            v.insert(v.end(), {0xDD, 0x7E, static_cast<uint8_t>(r.below(8))});
            break;
        case 9:
            v.insert(v.end(), {0xED, 0xB0});
            break;
        case 10:
            v.push_back(0x3A), w16(vars[r.below(16)]);
            break;
        case 11:
            v.push_back(0x32), w16(vars[r.below(16)]);
            break;
        case 12:
            // PUSH BC, DE, HL; the default case pops them in reverse order, as a routine's entry
            // and exit would.
            v.insert(v.end(), {0xC5, 0xD5, 0xE5});
            break;
        default:
            v.insert(v.end(), {0xE1, 0xD1, 0xC1});
            break;
        }
    }
    // An entry adds at most 3 bytes, so up to 2 are dropped here, perhaps in the middle of an
    // instruction.
    v.resize(n);
    return v;
}

// A 6912-byte screen: a frame, filled boxes, a dither and rows of glyphs in
// the display file's interleaved line order, then 768 attributes in colour areas.
inline std::vector<uint8_t> screen(uint32_t seed = 9) {
    rng r(seed);
    std::vector<uint8_t> v(6912, 0);
    uint8_t glyph[16][8];
    for (auto &g : glyph)
        for (auto &row : g)
            row = static_cast<uint8_t>(r.next() >> 24) & 0x7E;
    auto pixel_byte = [&](int y, int x) -> uint8_t & {
        // Third of the screen, then line within the character row, then character row, then
        // column. For y = 81, x = 3 this is 2048 + 256 + 64 + 3 = 2371; y = 191, x = 31 gives
        // 6143, the last byte before the attributes.
        return v[((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | x];
    };
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 32; x++) {
            uint8_t b = 0;
            // The first match wins, so the frame has to be tested before the boxes and glyph rows:
            // the glyph test has no limit on x and would overwrite the side borders.
            if (y == 0 || y == 191)
                b = 0xFF;
            else if (x == 0)
                b = 0x80;
            else if (x == 31)
                b = 0x01;
            else if (y >= 16 && y < 64 && x >= 2 && x < 12)
                b = 0xFF;
            else if (y >= 16 && y < 64 && x >= 14 && x < 30)
                b = (y & 1) ? 0xAA : 0x55;
            else if (y >= 80 && y < 176)
                b = glyph[((y / 8) * 7 + x * 3) % 16][y & 7];
            pixel_byte(y, x) = b;
        }
    for (int a = 0; a < 768; a++) {
        int row = a / 32, col = a % 32;
        uint8_t ink = static_cast<uint8_t>(row < 2   ? 7
                                           : row < 8 ? (col < 12 ? 2 : 5)
                                                     : 4 + row % 3);
        v[6144 + a] = static_cast<uint8_t>(ink | (row >= 10 && row < 22 ? 0x40 : 0));
    }
    return v;
}

// 48 KiB as a program image has it: a screen, code, text and tables.
inline std::vector<uint8_t> mixed_48k() {
    std::vector<uint8_t> v = screen();
    auto add = [&](const std::vector<uint8_t> &part) {
        v.insert(v.end(), part.begin(), part.end());
    };
    add(z80_code(16384));
    add(text(8192));
    add(runs(4096));
    add(random_bytes(4096));
    // The parts so far come to 39680 bytes, leaving 9472. The seed differs from the first code
    // part's, as the same one would repeat its beginning and make a single long match.
    add(z80_code(49152 - v.size(), 77));
    return v;
}

struct kind {
    const char *name;
    std::vector<uint8_t> data;
};

// The names become test names in the parameterised suite, so they must be unique and hold only
// letters, digits and underscores.
inline std::vector<kind> kinds() {
    return {{"one_byte", {0x5A}},           {"zeros", zeros(4096)},       {"runs", runs(5000)},
            {"text", text(6000)},           {"z80_code", z80_code(6000)}, {"screen", screen()},
            {"random", random_bytes(4096)}, {"mixed_48k", mixed_48k()}};
}

} // namespace sample
