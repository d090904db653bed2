/*
 * Runs a child process with its output sent to files in a scratch directory, which are read back
 * once it has ended. Files rather than pipes mean that a child printing a lot never blocks waiting
 * for the parent to read.
 */
#include "run_program.h"
#include "scratch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::string slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &cwd, int seconds, const RunEnvironment &env) {
    Scratch capture("loomrun");
    std::string out_file = capture.path("out"), err_file = capture.path("err");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The capture files are opened before chdir, while a relative program path is resolved
        // after it, from cwd.
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Applied before execvp, so a PATH given in env also decides where the program is found.
        for (const auto &[name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // The alarm survives exec: a program that overruns and leaves SIGALRM at its default is
        // killed by it, giving status -1 and signal SIGALRM.
        alarm(unsigned(seconds));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // Reached only when execvp fails, so a program that cannot be started reports 127, as in a
        // shell.
        _exit(127);
    }
    Outcome r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
}

} // namespace testsupport
