// Socket sets of our own (up to SOCK_SETSIZE handles, no descriptor limit)
// and the wait on them, which turns the three sets into one poll() and the
// result back into sets reduced to the ready sockets.
#include "platform/sockets/sockets.h"
#include "platform/sockets/sockint.h"

#include "platform/base/base.h"

#include <cerrno>
#include <poll.h>

void sset_zero(sock_set& set) { set.count = 0; }

void sset_copy(sock_set& to, const sock_set& from) {
    to.count = from.count;
    for (int i = 0; i < from.count; ++i) to.fd[i] = from.fd[i];
}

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

namespace {

// What one poll result means for each kind of set.  A socket watched for
// writing is a connect in progress: an error on it, or a hang-up (a
// connect that ended unconnected), is a failed connect, which shows as an
// exception, never as room to write.  A closed or reset connection reads
// as readable.
constexpr short ENDED = POLLERR | POLLHUP;
bool ready_rd(short r) { return (r & (POLLIN | POLLHUP | POLLERR)) != 0; }
bool ready_wr(short r) { return (r & POLLOUT) && !(r & ENDED); }
bool ready_ex(short r, bool connecting) { return (r & POLLPRI) || (connecting && (r & ENDED)); }

bool in(const sock_set* set, int fd) { return set && sset_has(*set, fd); }

// Does the poll result of p show in any of the sets?
bool reportable(const pollfd& p, const sock_set* rd, const sock_set* wr, const sock_set* ex) {
    bool connecting = in(wr, p.fd);
    return (in(rd, p.fd) && ready_rd(p.revents)) || (connecting && ready_wr(p.revents)) ||
           (in(ex, p.fd) && ready_ex(p.revents, connecting));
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
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            int64_t left = deadline - sys_clock_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int rc = ::poll(pf, static_cast<nfds_t>(n), wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return sock_record(1), -1;
        if (rc == 0) break;
        for (int k = 0; k < n; ++k)
            if (pf[k].revents & POLLNVAL) return sock_record_code(SOCK_ENOTSOCK), -1;
        // A socket that reports only what the sets do not show (a failed
        // connect watched for writing alone) would wake poll again at once:
        // leave it out for the rest of this wait, which then runs its time.
        int kept = 0;
        bool found = false;
        for (int k = 0; k < n; ++k) {
            bool shows = reportable(pf[k], rd, wr, ex);
            found = found || shows;
            if (pf[k].revents == 0 || shows) pf[kept++] = pf[k];
        }
        n = kept;
        if (found) break;
        if (n == 0) {
            if (timeout_ms < 0) return sock_record_code(SOCK_EINVAL), -1;
            int64_t left = deadline - sys_clock_ms();
            sys_sleep_ms(left > 0 ? static_cast<int>(left) : 0);
            break;
        }
    }
    sock_record(0);

    // Reduce the sets to what is ready; a socket left out of the poll list
    // is not.  The exception set is judged while wr still holds every
    // connect in progress.
    auto revents = [&](int fd) -> short {
        for (int k = 0; k < n; ++k)
            if (pf[k].fd == fd) return pf[k].revents;
        return 0;
    };
    int count = 0;
    count += reduce(ex, [&](int fd) { return ready_ex(revents(fd), in(wr, fd)); });
    count += reduce(wr, [&](int fd) { return ready_wr(revents(fd)); });
    count += reduce(rd, [&](int fd) { return ready_rd(revents(fd)); });
    return count;
}
