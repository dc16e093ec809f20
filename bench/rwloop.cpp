// ksb_rwloop: the bare local copy a file manager cannot beat with the same
// chunk: open, read CHUNK bytes, write them, until the end, close.
//
//   ksb_rwloop SOURCE DESTINATION CHUNK
//
// Prints the seconds taken.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::atol(argv[3]) <= 0) {
        std::fprintf(stderr, "usage: ksb_rwloop SOURCE DESTINATION CHUNK\n");
        return 2;
    }
    std::vector<char> buf(size_t(std::atol(argv[3])));
    double t0 = now_s();
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "ksb_rwloop: cannot open: errno %d\n", errno);
        return 1;
    }
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::fprintf(stderr, "ksb_rwloop: read: errno %d\n", errno), 1;
        if (n == 0) break;
        if (!write_all(out, buf.data(), size_t(n))) return std::fprintf(stderr, "ksb_rwloop: write failed\n"), 1;
    }
    close(in);
    if (close(out) != 0) return std::fprintf(stderr, "ksb_rwloop: close failed\n"), 1;
    std::printf("%.6f\n", now_s() - t0);
    return 0;
}
