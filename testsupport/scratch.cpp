/*
 * Creates a uniquely named directory, offers file helpers that resolve names inside it, and
 * deletes the tree in the destructor unless told to keep it.
 */
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace testsupport {

Scratch::Scratch(const std::string &prefix, bool keep) : keep_(keep) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        perror("mkdtemp");
        abort();
    }
    dir = name.data();
}

Scratch::~Scratch() {
    if (keep_) {
        std::printf("kept %s\n", dir.c_str());
        return;
    }
    // The error_code overloads keep the destructor from throwing. Each entry gets its owner
    // permissions before the iterator advances, so a locked directory is opened up before the walk
    // descends into it.
    std::error_code ec;
    // Make everything removable again that a case made unreadable.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
}

// The parent folder must already exist, since ofstream creates no directories; make_dir comes
// first for names in subfolders.
void Scratch::write(const std::string &name, const std::string &bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out << bytes;
}

void Scratch::write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    write(name, std::string(bytes.begin(), bytes.end()));
}

void Scratch::make_dir(const std::string &name) const {
    std::filesystem::create_directories(path(name));
}

// With the error_code overload, a path that cannot be examined counts as absent instead of
// throwing.
bool Scratch::exists(const std::string &name) const {
    std::error_code ec;
    return std::filesystem::exists(path(name), ec);
}

std::string Scratch::read(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool permissions_apply() {
    return geteuid() != 0;
}

} // namespace testsupport
