/*
 * Builds sprite files in memory, puts them on disk and runs the whole program on them inside the
 * test process. Cells become a body, the body gets a header, and the bytes are written under a
 * relative name. A TempDir must therefore be alive from the first write to the last read, since
 * the run also uses the working directory.
 */
#include "sev_fixture.h"

#include "tilefold.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

std::vector<uint8_t> sev_bytes(const SevHeader &header, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> bytes = {0x53, 0x65, 0x76, 0, 0, header.version};
    // Each field goes out low byte first: a width of 256 becomes 0x00, 0x01.
    for (uint16_t field : {header.mask_mode, header.last_frame, header.width, header.height}) {
        bytes.push_back(uint8_t(field & 0xFF));
        bytes.push_back(uint8_t(field >> 8));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<uint8_t> sev_of_cells(const std::vector<Cell> &cells) {
    size_t columns = std::min<size_t>(32, std::max<size_t>(cells.size(), 1));
    // Rounds up: 33 cells give 32 columns and 2 rows, so 31 fillers follow. No cells give height 0
    // and an empty body.
    size_t rows = (cells.size() + columns - 1) / columns;
    SevHeader header;
    header.width = uint16_t(8 * columns);
    header.height = uint16_t(8 * rows);
    std::vector<uint8_t> body;
    for (size_t i = 0; i < columns * rows; i++) {
        Cell cell = i < cells.size() ? cells[i] : Cell{{}, 0};
        body.insert(body.end(), cell.pixels.begin(), cell.pixels.end());
        body.push_back(cell.attribute);
    }
    return sev_bytes(header, body);
}

std::vector<Cell> cells_of(const std::vector<Pixels> &characters) {
    std::vector<Cell> cells;
    for (const Pixels &pixels : characters)
        cells.push_back({pixels, 7});
    return cells;
}

void write_file(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string &name) {
    return std::filesystem::exists(name);
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Steps past the newline, so a final one adds no empty line: "a\n\nb\n" gives "a", "",
        // "b".
        start = end + 1;
    }
    return lines;
}

TempDir::TempDir() {
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.dir);
}

TempDir::~TempDir() {
    // Runs before dir_ is destroyed, so the process has already left the directory by then.
    std::filesystem::current_path(previous_);
}

RunResult run_tilefold() {
    reset_tilefold();
    // Flushes text buffered earlier, which would otherwise land in the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    int status = tilefold_main();
    fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
}
