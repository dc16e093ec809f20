// Addressing and ports: service names and digit strings to ports, node
// names to addresses, the walk to the next free port below a taken one,
// the ports of a new socket record, a caller's name over a "*" listener,
// the two socket helpers every module uses (sock_ioctl, sock_close), and
// the socket wrappers: each makes one call of the sockets layer and then
// records its error code in Nsi_errno, whether or not the call failed, so
// that traces and so_retcode see that call's code.
#include "NSIWin/nsi.h"

#include "platform/base/base.h"
#include "task/task.h"

namespace {

// get_next_port returns 0 once this many ports in a row turn out to be listed services, leaving
// the last one tried in the sockaddr.
constexpr int RESERVED_WALK = 30;  // listed ports in a row before giving up
// sock_close calls closesocket up to this many times in a row, with no pause between attempts, and
// traces each failure.
constexpr int CLOSE_ATTEMPTS = 11;

// An empty string passes, so set_up_rmt reads it as a number and never as a service name.
bool all_digits(const char* s) {
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// set_up_addr looks only at the first character, so a name like "10abc" goes to inet_addr first
// and then falls back to a host-name lookup.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class T>
T noted(T rc) {
    Nsi_errno = sys_sock_errno();
    return rc;
}

}  // namespace

// The mailbox's Nsi_port stays unchanged on every failure: an unknown mailbox, a null name, or a
// service not listed under "tcp".
int so_addname(int mbid, const char* servport) {
    nsi_mbox* mb = nsi_mailbox(mbid);
    uint16_t port = 0;
    if (!mb || !servport || nsi_getservbyname(servport, "tcp", &port) != 0) {
        NTRACE('I', 1, "ERROR in so_addname(): getservbyname() on <%s> failed, errno = %d\n",
               servport ? servport : "", Nsi_errno);
        NTRACE('I', 1, "ERROR: KSLAN can't find 'services' file or KSLAN entries are missing\n");
        return NSI_FAIL;
    }
    mb->Nsi_port = port;
    return NSI_OK;
}

// Three cases set the remote port: no name copies the mailbox's own Nsi_port, a digit string is
// read as a number, and anything else is looked up as a tcp service.
int set_up_rmt(int mbid, const char* servport) {
    nsi_mbox* mb = nsi_mailbox(mbid);
    if (!mb) return NSI_FAIL;
    if (!servport) {
        mb->Nsi_rmt_port = mb->Nsi_port;
        return NSI_OK;
    }
    if (all_digits(servport)) {
        // Cut to 16 bits as the port field holds them; "" is port 0.
        unsigned long v = 0;
        // Masking at every step gives the full value modulo 65536, for example "70000" becomes
        // 70000 - 65536 = 4464.
        for (const char* p = servport; *p; ++p) v = (v * 10 + static_cast<unsigned long>(*p - '0')) & 0xFFFFu;
        mb->Nsi_rmt_port = sys_htons(static_cast<uint16_t>(v));
        return NSI_OK;
    }
    uint16_t port = 0;
    if (nsi_getservbyname(servport, "tcp", &port) != 0) return NSI_FAIL;
    mb->Nsi_rmt_port = port;
    return NSI_OK;
}

int set_up_addr(const char* name, nsi_sock* sock) {
    if (!name) name = "";
    // A leading "*" leaves the address 0, whatever follows it.
    if (name[0] == '*') {
        sock->rmt_addr.addr = 0;
        return NSI_OK;
    }
    uint32_t addr = 0;
    char official[NSI_NAMELEN + 1];
    int rc;
    if (is_digit(name[0])) {
        if (nsi_inet_addr(name, &addr) == 0) {
            // A dotted address must also resolve back to a name, or the call fails; the official
            // name found here is not stored.
            rc = nsi_gethostbyaddr(addr, official, sizeof official);
        } else {
            NTRACE('C', 3, "inet_addr() failed, treat as host name\n");
            rc = nsi_gethostbyname(name, &addr, nullptr, 0);
        }
    } else {
        rc = nsi_gethostbyname(name, &addr, nullptr, 0);
    }
    if (rc != 0) {
        NTRACE('C', 1, "ERROR set_up_addr(): %s not found, errno = %d\n", name, Nsi_errno);
        NTRACE('C', 1, "ERROR: 'hosts' file is missing node <%s> entry\n", name);
        return NSI_FAIL;
    }
    // Only the address is set here; the remote port comes from fill_in_loc_sockaddr.
    sock->rmt_addr.addr = addr;
    return NSI_OK;
}

// The port values are copied both into the sockaddrs and into the separate port fields so that
// both agree, and local address 0 binds to any interface.
void fill_in_loc_sockaddr(int mbid, nsi_sock* sock) {
    const nsi_mbox& mb = Nsi.mboxes[mbid];
    sock->loc_addr.addr = 0;
    sock->loc_addr.port = static_cast<uint16_t>(mb.Nsi_port);
    sock->loc_port = static_cast<uint16_t>(mb.Nsi_port);
    sock->rmt_addr.port = static_cast<uint16_t>(mb.Nsi_rmt_port);
    sock->rmt_port = static_cast<uint16_t>(mb.Nsi_rmt_port);
}

int get_next_port(ks_sockaddr* address) {
    int reserved = 0;
    for (;;) {
        // The walk works in host order and stores the result back in network order. From 5000 it
        // tries 4999, then 4998 while each is listed. Port 0 wraps to 65535 through the cast.
        uint16_t port = static_cast<uint16_t>(sys_ntohs(address->port) - 1);
        address->port = sys_htons(port);
        char service[SOCK_NAMELEN + 1];
        if (sys_getservbyport(address->port, nullptr, service, sizeof service) != 0) {
            NTRACE('C', 5, "get_next_port(): Port number %d is free\n", port);
            return 1;
        }
        NTRACE('C', 5, "get_next_port(): Port number %d is reserved for <%s>\n", port, service);
        if (++reserved == RESERVED_WALK) return 0;
    }
}

void reset_global_port(int mbid, const ks_sockaddr* address) {
    // The port is stored exactly as it sits in the sockaddr, with no byte-order conversion.
    Nsi.mboxes[mbid].Nsi_port = address->port;
    NTRACE('C', 5, "reset_global_port(): Bind worked, Nsi_port is now %u!\n",
           static_cast<unsigned>(address->port));
}

int copy_node_name(const ks_sockaddr* peer, nsi_sock* sock) {
    sock->rmt_addr = *peer;
    if (nsi_gethostbyaddr(peer->addr, sock->rmt_node, sizeof sock->rmt_node) != 0) {
        char dotted[16];
        sys_inet_ntoa(peer->addr, dotted);
        ks_copy(sock->rmt_node, dotted);
        NTRACE('C', 2, "WARN copy_node_name(): gethostbyaddr() failed, errno = %d\n", Nsi_errno);
    }
    NTRACE('C', 4, "Copying node name <%s> over the '*'\n", sock->rmt_node);
    return 0;
}

int sock_ioctl(int s, long request, uint32_t* arg) {
    // The value is saved before the call, which may overwrite *arg, so that the trace shows what
    // was passed in.
    uint32_t value = arg ? *arg : 0;
    int rc = nsi_ioctlsocket(s, request, arg);
    NTRACE('C', 5, "sock_ioctl(): socket #%d, request %lx, argument %u, rc = %d\n", s,
           static_cast<unsigned long>(request), value, rc);
    return rc;
}

int sock_close(int s) {
    // Linger on with time 0: closing resets the connection at once
    // instead of draining it.
    int rc = nsi_set_linger(s, 1, 0);
    // A failed linger setting is only traced, and the close attempts go ahead.
    NTRACE('C', 5, "setsockopt returned %d, errno = %d\n", rc, Nsi_errno);
    for (int attempt = 0; attempt < CLOSE_ATTEMPTS; ++attempt) {
        rc = nsi_closesocket(s);
        if (rc == 0) {
            NTRACE('C', 5, "Closing socket #%d, rc = %d\n", s, rc);
            return NSI_OK;
        }
        NTRACE('C', 1, "ERROR: socket #%d dosn't close, errno = %d\n", s, Nsi_errno);
    }
    return NSI_FAIL;
}

int nsi_socket() { return noted(sys_socket()); }
int nsi_bind(int s, const ks_sockaddr& addr) { return noted(sys_bind(s, addr)); }
int nsi_listen(int s, int backlog) { return noted(sys_listen(s, backlog)); }
int nsi_accept(int s, ks_sockaddr* peer) { return noted(sys_accept(s, peer)); }
int nsi_connect(int s, const ks_sockaddr& addr) { return noted(sys_connect(s, addr)); }
int nsi_send(int s, const void* data, int count, int flags) { return noted(sys_send(s, data, count, flags)); }
int nsi_recv(int s, void* data, int count, int flags) { return noted(sys_recv(s, data, count, flags)); }
int nsi_set_keepalive(int s, int on) { return noted(sys_set_keepalive(s, on)); }
int nsi_set_nodelay(int s, int on) { return noted(sys_set_nodelay(s, on)); }
int nsi_set_linger(int s, int on, int seconds) { return noted(sys_set_linger(s, on, seconds)); }
int nsi_ioctlsocket(int s, long request, uint32_t* arg) { return noted(sys_ioctlsocket(s, request, arg)); }
int nsi_closesocket(int s) { return noted(sys_closesocket(s)); }

int nsi_select(sock_set* rd, sock_set* wr, sock_set* ex, int timeout_ms) {
    return noted(sys_select(rd, wr, ex, timeout_ms));
}

// The result is nsi_select's: above 0 when the socket is readable, 0 on timeout and below 0 on
// error; so_recv treats anything at or below 0 as no piece arriving.
int nsi_wait_readable(int s, int timeout_ms) {
    sock_set rd;
    sset_zero(rd);
    sset_add(rd, s);
    return nsi_select(&rd, nullptr, nullptr, timeout_ms);
}

int nsi_getservbyname(const char* service, const char* proto, uint16_t* port) {
    return noted(sys_getservbyname(service, proto, port));
}

int nsi_gethostbyname(const char* host, uint32_t* addr, char* name, size_t namesize) {
    return noted(sys_gethostbyname(host, addr, name, namesize));
}

int nsi_gethostbyaddr(uint32_t addr, char* name, size_t namesize) {
    return noted(sys_gethostbyaddr(addr, name, namesize));
}

int nsi_inet_addr(const char* text, uint32_t* addr) { return noted(sys_inet_addr(text, addr)); }
