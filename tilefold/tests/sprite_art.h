// Made-up sprite graphics for tests and benchmarks: filled and hollow
// ellipses, mirrored "invader" bit patterns, boxes and bars, each drawn at
// the eight pixel shifts a Spectrum game keeps pre-shifted copies of, with a
// little noise on some of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace sprite_art {

struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

// A 1-bit picture, `width` a multiple of 8, rows top to bottom.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bits; // width * height, one byte per pixel
    Picture(int w, int h) : width(w), height(h), bits(std::size_t(w) * std::size_t(h), 0) {}
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            bits[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
    }
    bool get(int x, int y) const {
        return bits[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0;
    }
};

// One shape of at most 16 x 16 pixels, drawn with its left edge at `shift`.
inline void draw_shape(Picture &pic, uint32_t shape_seed, int shift) {
    Rng rng(shape_seed);
    int kind = rng.below(4);
    int w = 8 + rng.below(9), h = 6 + rng.below(11);
    int top = rng.below(17 - h);
    if (kind == 0 || kind == 1) { // filled or hollow ellipse
        double rx = w / 2.0, ry = h / 2.0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
                double d = dx * dx + dy * dy;
                if (d <= 1.0 && (kind == 0 || d >= 0.55))
                    pic.set(shift + x, top + y);
            }
    } else if (kind == 2) { // mirrored random pattern
        int half = (w + 1) / 2;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < half; x++)
                if (rng.below(100) < 45) {
                    pic.set(shift + x, top + y);
                    pic.set(shift + w - 1 - x, top + y);
                }
    } else { // box with bars
        for (int x = 0; x < w; x++) {
            pic.set(shift + x, top);
            pic.set(shift + x, top + h - 1);
        }
        for (int y = 0; y < h; y++) {
            pic.set(shift, top + y);
            pic.set(shift + w - 1, top + y);
        }
        int bars = rng.below(3);
        for (int b = 0; b < bars; b++) {
            int y = top + 1 + rng.below(h - 1);
            for (int x = 0; x < w; x++)
                pic.set(shift + x, y);
        }
    }
}

// The frame of one shape at one shift: 24 x 16 pixels (3 x 2 cells).
inline Picture shifted_frame(uint32_t shape_seed, int shift, bool noisy) {
    Picture pic(24, 16);
    draw_shape(pic, shape_seed, shift);
    if (noisy) {
        Rng noise(shape_seed * 31u + uint32_t(shift));
        for (int i = 0; i < 3; i++)
            pic.set(noise.below(24), noise.below(16));
    }
    return pic;
}

// The 8 pixel bytes of cell (cx, cy).
inline std::array<uint8_t, 8> cell_bytes(const Picture &pic, int cx, int cy) {
    std::array<uint8_t, 8> bytes{};
    for (int r = 0; r < 8; r++) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; b++)
            if (pic.get(8 * cx + b, 8 * cy + r))
                byte = uint8_t(byte | (0x80 >> b));
        bytes[std::size_t(r)] = byte;
    }
    return bytes;
}

// The first `count` distinct characters met when cutting the shifted frames
// of shapes seed, seed + 1, ... into cells, in order of first appearance.
inline std::vector<std::array<uint8_t, 8>> distinct_characters(uint32_t seed, std::size_t count) {
    std::vector<std::array<uint8_t, 8>> result;
    std::set<std::array<uint8_t, 8>> seen;
    for (uint32_t shape = seed; result.size() < count; shape++) {
        for (int shift = 0; shift < 8 && result.size() < count; shift++) {
            Picture pic = shifted_frame(shape, shift, shape % 3 == 0);
            for (int cy = 0; cy < 2; cy++)
                for (int cx = 0; cx < 3; cx++) {
                    auto bytes = cell_bytes(pic, cx, cy);
                    if (result.size() < count && seen.insert(bytes).second)
                        result.push_back(bytes);
                }
        }
    }
    return result;
}

} // namespace sprite_art
