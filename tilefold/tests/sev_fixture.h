// Sprite files and run helpers for the tilefold tests. Every fixture is
// written by the tests themselves into a fresh temporary directory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scratch.h"

using Pixels = std::array<uint8_t, 8>;

struct Cell {
    Pixels pixels;
    uint8_t attribute;
};

struct SevHeader {
    uint8_t version = 6;
    uint16_t mask_mode = 0;
    uint16_t last_frame = 0;
    uint16_t width = 8;
    uint16_t height = 8;
};

// The 14 header bytes followed by `body`.
std::vector<uint8_t> sev_bytes(const SevHeader &header, const std::vector<uint8_t> &body);

// A version 6 file without masks holding `cells` in one frame, 32 cells a
// row; the last row is filled up with empty cells (attribute 0).
std::vector<uint8_t> sev_of_cells(const std::vector<Cell> &cells);

// Cells with attribute 7 for each of `characters`.
std::vector<Cell> cells_of(const std::vector<Pixels> &characters);

void write_file(const std::string &name, const std::vector<uint8_t> &bytes);
std::string read_file(const std::string &name);
bool file_exists(const std::string &name);
std::vector<std::string> split_lines(const std::string &text);

// Creates a fresh directory and makes it the working directory for the life
// of the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return dir_.dir; }

  private:
    testsupport::Scratch dir_{"tilefold"};
    std::string previous_;
};

struct RunResult {
    int status;
    std::string out;
};

// Runs the whole program in the working directory, from an empty store.
RunResult run_tilefold();
