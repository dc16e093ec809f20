// The TCP calls of the sockets layer: each asks the fault switch first,
// makes the host call (retrying EINTR), and records the error code of the
// call, translated once by sys_sock_error_code.
#include "platform/sockets/sockets.h"
#include "platform/sockets/sockint.h"

#include "platform/base/base.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

// Code of the last call of this thread, 0 after a success (a server
// makes calls from several threads at once).
thread_local int Last_error;

// Port and address are already in network byte order in ks_sockaddr, so they are copied as they
// are; the caller's family field is not read, and every call gets AF_INET.
sockaddr_in to_host(const ks_sockaddr& a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = a.port;
    sin.sin_addr.s_addr = a.addr;
    return sin;
}

}  // namespace

// One table from host errno to the codes the layer's callers know.
int sys_sock_error_code(int e) {
    struct pair { int posix; int code; };
    // Several errnos share one code: EPERM reads as SOCK_EACCES, ENFILE as SOCK_EMFILE, EPIPE as
    // SOCK_ECONNRESET, ENOMEM as SOCK_ENOBUFS, and both EAGAIN and EINPROGRESS as
    // SOCK_EWOULDBLOCK, so a non-blocking connect under way reports the same code as a receive
    // with nothing waiting.
    static const pair table[] = {
        {EINTR, SOCK_EINTR},           {EBADF, SOCK_EBADF},
        {EACCES, SOCK_EACCES},         {EPERM, SOCK_EACCES},
        {EFAULT, SOCK_EFAULT},         {EINVAL, SOCK_EINVAL},
        {EMFILE, SOCK_EMFILE},         {ENFILE, SOCK_EMFILE},
        {EAGAIN, SOCK_EWOULDBLOCK},    {EINPROGRESS, SOCK_EWOULDBLOCK},
        {EALREADY, SOCK_EALREADY},     {ENOTSOCK, SOCK_ENOTSOCK},
        {EMSGSIZE, SOCK_EMSGSIZE},     {ENOPROTOOPT, SOCK_ENOPROTOOPT},
        {EOPNOTSUPP, SOCK_EOPNOTSUPP}, {EAFNOSUPPORT, SOCK_EAFNOSUPPORT},
        {EADDRINUSE, SOCK_EADDRINUSE}, {EADDRNOTAVAIL, SOCK_EADDRNOTAVAIL},
        {ENETDOWN, SOCK_ENETDOWN},     {ENETUNREACH, SOCK_ENETUNREACH},
        {ECONNABORTED, SOCK_ECONNABORTED}, {ECONNRESET, SOCK_ECONNRESET},
        {EPIPE, SOCK_ECONNRESET},      {ENOBUFS, SOCK_ENOBUFS},
        {ENOMEM, SOCK_ENOBUFS},        {EISCONN, SOCK_EISCONN},
        {ENOTCONN, SOCK_ENOTCONN},     {ESHUTDOWN, SOCK_ESHUTDOWN},
        {ETIMEDOUT, SOCK_ETIMEDOUT},   {ECONNREFUSED, SOCK_ECONNREFUSED},
        {EHOSTUNREACH, SOCK_EHOSTUNREACH},
    };
    if (e == 0) return 0;
    for (const pair& p : table)
        if (p.posix == e) return p.code;
    // An errno without an entry is returned as it is, so the caller still gets a non-zero code for
    // it.
    return e;
}

int sys_sock_errno() { return Last_error; }

// Must run straight after the host call, before anything else can overwrite errno; the failure is
// translated at once, so Last_error holds a layer code or a passed-through errno, never a raw one
// that has a table entry.
void sock_record(int rc_failed) { Last_error = rc_failed ? sys_sock_error_code(errno) : 0; }
void sock_record_code(int code) { Last_error = code; }

uint16_t sys_htons(uint16_t v) { return htons(v); }
uint16_t sys_ntohs(uint16_t v) { return ntohs(v); }

void sys_inet_ntoa(uint32_t addr, char (&out)[16]) {
    in_addr in{};
    in.s_addr = addr;
    // Sixteen bytes hold the longest dotted form with its NUL; if inet_ntop fails, the caller gets
    // an empty string rather than old contents.
    if (!inet_ntop(AF_INET, &in, out, sizeof out)) out[0] = '\0';
}

int sys_socket() {
    // A fault hit fails the call without making it, recording the code of whatever errno holds at
    // that point.
    if (sys_fault_hit("socket")) return sock_record(1), -1;
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started with exec.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sock_record(s < 0);
    return s;
}

int sys_bind(int s, const ks_sockaddr& a) {
    if (sys_fault_hit("bind")) return sock_record(1), -1;
    sockaddr_in sin = to_host(a);
    int rc = ::bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    sock_record(rc < 0);
    return rc;
}

int sys_listen(int s, int backlog) {
    if (sys_fault_hit("listen")) return sock_record(1), -1;
    int rc = ::listen(s, backlog);
    sock_record(rc < 0);
    return rc;
}

