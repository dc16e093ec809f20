// Setting up the second connection of a conversation: the caller's port
// message on its call, then our call back to that port from this node's
// own address (the client matches the call back by address), retried for
// a few seconds because the client listens only once its call connected,
// with our port message first.
#include "server/ksfmserv.h"

#include "platform/sockets/sockets.h"

namespace {

constexpr int PORT_MSG_LEN = 2;   // the port, least significant byte first

// One attempt: a connected socket in *out, or a negative SRV_ code.
int try_call(const ks_sockaddr& from, const ks_sockaddr& to, int64_t deadline, srv_socket* out) {
    srv_socket s(sys_socket());
    if (!s.ok()) return SRV_NETFAIL;
    uint32_t nonblocking = 1;
    if (sys_ioctlsocket(s.get(), SOCK_FIONBIO, &nonblocking) != 0) return SRV_NETFAIL;
    (void)sys_set_keepalive(s.get(), 1);
    (void)sys_set_nodelay(s.get(), 1);  // no packet held back for a delayed acknowledgement
    if (sys_bind(s.get(), from) != 0) return SRV_NETFAIL;
    if (sys_connect(s.get(), to) != 0 && sys_sock_errno() != SOCK_EWOULDBLOCK) return SRV_CLOSED;
    // A connect ends writable when it succeeded, with an exception when not.
    for (;;) {
        if (Srv_stop.load()) return SRV_STOPPED;
        int64_t left = deadline - sys_clock_ms();
        if (left <= 0) return SRV_TIMEOUT;
        sock_set wr, ex;
        sset_zero(wr);
        sset_zero(ex);
        sset_add(wr, s.get());
        sset_add(ex, s.get());
        int n = sys_select(nullptr, &wr, &ex, static_cast<int>(left < SRV_SLICE_MS ? left : SRV_SLICE_MS));
        if (n < 0 && sys_sock_errno() != SOCK_EINTR) return SRV_NETFAIL;
        if (n > 0) break;
    }
    if (sys_sock_pending_error(s.get()) != 0) return SRV_CLOSED;
    out->reset(s.release());
    return SRV_OK;
}

}  // namespace

int srv_read_port_msg(srv_conv& c, uint16_t* port) {
    uint8_t msg[PORT_MSG_LEN];
    int got = 0;
    int64_t deadline = sys_clock_ms() + SRV_PORTMSG_MS;
    while (got < PORT_MSG_LEN) {
        int rc = srv_wait_socket(c.in.get(), false, deadline);
        if (rc != SRV_OK) return rc;
        int n = sys_recv(c.in.get(), msg + got, PORT_MSG_LEN - got, 0);
        if (n == 0) return SRV_CLOSED;
        if (n < 0) {
            if (sys_sock_errno() == SOCK_EWOULDBLOCK) continue;
            return SRV_NETFAIL;
        }
        got += n;
    }
    *port = static_cast<uint16_t>(msg[0] | (msg[1] << 8));
    return *port == 0 ? SRV_NETFAIL : SRV_OK;
}

int srv_call_back(srv_conv& c, uint16_t port) {
    ks_sockaddr from{SOCK_AF_INET, 0, Srv.node_addr};
    ks_sockaddr to{SOCK_AF_INET, sys_htons(port), c.peer_addr};
    int64_t deadline = sys_clock_ms() + SRV_CALLBACK_MS;
    int rc = SRV_TIMEOUT;
    for (;;) {
        rc = try_call(from, to, deadline, &c.out);
        if (rc == SRV_OK || rc == SRV_STOPPED) break;
        if (sys_clock_ms() + SRV_CALLBACK_PAUSE_MS >= deadline) break;
        sys_sleep_ms(SRV_CALLBACK_PAUSE_MS);
    }
    if (rc != SRV_OK) return rc;

    // Our port message: the service port, as a node that bound no other.
    uint16_t ours = sys_ntohs(Srv.serv_port);
    uint8_t msg[PORT_MSG_LEN] = {static_cast<uint8_t>(ours & 0xFF), static_cast<uint8_t>(ours >> 8)};
    int sent = 0;
    while (sent < PORT_MSG_LEN) {
        rc = srv_wait_socket(c.out.get(), true, deadline + SRV_PORTMSG_MS);
        if (rc != SRV_OK) return rc;
        int n = sys_send(c.out.get(), msg + sent, PORT_MSG_LEN - sent, 0);
        if (n < 0 && sys_sock_errno() != SOCK_EWOULDBLOCK) return SRV_NETFAIL;
        if (n > 0) sent += n;
    }
    return SRV_OK;
}
