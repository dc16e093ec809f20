// ksb_time: runs a command with its standard output in a file (or
// /dev/null) and prints its wall-clock seconds and its peak resident size.
//
//   ksb_time [-o FILE] COMMAND [ARGS...]
//
// Prints: seconds, peak resident KiB.  Exits 1 when the command failed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = "/dev/null";
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
        out = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: ksb_time [-o FILE] COMMAND [ARGS...]\n");
        return 2;
    }
    double t0 = now_s();
    pid_t pid = fork();
    if (pid < 0) return std::fprintf(stderr, "ksb_time: fork: errno %d\n", errno), 1;
    if (pid == 0) {
        int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 1);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    double secs = now_s() - t0;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "ksb_time: %s failed\n", argv[first]);
        return 1;
    }
    std::printf("%.6f %ld\n", secs, ru.ru_maxrss);
    return 0;
}
