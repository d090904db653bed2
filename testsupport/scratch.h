// A scratch directory for a test: made fresh under the system's temporary folder and removed,
// with everything in it, when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class Scratch {
  public:
    // `prefix` starts the directory's name; with `keep` the directory stays and its path is
    // printed (to try a case's files by hand).
    explicit Scratch(const std::string &prefix = "loomtest", bool keep = false);
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    void write(const std::string &name, const std::vector<uint8_t> &bytes) const;
    void make_dir(const std::string &name) const;
    bool exists(const std::string &name) const;
    std::string read(const std::string &name) const;
    std::string dir;

  private:
    bool keep_;
};

// Whether files can be made unreadable here: not when running as root.
bool permissions_apply();

} // namespace testsupport
