// Listening on the service port at this node's address, accepting calls
// from the allowed peers only, and running each conversation on a thread
// of its own; at most --max are served at once and a few more are held
// with BUSY.  A stop request ends the listening, and every conversation
// ends at its next wait; all threads are joined before returning.
#include "server/ksfmserv.h"

#include "platform/base/base.h"
#include "platform/sockets/sockets.h"

#include <memory>
#include <thread>

namespace {

constexpr int LISTEN_BACKLOG = 5;
constexpr int THREADS_MAX = SRV_MAX_LIMIT + SRV_WAITING_MAX;

struct conv_thread {
    std::thread thread;
    std::unique_ptr<srv_conv> conv;
    std::atomic<bool> done{false};
    bool used = false;
};

conv_thread Threads[THREADS_MAX];
int Next_id = 0;

void reap(conv_thread& t) {
    if (!t.used || !t.done.load()) return;
    t.thread.join();
    t.conv.reset();
    t.used = false;
}

conv_thread* free_thread() {
    int limit = Srv.max_conv + SRV_WAITING_MAX;
    for (int i = 0; i < limit && i < THREADS_MAX; ++i) {
        reap(Threads[i]);
        if (!Threads[i].used) return &Threads[i];
    }
    return nullptr;
}

bool allowed(uint32_t addr) {
    for (int i = 0; i < Srv.allow_count; ++i)
        if (Srv.allow[i] == addr) return true;
    return false;
}

void run(conv_thread* t) {
    srv_conversation(*t->conv);
    t->conv->in.reset();
    t->conv->out.reset();
    t->done.store(true);
}

// One call: refused, or handed to a thread of its own.
void take_call(int fd, const ks_sockaddr& peer) {
    srv_socket s(fd);
    char dotted[16];
    sys_inet_ntoa(peer.addr, dotted);
    if (!allowed(peer.addr)) {
        srv_log("%s: call refused, the peer is not allowed", dotted);
        return;
    }
    conv_thread* t = free_thread();
    if (!t) {
        srv_log("%s: call refused, too many callers", dotted);
        return;
    }
    uint32_t nonblocking = 1;
    if (sys_ioctlsocket(s.get(), SOCK_FIONBIO, &nonblocking) != 0) return;
    (void)sys_set_keepalive(s.get(), 1);
    (void)sys_set_nodelay(s.get(), 1);  // no packet held back for a delayed acknowledgement
    t->conv = std::make_unique<srv_conv>();
    srv_conv& c = *t->conv;
    c.id = ++Next_id;
    c.in.reset(s.release());
    c.peer_addr = peer.addr;
    ks_copy(c.peer, dotted);
    c.bufsize = Srv.bufsize;
    t->done.store(false);
    t->used = true;
    t->thread = std::thread(run, t);
}

// The error code of the call that just failed, taken before the socket is
// closed (the close records an error code of its own).
int listen_error() {
    int err = sys_sock_errno();
    return err != 0 ? err : -1;
}

// 0, or the error code of the call that failed.
int open_listener(srv_socket* out) {
    srv_socket s(sys_socket());
    if (!s.ok()) return listen_error();
    uint32_t nonblocking = 1;
    if (sys_ioctlsocket(s.get(), SOCK_FIONBIO, &nonblocking) != 0) return listen_error();
    // Connections of an earlier run waiting out their close must not keep
    // a restarted server from its port.
    (void)sys_set_reuseaddr(s.get(), 1);
    ks_sockaddr addr{SOCK_AF_INET, Srv.serv_port, Srv.node_addr};
    if (sys_bind(s.get(), addr) != 0 || sys_listen(s.get(), LISTEN_BACKLOG) != 0) return listen_error();
    out->reset(s.release());
    return 0;
}

}  // namespace

int srv_serve() {
    srv_socket listener;
    if (int err = open_listener(&listener); err != 0) {
        srv_log("cannot listen on port %u (error %d%s)", sys_ntohs(Srv.serv_port), err,
                err == SOCK_EADDRINUSE ? ": address in use" : "");
        return 1;
    }
    char dotted[16];
    sys_inet_ntoa(Srv.node_addr, dotted);
    srv_log("node %s listening on %s port %u; at most %d conversations, BUFSIZE %d, printing %s", Srv.node,
            dotted, sys_ntohs(Srv.serv_port), Srv.max_conv, Srv.bufsize, Srv.print_ok ? "on" : "off");

    while (!sys_term_requested() && !(Srv.print_ok && kernel_test_term(Srv.task))) {
        sock_set rd;
        sset_zero(rd);
        sset_add(rd, listener.get());
        int n = sys_select(&rd, nullptr, nullptr, SRV_SLICE_MS);
        for (conv_thread& t : Threads) reap(t);
        if (n <= 0) continue;
        ks_sockaddr peer{};
        int fd = sys_accept(listener.get(), &peer);
        if (fd >= 0) take_call(fd, peer);
    }
    srv_log("stopping");
    Srv_stop.store(true);
    listener.reset();
    for (conv_thread& t : Threads) {
        if (!t.used) continue;
        t.thread.join();
        t.conv.reset();
        t.used = false;
    }
    return 0;
}
