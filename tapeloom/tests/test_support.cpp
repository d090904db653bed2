/*
 * Gives the tests real files and real program runs to work on. A Scratch holds one directory tree,
 * into which templates, data files and shell scripts are written before a run. build_tape stores
 * the template and hands over to run_tapeloom, which starts the program in work() with the scripts
 * in bin() found ahead of installed programs. The tape's bytes then go through read_tape, and the
 * resulting TapeBlock values are examined with checksum_ok, contents and load_table_of.
 */
#include "test_support.h"
#include "loader_layout.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libspectrum.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

// root is copied from dir_, so dir_ has to stay declared before it in the class. Both folders are
// made here because opening a file for writing creates no directories.
Scratch::Scratch() : dir_("tapeloom"), root(dir_.dir) {
    fs::create_directory(work());
    fs::create_directory(bin());
}

void Scratch::write(const std::string &name, const std::string &text) const {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Binary mode keeps line ends as given.
    std::ofstream(path(name), std::ios::binary) << text;
}

void Scratch::write(const std::string &name, const Bytes &bytes) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void Scratch::script(const std::string &name, const std::string &body) const {
    std::string p = bin() + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    // A newly written file has no execute permission, and without it the script could not be
    // started by name.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
}

// In the call shown below, $4 is the output and $5 the input. The log line is written before the
// input is looked for, so failed calls are logged too, and appending collects the calls of several
// runs.
void Scratch::packer_pair() const {
    // Called as: fakepack raw -c -o loomwork.tmp FILE
    script("fakepack", "printf '%s\\n' \"$#\" \"$5\" >> pack_args.log\n"
                       "[ -f \"$5\" ] || exit 1\n"
                       "{ printf PK; cat \"$5\"; } > \"$4\"");
    script("exoopt", "[ -f \"$1\" ] || exit 1\n{ printf EO; cat \"$1\"; } > \"$2\"");
}

Bytes Scratch::read(const std::string &name) const {
    return file_bytes(path(name));
}
bool Scratch::exists(const std::string &name) const {
    return fs::exists(path(name));
}

// A file that cannot be opened gives an empty result, the same as an empty file; use exists() to
// tell them apart.
Bytes file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string file_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // Inserting an empty buffer sets the fail bit of ss, but str() still returns the empty text.
    ss << f.rdbuf();
    return ss.str();
}

Bytes random_bytes(size_t n, unsigned seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(gen());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

Bytes text_bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Outcome run_tapeloom(const Scratch &s, const std::vector<std::string> &args, const Env &env) {
    const char *old_path = getenv("PATH");
    Env all = {{"PATH", s.bin() + ":" + (old_path ? old_path : "/usr/bin:/bin")},
               {"PACKER", std::nullopt}};
    // The caller's settings come after the defaults, so a PACKER given there follows the entry
    // that removes it.
    all.insert(all.end(), env.begin(), env.end());
    // No time limit of its own: a run with the real packer takes long in a sanitizer build.
    return testsupport::run_program(TAPELOOM_PATH, args, s.work(), 3600, all);
}

Outcome build_tape(const Scratch &s, const std::string &template_text, const Env &env) {
    s.write("template.txt", template_text);
    return run_tapeloom(s, {"-i", "template.txt", "-o", "out.tzx", "-n", "GAME"}, env);
}

// The checksum byte is the XOR of the bytes before it, so the XOR over the whole block is 0: FF,
// 01, 02, FC. The size test is needed since an empty block also gives 0.
bool TapeBlock::checksum_ok() const {
    uint8_t x = 0;
    for (uint8_t b : data)
        x ^= b;
    return data.size() >= 2 && x == 0;
}

Bytes TapeBlock::contents() const {
    // With fewer than two bytes the range below would run backwards.
    if (data.size() < 2)
        return {};
    return Bytes(data.begin() + 1, data.end() - 1);
}

std::vector<TapeBlock> read_tape(const Bytes &tzx) {
    // A static's initialiser runs once per process, at the first call.
    static bool initialised = [] {
        libspectrum_init();
        return true;
    }();
    (void)initialised;
    libspectrum_tape *tape = libspectrum_tape_alloc();
    if (libspectrum_tape_read(tape, tzx.data(), tzx.size(), LIBSPECTRUM_ID_TAPE_TZX, nullptr) !=
        LIBSPECTRUM_ERROR_NONE) {
        // The tape is a plain C pointer, so it must be freed by hand before the throw.
        libspectrum_tape_free(tape);
        throw std::runtime_error("libspectrum cannot read the tape");
    }
    std::vector<TapeBlock> blocks;
    libspectrum_tape_iterator it;
    for (libspectrum_tape_block *b = libspectrum_tape_iterator_init(&it, tape); b;
         b = libspectrum_tape_iterator_next(&it)) {
        TapeBlock t;
        t.type = libspectrum_tape_block_type(b);
        // Other block types are recorded by type alone, with the remaining fields at their
        // defaults.
        if (t.type == LIBSPECTRUM_TAPE_BLOCK_ROM || t.type == LIBSPECTRUM_TAPE_BLOCK_TURBO) {
            const uint8_t *d = libspectrum_tape_block_data(b);
            // Copied, because the library's buffer goes away with the tape.
            t.data.assign(d, d + libspectrum_tape_block_data_length(b));
            t.pause = libspectrum_tape_block_pause(b);
        }
        // A ROM block leaves its pulse fields at 0.
        if (t.type == LIBSPECTRUM_TAPE_BLOCK_TURBO) {
            t.pilot = libspectrum_tape_block_pilot_length(b);
            t.pilot_pulses = static_cast<unsigned>(libspectrum_tape_block_pilot_pulses(b));
            t.sync1 = libspectrum_tape_block_sync1_length(b);
            t.sync2 = libspectrum_tape_block_sync2_length(b);
            t.bit0 = libspectrum_tape_block_bit0_length(b);
            t.bit1 = libspectrum_tape_block_bit1_length(b);
            t.bits_in_last_byte =
                static_cast<unsigned>(libspectrum_tape_block_bits_in_last_byte(b));
        }
        blocks.push_back(t);
    }
    libspectrum_tape_free(tape);
    return blocks;
}

Bytes load_table_of(const TapeBlock &code_block) {
    Bytes c = code_block.contents();
    // Too short for the loader image means no table; a block of exactly image_size also gives an
    // empty result.
    if (c.size() < loader_layout::image_size)
        return {};
    return Bytes(c.begin() + loader_layout::image_size, c.end());
}

std::string tail_like(const std::string &s, const std::string &like) {
    return s.size() <= like.size() ? s : s.substr(s.size() - like.size());
}
