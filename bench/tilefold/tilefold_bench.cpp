// Times tilefold's packing (store fill, overlap search, both phases and the
// data output) on n distinct characters cut from made-up sprites, and the same
// with the plain full scans the tests keep as the reference. Every run is a
// child process, so its peak resident memory is its own.
//
//   tilefold_bench [--oracle-limit SECONDS] [--sizes N,N,...] [--out FILE]
#include "plain_scans.h"
#include "sprite_art.h"
#include "tilefold.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What the parent knows of one run. finished stays false when the child was stopped, exited with
// an error or sent no full report, and the other fields then keep their zeros, except peak_kib,
// which is filled in either way. Linux gives it in KiB.
struct Result {
    bool finished = false;
    double seconds = 0;
    long peak_kib = 0;
    uint64_t digest = 0;
    unsigned bytes = 0, groups = 0;
};

struct Report {
    double seconds;
    uint64_t digest;
    unsigned bytes, groups;
};

// Folds five tables into one number by xor and multiply, so a changed value or a swapped order
// almost surely gives another digest. The uint32_t casts keep a negative entry at 32 bits: -1 goes
// in as 4294967295.
uint64_t digest_tables() {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (int32_t k = 0; k < numchars; k++) {
        mix(uint32_t(grupos[k]));
        mix(uint32_t(offsets[k]));
        mix(sizes[k]);
        mix(uint32_t(sumfilas[k]));
        mix(uint32_t(sumcolumnas[k]));
    }
    return h;
}

Result measure(const std::vector<std::array<uint8_t, 8>> &chars, bool plain, unsigned limit) {
    int channel[2];
    if (pipe(channel) != 0) {
        perror("pipe");
        exit(1);
    }
    // The child works on its own copy of the packer's globals, so each run starts from the same
    // untouched tables.
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (!freopen("/dev/null", "w", stdout))
            _exit(2);
        // The default action of SIGALRM ends the child, so a run over the limit leaves the pipe
        // empty; 0 sets no limit.
        if (limit)
            alarm(limit);
        // Hashing and counting fall inside the timed span for both kinds of run.
        auto start = std::chrono::steady_clock::now();
        for (const auto &bytes : chars) {
            memcpy(character, bytes.data(), 8);
            insertchar();
        }
        if (allocate_tables())
            _exit(3);
        // Output goes to the null device: the writing still runs, but no disk speed enters the
        // time.
        filedata = fopen("/dev/null", "wb");
        if (plain) {
            plain_pack();
        } else {
            build_tables();
            phase1();
            phase2();
        }
        // Taken before the groups are written, so it covers the packing result and not the output.
        uint64_t digest = digest_tables();
        unsigned bytes = 0, groups = 0;
        for (int32_t g = 0; g < numchars; g++)
            if (sizes[g]) {
                bytes += sizes[g];
                groups++;
            }
        if (plain)
            plain_write_groups();
        else
            write_groups();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Report report{seconds, digest, bytes, groups};
        if (write(channel[1], &report, sizeof report) != ssize_t(sizeof report))
            _exit(4);
        _exit(0);
    }
    // Without this close the parent would hold a write end itself, and read would wait forever on
    // a child that died without reporting.
    close(channel[1]);
    Report report{};
    // The report is far smaller than a pipe's atomic write size, so one read gets all of it or, at
    // end of file, 0.
    ssize_t got = read(channel[0], &report, sizeof report);
    close(channel[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 returns the usage of this one child; RUSAGE_CHILDREN would give the largest of all
    // children so far.
    wait4(child, &status, 0, &usage);
    Result result;
    result.peak_kib = usage.ru_maxrss;
    if (got == ssize_t(sizeof report) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.finished = true;
        result.seconds = report.seconds;
        result.digest = report.digest;
        result.bytes = report.bytes;
        result.groups = report.groups;
    }
    return result;
}

std::string seconds_text(double s) {
    char text[32];
    snprintf(text, sizeof text, s < 1 ? "%.4f s" : "%.2f s", s);
    return text;
}

std::string mib_text(long kib) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MiB", double(kib) / 1024.0);
    return text;
}

} // namespace

int main(int argc, char **argv) {
    unsigned limit = 300;
    std::vector<size_t> ns = {500, 2000, 8000, 32768};
    const char *out = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--oracle-limit")) {
            limit = unsigned(atoi(argv[i + 1]));
        } else if (!strcmp(argv[i], "--sizes")) {
            ns.clear();
            for (char *p = strtok(argv[i + 1], ","); p; p = strtok(nullptr, ","))
                ns.push_back(size_t(atol(p)));
        } else if (!strcmp(argv[i], "--out")) {
            out = argv[i + 1];
        }
    }

    std::string table =
        "| n | packed bytes (of 8n) | groups | plain scans: time | plain scans: peak "
        "memory | tilefold: time | tilefold: peak memory | speed-up | same result "
        "|\n|---|---|---|---|---|---|---|---|---|\n";
    printf("%s", table.c_str());
    // The buffer has to be empty before measure forks: the child inherits it, and its freopen
    // would flush the same text a second time.
    fflush(stdout);
    for (size_t n : ns) {
        auto chars = sprite_art::distinct_characters(1, n);
        Result fast = measure(chars, false, 0);
        Result plain = measure(chars, true, limit);
        char row[512];
        std::string plain_time = plain.finished ? seconds_text(plain.seconds)
                                                : "not finished in " + std::to_string(limit) + " s";
        std::string plain_memory = plain.finished ? mib_text(plain.peak_kib) : "-";
        std::string speedup = "-", same = "-";
        // A ratio needs both times: 12.5 s against 0.05 s gives 250x.
        if (plain.finished && fast.finished) {
            char text[32];
            snprintf(text, sizeof text, "%.0fx", plain.seconds / fast.seconds);
            speedup = text;
            same = plain.digest == fast.digest ? "yes" : "NO";
        }
        snprintf(row, sizeof row, "| %zu | %u | %u | %s | %s | %s | %s | %s | %s |\n", n,
                 fast.bytes, fast.groups, plain_time.c_str(), plain_memory.c_str(),
                 fast.finished ? seconds_text(fast.seconds).c_str() : "failed",
                 mib_text(fast.peak_kib).c_str(), speedup.c_str(), same.c_str());
        printf("%s", row);
        fflush(stdout);
        table += row;
    }
    if (out) {
        FILE *file = fopen(out, "w");
        if (!file) {
            perror(out);
            return 1;
        }
        fputs(table.c_str(), file);
        fclose(file);
    }
    return 0;
}
