// Tape files of every kind libspectrum reads, recognised by their contents alone.
#pragma once

#include "zxrig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zxrig {

enum class TapeKind { tzx, tap, pzx, csw, wav };

// The kind of a tape file, from its first bytes: "ZXTape!" and 0x1A (TZX), "PZXT" (PZX),
// "Compressed Square Wave" and 0x1A (CSW), "RIFF", a length and "WAVE" (WAV). A TAP has no
// signature: it is a chain of blocks, each a 16-bit length (low byte first) of at least 2 (a flag
// byte and a checksum) and that many bytes, that ends exactly at the file's end. Anything else
// is refused with std::runtime_error, gzip, bzip2 and zip files among them: libspectrum would
// unpack those first, and some bytes that merely start like bzip2 data never finish unpacking.
TapeKind tape_kind(const std::vector<uint8_t> &bytes);
const char *tape_kind_name(TapeKind kind); // "TZX", "TAP", "PZX", "CSW", "WAV"

// Reads a whole tape file of any of these kinds with libspectrum's readers and edge timing, as
// tape_from_tzx does for a TZX. `path` names the file the bytes came from: libspectrum reads a
// WAV itself, from the file. Throws std::runtime_error on a file it cannot read.
Tape tape_from_file(const std::vector<uint8_t> &bytes, const std::string &path);

} // namespace zxrig
