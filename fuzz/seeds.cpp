// Writes the seed corpus of every fuzz target into DIR/<target>/: small
// inputs of each kind that reach the main paths, made here from the formats
// themselves (and, for packed streams, by the packer).
#include "encoder.h"
#include "picture.h"
#include "quick_encoder.h"
#include "turbo_timing.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Set once by main before the generators run; put and pictures build their output paths from it.
std::filesystem::path root;

// Makes the target's directory on each call, so a new target needs no setup elsewhere. A file of
// the same name is overwritten, and a failure ends the whole program with status 1.
void put(const std::string &target, const std::string &name, const Bytes &bytes) {
    std::filesystem::create_directories(root / target);
    std::ofstream out(root / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open leaves the stream in a failed state and the write does nothing, so this one
    // test covers both.
    if (!out) {
        fprintf(stderr, "seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
        exit(1);
    }
}

void put(const std::string &target, const std::string &name, const std::string &text) {
    put(target, name, Bytes(text.begin(), text.end()));
}

// Low byte first, as both the sprite and the tape formats want it: 0x1234 becomes 0x34, 0x12. Bits
// above the sixteenth are dropped, which turbo_block relies on for its three-byte length.
void word(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A fixed start makes every run write the same seeds. The state is shared by all generators, so
// adding, removing or moving a call of next_random changes the random bytes of the seeds made
// after it.
uint32_t rng_state = 12345;
uint8_t next_random() {
    rng_state = rng_state * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very few
    // steps. The first call returns 0xDC.
    return uint8_t(rng_state >> 16);
}

// ---- Templates ----

void templates() {
    // Entries name the template itself, the one file the harness always has.
    put("template", "example.tpl",
        "# a game\n3\nt.tpl 24576 0 0 0\nt.tpl 49152 1\nt.tpl 32768 0 0 32768\n");
    put("template", "counts.tpl", "\n0\n2\n# between\n  t.tpl 16384 0 0 24576\nt.tpl\nextra\n");
    put("template", "hex.tpl", "1\nt.tpl 0x4000 7 0 -5\n");
    put("template", "compressed.tpl", "1\nscreen.scr 16384 0 1\n");
    // The first number does not fit in 32 bits, and the last is one more than the largest signed
    // 32-bit value.
    put("template", "limits.tpl", "1\nt.tpl 99999999999 -1 0 2147483648\n");
    put("template", "bad_count.tpl", "-3\n");
    put("template", "empty.tpl", "");
    put("template", "long_line.tpl", "1\n" + std::string(300, 'x') + " 1 2 3 4\n");
    put("template", "long_name.tpl", "1\n" + std::string(132, 'n') + " 1 0 0 0\n");
    std::string many = "77\n";
    // The number of lines must match the count written above. The second field runs from 24576 to
    // 24652 and the third cycles through 0 to 7.
    for (int i = 0; i < 77; i++)
        many += "t.tpl " + std::to_string(24576 + i) + " " + std::to_string(i % 8) + " 0 0\n";
    put("template", "many.tpl", many);
    put("template", "no_newline.tpl", "1\nt.tpl 24576 0 0 24576");
}

// ---- Sprite files ----

Bytes sev(uint8_t version, unsigned mask_mode, unsigned last_frame, unsigned width, unsigned height,
          bool frames = true) {
    // The header is 14 bytes: signature, version and four words. Nothing is checked here, so that
    // callers can also ask for headers which the reader must refuse, such as version 7.
    Bytes b = {0x53, 0x65, 0x76, 0, 0, version};
    word(b, mask_mode);
    word(b, last_frame);
    word(b, width);
    word(b, height);
    if (!frames)
        return b;
    // Partial cells are rounded up: 9 by 17 pixels gives 2 * 3 = 6 cells. A width or height of 0
    // gives no cells, and so no frame data at all.
    unsigned cells = ((width + 7) / 8) * ((height + 7) / 8);
    // last_frame is an index, not a count: 3 writes four frames.
    for (unsigned f = 0; f <= last_frame; f++) {
        for (unsigned c = 0; c < cells; c++) {
            // Every third cell keeps only the two outer bits of each byte, so its bytes have just
            // four possible values.
            for (int k = 0; k < 8; k++)
                b.push_back(next_random() & (c % 3 == 0 ? 0x81 : 0xFF));
            // Every fourth cell gets attribute 0, for which the sev harness expects "DEFW 0" and
            // no stored character.
            b.push_back(c % 4 == 3 ? 0 : uint8_t(0x47 + c));
        }
        // The masks follow all the cells of their frame and have no attribute bytes. At 24 by 8
        // pixels a frame takes 3 * 9 + 3 * 8 = 51 bytes.
        if (mask_mode == 2)
            for (unsigned k = 0; k < 8 * cells; k++)
                b.push_back(0xFF);
    }
    return b;
}

void sprites() {
    put("sev", "v0.sev", sev(0, 1, 0, 16, 16));
    put("sev", "v6_mask.sev", sev(6, 2, 2, 24, 8));
    put("sev", "v8_frames.sev", sev(8, 0, 3, 9, 17));
    put("sev", "zero_size.sev", sev(8, 1, 1, 0, 0));
    // Only the 14 header bytes, though the size they declare calls for 768 cells.
    put("sev", "header_only.sev", sev(6, 0, 0, 256, 192, false));
    Bytes cut = sev(6, 0, 1, 32, 16);
    // The whole file is 14 + 2 * 72 = 158 bytes, so the cut falls inside the second frame.
    cut.resize(cut.size() - 5);
    put("sev", "cut.sev", cut);
    put("sev", "bad_version.sev", sev(7, 0, 0, 8, 8));
    Bytes two = sev(0, 1, 0, 8, 16);
    // Must stay identical to the separator in the sev harness, or the seed is read as a single
    // file.
    std::string sep = "--next file--\n";
    two.insert(two.end(), sep.begin(), sep.end());
    Bytes second = sev(6, 0, 0, 16, 8);
    two.insert(two.end(), second.begin(), second.end());
    put("sev", "two_files.sev", two);
}

// ---- Pictures: .SEV files, screens and PNG files ----

void pictures() {
    put("picture", "v0.sev", sev(0, 1, 0, 16, 16));
    put("picture", "v8_masks.sev", sev(8, 2, 3, 24, 16));
    put("picture", "odd_size.sev", sev(6, 1, 1, 9, 17));
    put("picture", "no_width.sev", sev(8, 0, 0, 0, 8));
    put("picture", "bad_version.sev", sev(7, 0, 0, 8, 8));
    Bytes screen(6912);
    for (uint8_t &b : screen)
        b = next_random();
    put("picture", "screen.scr", screen);
    // PNG files: a sprite with transparent pixels, and a whole screen.
    loomimage::Picture sprite(16, 8);
    // Every fourth byte is alpha, and it is 0 for pixels 0, 3, 6 and so on. Only the colour bytes
    // draw from the generator.
    for (size_t i = 0; i < sprite.rgba.size(); i++)
        sprite.rgba[i] = i % 4 == 3 ? ((i / 4) % 3 ? 255 : 0) : next_random();
    std::filesystem::create_directories(root / "picture");
    loomimage::Picture full(256, 192);
    // A row is 1024 bytes, so each colour byte is column * (row + 1) modulo 256: column 10 of row
    // 2 gives 30. The three colours are equal, which makes the pixels grey.
    for (size_t i = 0; i < full.rgba.size(); i++)
        full.rgba[i] = i % 4 == 3 ? 255 : uint8_t((i / 4 % 256) * (i / 1024 + 1));
    // write_png takes a path and bypasses put, hence the directory made above and the separate
    // error exit. A non-empty result means failure.
    for (auto [name, pic] : {std::pair{"sprite.png", &sprite}, std::pair{"screen.png", &full}})
        if (!loomimage::write_png((root / "picture" / name).string(), *pic).empty()) {
            fprintf(stderr, "seeds: cannot write picture/%s\n", name);
            exit(1);
        }
}

// ---- Character sets for the packing ----

void character_sets() {
    Bytes b;
    // The harness reads bits 0-2 as the alphabet and bit 3 as overlapping windows. For 0x0A the
    // second byte is 30, so bytes are taken modulo 4 and windows start every 1 + 30 % 8 = 7 bytes.
    // All five modes stay below the harness's limit of 96 characters.
    for (uint8_t mode : {0x00, 0x01, 0x07, 0x0A, 0x0F}) {
        b = {mode, uint8_t(mode * 3)};
        for (int i = 0; i < 8 * 60; i++)
            b.push_back(next_random());
        put("tilefold_pack", "mode" + std::to_string(mode), b);
    }
    // The worked example: three characters that chain into 21 bytes.
    put("tilefold_pack", "example",
        Bytes{0x07, 0,    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x01, 0x02, 0x01, 0x02, 0x20,
              0x21, 0x22, 0x23, 0x24, 0x25, 0x01, 0x02, 0x30, 0x31, 0x32, 0x33, 0x34, 0x01});
    // Forty characters without overlaps fill a group of 256 bytes.
    b = {0x07, 0};
    // 0xF0 occurs only as a first byte and 0xF1 only as a last one, since the bytes between stay
    // within 1 to 45. No character's end can therefore match another's beginning. At 8 bytes each,
    // 32 characters fill a group and the other 8 need a second.
    for (int i = 0; i < 40; i++)
        for (int k = 0; k < 8; k++)
            b.push_back(uint8_t(k == 0 ? 0xF0 : k == 7 ? 0xF1 : i + k));
    put("tilefold_pack", "no_overlaps", b);
}

// ---- Packed streams and data to pack ----

std::vector<std::pair<std::string, Bytes>> data_kinds() {
    // Built afresh on each call, and the "random" kind draws new bytes, so the two loops in
    // streams get different noise under the same name.
    std::vector<std::pair<std::string, Bytes>> kinds;
    kinds.push_back({"one_byte", {0x42}});
    kinds.push_back({"zeros", Bytes(300, 0)});
    Bytes text;
    for (const char *p = "the quick brown fox jumps over the lazy dog; the lazy dog sleeps. "; *p;
         p++)
        text.push_back(uint8_t(*p));
    text.insert(text.end(), text.begin(), text.end());
    kinds.push_back({"text", text});
    Bytes runs;
    // Lengths cycle through 1 to 9 and values through 0 to 4, so neighbouring runs always differ
    // in value and never merge.
    for (int i = 0; i < 40; i++)
        runs.insert(runs.end(), size_t(1 + i % 9), uint8_t(i % 5));
    kinds.push_back({"runs", runs});
    Bytes noise;
    for (int i = 0; i < 200; i++)
        noise.push_back(next_random());
    kinds.push_back({"random", noise});
    // 2048 bytes is the largest block the quick round-trip harness still accepts; a bigger one
    // would be skipped there.
    Bytes screen(2048, 0);
    for (size_t i = 0; i < screen.size(); i++)
        screen[i] = (i % 32 < 4) ? uint8_t(0x3C) : (i % 256 == 7 ? 0xFF : 0);
    kinds.push_back({"screen_third", screen});
    return kinds;
}

void streams() {
    for (const auto &[name, data] : data_kinds()) {
        put("packer_roundtrip", name, data);
        Bytes stream = loompack::pack_block(data);
        put("packer_decode", name, stream);
        put("exoopt", name, stream);
        // The first half only, rounded down, so the stream stops before its end.
        Bytes cut(stream.begin(), stream.begin() + long(stream.size() / 2));
        put("packer_decode", name + "_cut", cut);
        Bytes tail = stream;
        tail.push_back(0);
        put("exoopt", name + "_tail", tail);
    }
    put("packer_decode", "header_only", Bytes(26, 0x11));
    for (const auto &[name, data] : data_kinds()) {
        put("quick_roundtrip", name, data);
        // Every kind is at present 2048 bytes or less, so this holds back only larger kinds added
        // later.
        if (data.size() <= 4096)
            put("z80_quick_decompress", name, data);
        Bytes stream = loompack::pack_quick(data);
        put("quick_decode", name, stream);
        Bytes cut(stream.begin(), stream.begin() + long(stream.size() / 2));
        put("quick_decode", name + "_cut", cut);
    }
    // The smallest stream, and the end mark right after the first run.
    put("quick_decode", "smallest", loompack::pack_quick({0x5A}));
    // The worked example of the format's description: every token once.
    put("quick_decode", "worked_example",
        Bytes{0x78, 0x61, 0x62, 0x63, 0x02, 0x51, 0x78, 0x7C, 0x79, 0x00, 0x00, 0x02});
}

// Inputs of the decompress target: widths, a first byte, then tokens.
void z80_streams() {
    Bytes zero_widths(26, 0);
    Bytes b = zero_widths;
    b.push_back(0x42);
    for (int i = 0; i < 20; i++)
        b.insert(b.end(), {0x10, uint8_t('a' + i)}); // literals
    put("z80_decompress", "literals", b);
    // Widths of every size, matches of many lengths and offsets.
    b.clear();
    // The high half counts up while the low half counts down: 0x0F, 0x1E and so on to 0xF0, then
    // again from 0x0F. Each value from 0 to 15 thus appears in both halves.
    for (int i = 0; i < 26; i++)
        b.push_back(uint8_t((i % 16) << 4 | (15 - i % 16)));
    b.push_back(7);
    for (int i = 0; i < 60; i++) {
        b.insert(b.end(), {0x20, uint8_t(i)});
        // The products wrap at 256, which scatters the values: i * 37 is 222 for i = 6 and 3 for i
        // = 7.
        b.insert(b.end(), {uint8_t(0x60 + i % 40), uint8_t(i * 37), uint8_t(i * 11), uint8_t(i),
                           uint8_t(i * 5), uint8_t(i * 3)});
    }
    put("z80_decompress", "mixed", b);
    // Long runs from a wide length entry.
    b = Bytes(26, 0x33);
    b.push_back(0);
    for (int i = 0; i < 8; i++)
        b.insert(b.end(), {0xF0, 0x12, 0x34, 0x00, 0x00, 0x01});
    put("z80_decompress", "runs", b);
}

// ---- Tapes ----

void block(Bytes &tzx, std::initializer_list<unsigned> bytes) {
    // Takes unsigned values so that characters and numbers can mix in one list; each is cut to its
    // low byte.
    for (unsigned b : bytes)
        tzx.push_back(uint8_t(b));
}

Bytes tzx_header() {
    return {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
}

// Flag byte, data and checksum of a tape block.
Bytes tape_data(uint8_t flag, const Bytes &data) {
    // The checksum is the exclusive or of the flag and the data, so that of the whole block is 0.
    // Flag 0xFF with data 7 and 14 gives 0xF6.
    Bytes b = {flag};
    uint8_t sum = flag;
    for (uint8_t d : data) {
        b.push_back(d);
        sum ^= d;
    }
    b.push_back(sum);
    return b;
}

// The contents must already carry flag and checksum, as tape_data returns them. The length field
// has 16 bits, so they may not exceed 65535 bytes.
void standard_block(Bytes &tzx, const Bytes &contents) {
    tzx.push_back(0x10);
    word(tzx, 1000);
    word(tzx, unsigned(contents.size()));
    tzx.insert(tzx.end(), contents.begin(), contents.end());
}

void turbo_block(Bytes &tzx, const Bytes &contents) {
    tzx.push_back(0x11);
    using namespace turbo_timing;
    // The block stores these timings by position alone, so the order of the list is part of the
    // format.
    for (unsigned v : {pilot_pulse, sync1_pulse, sync2_pulse, zero_pulse, one_pulse, pilot_count})
        word(tzx, v);
    tzx.push_back(8);
    word(tzx, pause_ms);
    // The length takes three bytes: word writes the low two and the next line the third.
    word(tzx, unsigned(contents.size()));
    tzx.push_back(uint8_t(contents.size() >> 16));
    tzx.insert(tzx.end(), contents.begin(), contents.end());
}

void tapes() {
    // 17 bytes: a type, a name padded to ten characters, then three words. The first word, 16, is
    // the payload's length and must change with the loop below.
    Bytes header = {3,   'f', 'u', 'z', 'z',  ' ',  ' ', ' ', ' ',
                    ' ', ' ', 16,  0,   0x56, 0x83, 0,   0x80};
    Bytes payload;
    for (int i = 0; i < 16; i++)
        payload.push_back(uint8_t(i * 7));

    Bytes t = tzx_header();
    standard_block(t, tape_data(0, header));
    standard_block(t, tape_data(0xFF, payload));
    turbo_block(t, tape_data(0xFF, payload));
    put("tzx", "loomtape.tzx", t);

    t = tzx_header();
    block(t, {0x30, 5, 'h', 'e', 'l', 'l', 'o'}); // text description
    block(t, {0x21, 3, 'g', 'r', 'p'});           // group start
    block(t, {0x12, 0x78, 0x08, 0x10, 0x00});     // pure tone, 16 pulses
    block(t, {0x13, 2, 0x9B, 0x02, 0xDF, 0x02});  // two sync pulses
    block(t, {0x22});                             // group end
    block(t, {0x14, 0x57, 0x03, 0xAE, 0x06, 8, 0x64, 0x00, 2, 0, 0, 0xA5, 0x5A}); // pure data
    block(t, {0x20, 0x64, 0x00});                                                 // pause 100 ms
    block(t, {0x24, 3, 0}); // loop three times
    // The loop's body: four pulses of 256 T-states, played three times for twelve in all.
    block(t, {0x12, 0x00, 0x01, 0x04, 0x00});
    block(t, {0x25});                                            // loop end
    block(t, {0x2B, 1, 0, 0, 0, 1});                             // signal level
    block(t, {0x15, 79, 0, 0x0A, 0, 8, 2, 0, 0, 0xF0, 0x0F});    // direct recording
    block(t, {0x32, 9, 0, 1, 0, 5, 't', 'i', 't', 'l', 'e'});    // archive info
    block(t, {0x5A, 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}); // glue
    put("tzx", "many_kinds.tzx", t);

    t = tzx_header();
    // The distance counts from the jump block itself: 1 would be the next block, so 2 passes over
    // the 16-pulse tone and lands on the 4-pulse one.
    block(t, {0x23, 0x02, 0x00}); // jump over the next block
    block(t, {0x12, 0x78, 0x08, 0x10, 0x00});
    block(t, {0x12, 0x9B, 0x02, 0x04, 0x00});
    put("tzx", "jump.tzx", t);

    t = tzx_header();
    turbo_block(t, tape_data(0xFF, payload));
    // Drops the checksum and the last three payload bytes, while the block's header still declares
    // all 18 bytes.
    t.resize(t.size() - 4);
    put("tzx", "cut.tzx", t);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 1;
    }
    // The directory is not emptied first, so seeds that are no longer generated stay in it from
    // earlier runs.
    root = argv[1];
    templates();
    sprites();
    pictures();
    character_sets();
    streams();
    z80_streams();
    tapes();
    return 0;
}
