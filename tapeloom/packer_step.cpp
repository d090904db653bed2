// The packer step and the two file readers.
//
// Outside programs run as argument vectors, never through a command
// interpreter: a file name from the template is always one argument, whatever
// characters it holds.
#include "loomwork.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The packer's words behind its name, and exoopt's in front of its files: with the profile's
// --format when it names one.
std::vector<std::string> packer_arguments() {
    std::vector<std::string> a = {"raw", "-c"};
    if (variant->format)
        a.insert(a.end(), {"--format", variant->format});
    a.insert(a.end(), {"-o", "loomwork.tmp"});
    return a;
}

std::vector<std::string> exoopt_arguments() {
    std::vector<std::string> a = {"exoopt"};
    if (variant->format)
        a.insert(a.end(), {"--format", variant->format});
    a.insert(a.end(), {"loomwork.tmp", "tapeloom.tmp"});
    return a;
}

// The words as one line, each behind a blank.
std::string spelled(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &w : words)
        line += " " + w;
    return line;
}

enum command_result { command_ok, command_failed, command_not_started };

// Prints the command in commandline, runs args and waits for it. A program
// that cannot be started is left to the caller to report.
command_result run_command(const std::vector<std::string> &args, int *start_error) {
    printf("Going to execute: %s\n", commandline);
    fflush(stdout);
    *start_error = 0;
    if (args.empty())
        return command_not_started;
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (err) {
        *start_error = err;
        return command_not_started;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return command_failed;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        printf("%s ended with status %d\n", argv[0], WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        printf("%s was ended by signal %d (%s)\n", argv[0], WTERMSIG(status),
               strsignal(WTERMSIG(status)));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? command_ok : command_failed;
}

bool run_command(const std::vector<std::string> &args) {
    int start_error;
    command_result r = run_command(args, &start_error);
    if (r == command_not_started)
        printf("Cannot start %s: %s\n", args[0].c_str(), strerror(start_error));
    return r == command_ok;
}

// Runs of tapeloom in one working directory share its two work files: each
// holds the directory locked while it uses them, and the others wait. The
// lock is on the directory itself, so that it leaves no file behind.
int lock_working_directory() {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    return fd;
}

void unlock_working_directory(int fd) {
    if (fd >= 0)
        close(fd); // closing the only descriptor drops the lock
}

// PACKER names the packer command: its words, split on blanks, come first.
std::vector<std::string> packer_words() {
    std::vector<std::string> words;
    std::string word;
    for (const char *p = packer;; p++) {
        if (*p == ' ' || *p == '\t' || *p == '\0') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (!*p)
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

// A file name that begins with "-" would reach the packer as an option: it is
// handed over as "./name", which names the same file.
std::string packer_file_argument(const char *file_name) {
    return file_name[0] == '-' ? std::string("./") + file_name : std::string(file_name);
}

bool remove_file(const char *name) {
    snprintf(commandline, sizeof commandline, "rm -f %s", name);
    return run_command({"rm", "-f", name});
}

} // namespace

size_t packer_command_length(const char *file_name) {
    return strlen(packer) + spelled(packer_arguments()).size() + 1 +
           packer_file_argument(file_name).size();
}

namespace {

// Opens the file for reading in binary mode and finds its size by moving to its
// end. Null when it cannot be opened or measured.
FILE *open_measured(const char *name, long *size) {
    FILE *f = fopen(name, "rb");
    if (!f)
        return nullptr;
    *size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (*size < 0) {
        fclose(f);
        return nullptr;
    }
    return f;
}

} // namespace

int32_t filelength(const char *name) {
    long size;
    FILE *f = open_measured(name, &size);
    if (!f)
        return 0;
    fclose(f);
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

// A file that does not fit binary_block is not read at all.
int32_t read_file(const char *name) {
    long size;
    FILE *f = open_measured(name, &size);
    if (!f)
        return 0;
    int32_t result = 0;
    if (size > 0 && size <= binary_block_size && fseek(f, 0, SEEK_SET) == 0 &&
        fread(binary_block, static_cast<size_t>(size), 1, f) == 1)
        result = static_cast<int32_t>(size);
    fclose(f);
    return result;
}

int32_t pack_entry(const char *file_name, pack_form form) {
    int lock = lock_working_directory();
    if (lock < 0)
        printf("Cannot lock the working directory: %s\n", strerror(errno));
    // Results of an earlier run must never reach the tape when a packer fails.
    unlink("loomwork.tmp");
    unlink("tapeloom.tmp");

    bool packed = false;
    size_t length = packer_command_length(file_name);
    if (length < sizeof commandline) {
        std::string file = packer_file_argument(file_name);
        snprintf(commandline, sizeof commandline, "%s%s %s", packer,
                 spelled(packer_arguments()).c_str(), file.c_str());
        std::vector<std::string> args = packer_words();
        if (args.empty()) {
            printf("PACKER is empty: set PACKER=loompack to use the kit's packer\n");
            unlock_working_directory(lock);
            return pack_not_started;
        }
        for (const std::string &a : packer_arguments())
            args.push_back(a);
        args.push_back(file);
        int start_error;
        command_result r = run_command(args, &start_error);
        // Every other entry would fail the same way: the run stops here.
        if (r == command_not_started) {
            printf("Cannot start the packer %s: %s; set PACKER=loompack to use the kit's packer\n",
                   args[0].c_str(), strerror(start_error));
            unlock_working_directory(lock);
            return pack_not_started;
        }
        packed = r == command_ok;
    } else {
        printf("The packer command for %s would be %zu characters long, the limit is %d\n",
               file_name, length, commandline_size - 1);
    }

    const std::vector<std::string> exoopt = exoopt_arguments();
    snprintf(commandline, sizeof commandline, "%s", spelled(exoopt).c_str() + 1);
    int start_error;
    command_result checked = run_command(exoopt, &start_error);
    if (checked == command_not_started) {
        printf("Cannot start exoopt: %s; it comes with loompack and must be on PATH\n",
               strerror(start_error));
        unlink("loomwork.tmp");
        unlock_working_directory(lock);
        return pack_not_started;
    }
    if (checked != command_ok)
        packed = false;

    int32_t size = 0;
    if (packed)
        size = form == pack_data ? read_file("tapeloom.tmp") : filelength("tapeloom.tmp");
    printf("%s is a compressed block. Length: %d bytes\n", file_name, size);

    remove_file("loomwork.tmp");
    remove_file("tapeloom.tmp");
    unlock_working_directory(lock);
    return size;
}
