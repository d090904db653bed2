/*
 * Gives each test case a private directory and runs a program as a child process with a time
 * limit. run_program redirects the child's output to files in a second Scratch, waits for the
 * child, then reads both files into the Outcome before that directory is removed on return.
 * Failures inside the child show up only as exit status 127.
 */
#include "run_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

Scratch::Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "loomhostile.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        perror("mkdtemp");
        abort();
    }
    dir = name.data();
}

Scratch::~Scratch() {
    // Errors land in ec because an exception leaving a destructor would terminate the program.
    // Rights are added before the increment that descends into a directory.
    std::error_code ec;
    // Make everything removable again that a case made unreadable.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
}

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

bool Scratch::exists(const std::string &name) const {
    std::error_code ec;
    return std::filesystem::exists(path(name), ec);
}

std::string Scratch::read(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

namespace {

std::string slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &cwd, int seconds, const RunEnvironment &env) {
    // Files, unlike pipes, cannot fill up and block the child while the parent waits.
    Scratch capture;
    std::string out_file = capture.path("out"), err_file = capture.path("err");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // The alarm survives execv, and SIGALRM by default kills the program, so a timeout gives
        // status -1, like a crash. Zero seconds sets no limit.
        alarm(unsigned(seconds));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // No PATH search; a relative program path resolves against cwd, since chdir came first.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome r;
    int status = 0;
    // A signal can interrupt the wait, so it is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3; death by SIGSEGV gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
}

bool permissions_apply() {
    // Root bypasses file permission bits.
    return geteuid() != 0;
}
