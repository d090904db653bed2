// Helpers for the tapeloom tests: scratch directories, files, running the
// tapeloom program, stand-in packer programs and reading tapes back with
// libspectrum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "scratch.h"

using Bytes = std::vector<uint8_t>;

// A fresh directory under the test temp dir with a "work" folder (the
// working directory of runs) and a "bin" folder (put first on PATH).
class Scratch {
  public:
    Scratch();

  private:
    testsupport::Scratch dir_;

  public:
    std::string root;
    std::string work() const { return root + "/work"; }
    std::string bin() const { return root + "/bin"; }
    std::string path(const std::string &name) const { return work() + "/" + name; }
    void write(const std::string &name, const std::string &text) const;
    void write(const std::string &name, const Bytes &bytes) const;
    // A shell script in bin/.
    void script(const std::string &name, const std::string &body) const;
    // The stand-in packer pair: "fakepack" writes "PK" and the input to the
    // -o file, and logs its argument count and last argument to
    // pack_args.log; "exoopt" writes "EO" and its input to its output.
    void packer_pair() const;
    Bytes read(const std::string &name) const;
    bool exists(const std::string &name) const;
};

Bytes file_bytes(const std::string &path);
std::string file_text(const std::string &path);
Bytes random_bytes(size_t n, unsigned seed);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes text_bytes(const std::string &s);

using testsupport::Outcome;
// Environment changes: a value sets the variable, nullopt removes it.
using Env = testsupport::RunEnvironment;
// Runs the tapeloom program in s.work() with PATH = s.bin():$PATH.
Outcome run_tapeloom(const Scratch &s, const std::vector<std::string> &args, const Env &env = {});
// The usual call: -i template.txt -o out.tzx -n GAME, PACKER unset unless given.
Outcome build_tape(const Scratch &s, const std::string &template_text, const Env &env = {});

// A tape as libspectrum reads it: one record per block.
struct TapeBlock {
    int type = 0; // TZX block ID
    Bytes data;   // flag byte, data, checksum
    unsigned pause = 0, pilot = 0, pilot_pulses = 0, sync1 = 0, sync2 = 0, bit0 = 0, bit1 = 0;
    unsigned bits_in_last_byte = 0;
    bool checksum_ok() const;
    // The data proper, without flag byte and checksum.
    Bytes contents() const;
};
// Throws std::runtime_error when libspectrum refuses the tape.
std::vector<TapeBlock> read_tape(const Bytes &tzx);

// The load table bytes behind the loader image in a code block's contents.
Bytes load_table_of(const TapeBlock &code_block);

// The end of s, as long as `like` (all of s when shorter).
std::string tail_like(const std::string &s, const std::string &like);
