// Socket sets of our own (up to SOCK_SETSIZE handles, no descriptor limit)
// and the wait on them, which turns the three sets into one poll() and the
// result back into sets reduced to the ready sockets.
#include "platform/sockets/sockets.h"
#include "platform/sockets/sockint.h"

#include "platform/base/base.h"

#include <cerrno>
#include <poll.h>

void sset_zero(sock_set& set) { set.count = 0; }

bool sset_has(const sock_set& set, int s) {
    for (int i = 0; i < set.count; ++i)
        if (set.fd[i] == s) return true;
    return false;
}

bool sset_add(sock_set& set, int s) {
    if (sset_has(set, s)) return true;
    if (set.count >= SOCK_SETSIZE || s < 0) return false;
    set.fd[set.count++] = s;
    return true;
}

void sset_del(sock_set& set, int s) {
    for (int i = 0; i < set.count; ++i) {
        if (set.fd[i] != s) continue;
        for (int j = i + 1; j < set.count; ++j) set.fd[j - 1] = set.fd[j];
        --set.count;
        return;
    }
}

namespace {

constexpr int MAX_POLL = 3 * SOCK_SETSIZE;

// Adds the events of one set to the poll list (one entry per handle).
bool add_events(pollfd* pf, int& n, const sock_set* set, short events) {
    if (!set) return true;
    for (int i = 0; i < set->count; ++i) {
        int k = 0;
        while (k < n && pf[k].fd != set->fd[i]) ++k;
        if (k == n) {
            if (n == MAX_POLL) return false;
            pf[n++] = pollfd{set->fd[i], 0, 0};
        }
        pf[k].events = static_cast<short>(pf[k].events | events);
    }
    return true;
}

short revents_of(const pollfd* pf, int n, int fd) {
    for (int k = 0; k < n; ++k)
        if (pf[k].fd == fd) return pf[k].revents;
    return 0;
}

// Keeps the entries of set for which ready() holds; returns how many.
template <class Ready>
int reduce(sock_set* set, Ready ready) {
    if (!set) return 0;
    int kept = 0;
    for (int i = 0; i < set->count; ++i)
        if (ready(set->fd[i])) set->fd[kept++] = set->fd[i];
    set->count = kept;
    return kept;
}

}  // namespace

int sys_select(sock_set* rd, sock_set* wr, sock_set* ex, int timeout_ms) {
    if (sys_fault_hit("poll")) return sock_record(1), -1;
    pollfd pf[MAX_POLL];  // on the stack: peers in other threads may wait too
    int n = 0;
    add_events(pf, n, rd, POLLIN);
    add_events(pf, n, wr, POLLOUT);
    add_events(pf, n, ex, POLLPRI);
    if (n == 0 && timeout_ms < 0) return sock_record_code(SOCK_EINVAL), -1;

    int64_t deadline = timeout_ms < 0 ? 0 : sys_clock_ms() + timeout_ms;
    int rc;
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            int64_t left = deadline - sys_clock_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        rc = ::poll(pf, static_cast<nfds_t>(n), wait);
        if (rc >= 0 || errno != EINTR) break;
    }
    if (rc < 0) return sock_record(1), -1;
    for (int k = 0; k < n; ++k)
        if (pf[k].revents & POLLNVAL) return sock_record_code(SOCK_ENOTSOCK), -1;
    sock_record(0);

    // A watched-for-writing socket is a connect in progress: an error on
    // it is a failed connect, which shows as an exception, not as room to
    // write.  A closed or reset connection reads as readable.
    auto failed = [&](int fd) { return (revents_of(pf, n, fd) & POLLERR) != 0; };
    int count = 0;
    count += reduce(ex, [&](int fd) {
        short r = revents_of(pf, n, fd);
        return (r & POLLPRI) || (wr && sset_has(*wr, fd) && (r & POLLERR));
    });
    count += reduce(wr, [&](int fd) { return (revents_of(pf, n, fd) & POLLOUT) && !failed(fd); });
    count += reduce(rd, [&](int fd) { return (revents_of(pf, n, fd) & (POLLIN | POLLHUP | POLLERR)) != 0; });
    return count;
}