int sys_accept(int s, ks_sockaddr* peer) {
    if (sys_fault_hit("accept")) return sock_record(1), -1;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    int rc;
    // accept4 sets close-on-exec on the new descriptor in the same call; an interrupted accept is
    // simply made again.
    do rc = ::accept4(s, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
    while (rc < 0 && errno == EINTR);
    sock_record(rc < 0);
    // The peer is filled only on success, so after a failure the caller's struct keeps its old
    // contents.
    if (rc >= 0 && peer) {
        peer->family = SOCK_AF_INET;
        peer->port = sin.sin_port;
        peer->addr = sin.sin_addr.s_addr;
    }
    return rc;
}

int sys_connect(int s, const ks_sockaddr& a) {
    if (sys_fault_hit("connect")) return sock_record(1), -1;
    sockaddr_in sin = to_host(a);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    // An interrupted connect goes on in the background, as one in progress.
    if (rc < 0 && errno == EINTR) errno = EINPROGRESS;
    // With errno rewritten above, an interrupted connect is recorded as SOCK_EWOULDBLOCK, exactly
    // like a non-blocking connect still in progress.
    sock_record(rc < 0);
    return rc;
}

int sys_send(int s, const void* data, int count, int flags) {
    if (sys_fault_hit("send")) return sock_record(1), -1;
    // errno is set before sock_record, so a negative count is recorded as SOCK_EINVAL without any
    // host call.
    if (count < 0) return errno = EINVAL, sock_record(1), -1;
    ssize_t rc;
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE failure,
    // recorded as SOCK_ECONNRESET, instead of a SIGPIPE that would end the process.
    do rc = ::send(s, data, static_cast<size_t>(count), flags | MSG_NOSIGNAL);
    while (rc < 0 && errno == EINTR);
    sock_record(rc < 0);
    return static_cast<int>(rc);
}

int sys_recv(int s, void* data, int count, int flags) {
    if (sys_fault_hit("recv")) return sock_record(1), -1;
    if (count < 0) return errno = EINVAL, sock_record(1), -1;
    // The layer's SOCK_MSG_WAITALL bit is cleared and the host's own MSG_WAITALL set in its place,
    // so callers use one value whatever the host numbers it; other flag bits reach the host
    // unchanged.
    int host_flags = flags & ~SOCK_MSG_WAITALL;
    if (flags & SOCK_MSG_WAITALL) host_flags |= MSG_WAITALL;
    ssize_t rc;
    do rc = ::recv(s, data, static_cast<size_t>(count), host_flags);
    while (rc < 0 && errno == EINTR);
    sock_record(rc < 0);
    return static_cast<int>(rc);
}

namespace {

// One socket option, of any type.
template <class T>
int set_option(int s, int level, int option, const T& value) {
    if (sys_fault_hit("setsockopt")) return sock_record(1), -1;
    // sizeof value is the size of T, so the same template passes an int flag, a timeval or a
    // linger with the right length.
    int rc = ::setsockopt(s, level, option, &value, sizeof value);
    sock_record(rc < 0);
    return rc;
}

// Any non-zero on becomes 1.
int set_flag(int s, int level, int option, int on) { return set_option(s, level, option, on ? 1 : 0); }

}  // namespace

int sys_set_keepalive(int s, int on) { return set_flag(s, SOL_SOCKET, SO_KEEPALIVE, on); }
int sys_set_nodelay(int s, int on) { return set_flag(s, IPPROTO_TCP, TCP_NODELAY, on); }
int sys_set_reuseaddr(int s, int on) { return set_flag(s, SOL_SOCKET, SO_REUSEADDR, on); }

int sys_set_rcvtimeo(int s, int ms) {
    timeval tv{};
    // For example, 2500 ms gives 2 s and 500000 µs; 0 gives a zero timeval, which the host takes
    // as no time-out.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return set_option(s, SOL_SOCKET, SO_RCVTIMEO, tv);
}

int sys_set_linger(int s, int on, int seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    return set_option(s, SOL_SOCKET, SO_LINGER, l);
}

int sys_closesocket(int s) {
    if (sys_fault_hit("closesocket")) return sock_record(1), -1;
    // Never retried: after an interrupted close the descriptor is gone.
    int rc = ::close(s);
    // Counted as success: the descriptor is released either way, and a retry could close a
    // descriptor another thread has just been given.
    if (rc < 0 && errno == EINTR) rc = 0;
    sock_record(rc < 0);
    return rc;
}

int sys_sock_pending_error(int s) {
    int err = 0;
    socklen_t len = sizeof err;
    // Leaves the recorded code untouched: a read failure returns -1, and a pending error comes
    // back translated, for example ECONNREFUSED as SOCK_ECONNREFUSED.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
    return sys_sock_error_code(err);
}

int sys_ioctlsocket(int s, long request, uint32_t* arg) {
    if (sys_fault_hit("ioctl")) return sock_record(1), -1;
    if (!arg) return errno = EFAULT, sock_record(1), -1;
    int rc;
    if (request == SOCK_FIONBIO) {
        int fl = ::fcntl(s, F_GETFL);
        // The current file status flags are read and only O_NONBLOCK is changed, so the
        // descriptor's other flags survive.
        rc = fl < 0 ? -1 : ::fcntl(s, F_SETFL, *arg ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
    } else if (request == SOCK_FIONREAD) {
        int n = 0;
        rc = ::ioctl(s, FIONREAD, &n);
        // *arg is written only when the ioctl succeeds.
        if (rc == 0) *arg = static_cast<uint32_t>(n);
    } else {
        errno = EINVAL;
        rc = -1;
    }
    sock_record(rc < 0);
    // Any failure is reported as -1 and any success as 0, whatever fcntl or ioctl returned.
    return rc < 0 ? -1 : 0;
}

int64_t sys_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock does not jump when the wall clock is set; for example, 5 s and 250000000
    // ns give 5250 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sys_sleep_ms(int ms) {
    if (ms <= 0) return;
    // For example, 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so after a signal the loop sleeps only
    // the rest, not the whole time again.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

void sys_yield() { sched_yield(); }
