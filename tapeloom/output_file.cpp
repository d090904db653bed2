// The output file: never one of the run's input files, and, when it is a
// regular file, written under a new name beside it and renamed into place
// only once the tape is complete, so that a failed run leaves an earlier
// tape as it was and no part of a tape behind.
#include "loomwork.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file the finished tape is renamed onto: the output, or the target of
// the symbolic link that the output names.
std::string final_name;
// The file being written until it is renamed; empty when the output is
// written directly. Fixed storage, so that the signal handler can remove it.
char pending_name[PATH_MAX + 16];

void remove_pending() {
    if (pending_name[0])
        unlink(pending_name);
    pending_name[0] = '\0';
}

void remove_pending_on_signal(int sig) {
    if (pending_name[0])
        unlink(pending_name);
    signal(sig, SIG_DFL);
    raise(sig);
}

void remove_pending_at_exit() {
    remove_pending();
}

// The directory part of a path, with its slash ("" for a bare name).
std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool same_file(const struct stat &a, const char *name) {
    struct stat b;
    return stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int check_output_is_no_input() {
    struct stat out;
    if (!tzx_filename || stat(tzx_filename, &out) != 0)
        return 0; // not there yet: it can be no input
    if (template_filename && same_file(out, template_filename)) {
        printf("The output file %s is the template file %s\n", tzx_filename, template_filename);
        return 1;
    }
    for (int i = 0; i < mytape.num_blocks; i++) {
        const tape_entry *e = &mytape.blocks[i];
        if (same_file(out, e->file_name)) {
            printf("The output file %s is the file of block %d (%s)\n", tzx_filename, i + 1,
                   e->file_name);
            return 1;
        }
    }
    return 0;
}

FILE *open_output() {
    remove_pending(); // left by an earlier tape of this process that failed
    struct stat st;
    bool exists = stat(tzx_filename, &st) == 0;
    // A device or a FIFO cannot be replaced by renaming: it is written to.
    if (exists && !S_ISREG(st.st_mode))
        return fopen(tzx_filename, "wb");
    final_name = tzx_filename;
    if (exists) {
        char *target = realpath(tzx_filename, nullptr);
        if (!target)
            return nullptr;
        final_name = target;
        free(target);
    } else {
        struct stat link;
        if (lstat(tzx_filename, &link) == 0) // a link to no file: it names the new file
            return fopen(tzx_filename, "wb");
    }
    std::string pattern = directory_of(final_name) + ".tapeloom-XXXXXX";
    if (pattern.size() >= sizeof pending_name) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(pending_name, pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(pending_name);
    if (fd < 0) {
        pending_name[0] = '\0';
        // A file that may be written in a directory that may not: written to.
        if (exists && errno == EACCES)
            return fopen(tzx_filename, "wb");
        return nullptr;
    }
    static bool handlers_set = false;
    if (!handlers_set) {
        atexit(remove_pending_at_exit);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, remove_pending_on_signal);
        handlers_set = true;
    }
    // The tape gets the mode of the file it replaces, or that of a new file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        remove_pending();
    }
    return f;
}

int finish_output(bool complete) {
    if (!pending_name[0])
        return complete ? 0 : 1;
    if (complete && rename(pending_name, final_name.c_str()) == 0) {
        pending_name[0] = '\0';
        return 0;
    }
    remove_pending();
    return 1;
}
