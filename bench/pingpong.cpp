// ksb_pingpong: the bare limit of the file-manager protocol's pattern.  Two
// processes on the loopback, two TCP connections between them as in a
// conversation (the client calls the server, the server calls back); the
// client sends one packet of SIZE bytes on the first connection and the
// server answers with SIZE bytes on the second, until TOTAL payload bytes
// (SIZE - 8 a packet, as a data packet carries) have gone across.
//
//   ksb_pingpong SIZE TOTAL [NODELAY [PIECE [SOURCE DEST]]]
//
// NODELAY 1 (the default) sets TCP_NODELAY on both connections; PIECE
// (default: SIZE) is the most one send call passes, as the network layer
// writes a large packet in several calls.  With SOURCE and DEST the
// payload is a file: the client reads each packet's SIZE - 8 bytes from
// SOURCE and the server writes them to DEST, as a copy between two nodes
// must at the least.  Prints: seconds, payload MiB/s, round trips, CPU
// seconds of both processes.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t CLIENT_ADDR = 0x7F000001;  // 127.0.0.1, the client's node
constexpr uint32_t SERVER_ADDR = 0x7F000002;  // 127.0.0.2, the server's node

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int fail(const char* what) {
    std::fprintf(stderr, "ksb_pingpong: %s: errno %d\n", what, errno);
    return -1;
}

sockaddr_in address(uint32_t host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    return a;
}

// A listening socket on host, port chosen by the system; its port in *port.
int listener(uint32_t host, uint16_t* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return fail("socket");
    sockaddr_in a = address(host, 0);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(s, 4) < 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) < 0)
        return fail("listen");
    *port = ntohs(a.sin_port);
    return s;
}

int call(uint32_t from, uint32_t to, uint16_t port, int nodelay) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return fail("socket");
    sockaddr_in me = address(from, 0), peer = address(to, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) < 0) return fail("bind");
    if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0) return fail("connect");
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    return s;
}

int take(int lsock, int nodelay) {
    int s = accept(lsock, nullptr, nullptr);
    if (s < 0) return fail("accept");
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    return s;
}

size_t Piece = 0;  // most bytes one send call passes

bool send_all(int s, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = send(s, p, n < Piece ? n : Piece, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool recv_all(int s, char* p, size_t n) {
    while (n > 0) {
        ssize_t k = recv(s, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ksb_pingpong SIZE TOTAL [NODELAY [PIECE]]\n");
        return 2;
    }
    long size = std::atol(argv[1]);
    long long total = std::atoll(argv[2]);
    int nodelay = argc > 3 ? std::atoi(argv[3]) : 1;
    long piece = argc > 4 ? std::atol(argv[4]) : size;
    const char* source = argc > 6 ? argv[5] : nullptr;
    const char* dest = argc > 6 ? argv[6] : nullptr;
    if (size <= 8 || size > 65543 || total <= 0 || piece <= 0) {
        std::fprintf(stderr, "ksb_pingpong: SIZE 9..65543, TOTAL > 0, PIECE > 0\n");
        return 2;
    }
    long long trips = (total + (size - 8) - 1) / (size - 8);
    Piece = size_t(piece);

    uint16_t cport = 0, sport = 0;
    int cl = listener(CLIENT_ADDR, &cport);
    int sl = listener(SERVER_ADDR, &sport);
    if (cl < 0 || sl < 0) return 1;
    std::vector<char> buf(size_t(size), 'x');

    pid_t server = fork();
    if (server < 0) return fail("fork"), 1;
    if (server == 0) {
        close(cl);
        int in = take(sl, nodelay);
        int out = call(SERVER_ADDR, CLIENT_ADDR, cport, nodelay);
        int file = dest ? open(dest, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
        if (in < 0 || out < 0 || (dest && file < 0)) _exit(1);
        for (long long i = 0; i < trips; ++i) {
            if (!recv_all(in, buf.data(), buf.size()) || !send_all(out, buf.data(), buf.size())) _exit(1);
            if (file >= 0 && write(file, buf.data() + 8, buf.size() - 8) < 0) _exit(1);
        }
        _exit(file >= 0 && close(file) != 0 ? 1 : 0);
    }
    close(sl);
    int out = call(CLIENT_ADDR, SERVER_ADDR, sport, nodelay);
    int in = out < 0 ? -1 : take(cl, nodelay);
    if (out < 0 || in < 0) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        return 1;
    }
    int file = source ? open(source, O_RDONLY) : -1;
    if (source && file < 0) return fail("open"), 1;
    double t0 = now_s();
    bool ok = true;
    for (long long i = 0; ok && i < trips; ++i) {
        ok = file < 0 || read(file, buf.data() + 8, buf.size() - 8) >= 0;
        ok = ok && send_all(out, buf.data(), buf.size()) && recv_all(in, buf.data(), buf.size());
    }
    if (file >= 0) close(file);
    double secs = now_s() - t0;
    int st = 0;
    waitpid(server, &st, 0);
    if (!ok || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "ksb_pingpong: the exchange broke off\n");
        return 1;
    }
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
    };
    std::printf("%.6f %.2f %lld %.3f\n", secs, double(trips) * double(size - 8) / secs / 1048576.0, trips,
                cpu(self) + cpu(children));
    return 0;
}
