// The host's sockets behind one thin layer: TCP calls that record the
// error number of every call, socket sets of our own waited on with
// poll(), and host and service look-up through the files named by KSHOSTS
// and KSSERVICES before the system's databases.
//
// Addresses and ports cross this layer in network byte order, as the
// network layer above keeps them.  Errors come back in the numbering the
// network layer's callers know (the SOCK_E* codes below); the mapping from
// the host's errno lives in one function, sys_sock_error_code.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Error codes seen above this layer (Windows sockets numbering).
constexpr int SOCK_OK = 0;
constexpr int SOCK_EINTR = 10004;
constexpr int SOCK_EBADF = 10009;
constexpr int SOCK_EACCES = 10013;
constexpr int SOCK_EFAULT = 10014;
constexpr int SOCK_EINVAL = 10022;
constexpr int SOCK_EMFILE = 10024;
constexpr int SOCK_EWOULDBLOCK = 10035;
constexpr int SOCK_EINPROGRESS = 10036;
constexpr int SOCK_EALREADY = 10037;
constexpr int SOCK_ENOTSOCK = 10038;
constexpr int SOCK_EMSGSIZE = 10040;
constexpr int SOCK_ENOPROTOOPT = 10042;
constexpr int SOCK_EOPNOTSUPP = 10045;
constexpr int SOCK_EAFNOSUPPORT = 10047;
constexpr int SOCK_EADDRINUSE = 10048;
constexpr int SOCK_EADDRNOTAVAIL = 10049;
constexpr int SOCK_ENETDOWN = 10050;
constexpr int SOCK_ENETUNREACH = 10051;
constexpr int SOCK_ECONNABORTED = 10053;
constexpr int SOCK_ECONNRESET = 10054;
constexpr int SOCK_ENOBUFS = 10055;
constexpr int SOCK_EISCONN = 10056;
constexpr int SOCK_ENOTCONN = 10057;
constexpr int SOCK_ESHUTDOWN = 10058;
constexpr int SOCK_ETIMEDOUT = 10060;
constexpr int SOCK_ECONNREFUSED = 10061;
constexpr int SOCK_EHOSTUNREACH = 10065;
constexpr int SOCK_HOST_NOT_FOUND = 11001;
constexpr int SOCK_TRY_AGAIN = 11002;
constexpr int SOCK_NO_RECOVERY = 11003;
constexpr int SOCK_NO_DATA = 11004;

// The code of a host errno (0 stays 0; an errno without a socket meaning
// is passed through unchanged).
int sys_sock_error_code(int posix_errno);

// The code recorded by the last call of this layer, 0 when it succeeded.
int sys_sock_errno();

// ---------------------------------------------------------------------------
// Addresses.
constexpr int16_t SOCK_AF_INET = 2;

struct ks_sockaddr {
    int16_t family;  // SOCK_AF_INET
    uint16_t port;   // network byte order
    uint32_t addr;   // IPv4 address in network byte order; 0 = any
};

uint16_t sys_htons(uint16_t v);
uint16_t sys_ntohs(uint16_t v);

// Dotted text of an address into out[16] ("255.255.255.255" + NUL).
void sys_inet_ntoa(uint32_t addr, char (&out)[16]);

// ---------------------------------------------------------------------------
// TCP calls.  Results as the host calls (a handle, 0, a byte count, or -1),
// with the error code recorded for sys_sock_errno.  EINTR is retried.
int sys_socket();                                      // IPv4 stream socket
int sys_bind(int s, const ks_sockaddr& addr);
int sys_listen(int s, int backlog);
int sys_accept(int s, ks_sockaddr* peer);              // peer may be null
int sys_connect(int s, const ks_sockaddr& addr);       // non-blocking: SOCK_EWOULDBLOCK
int sys_send(int s, const void* data, int count, int flags);
// flags: SOCK_MSG_WAITALL (a blocking receive returns only with count
// bytes, at a time-out, or when the connection ends); others as the host's.
constexpr int SOCK_MSG_WAITALL = 0x8;
int sys_recv(int s, void* data, int count, int flags);
int sys_set_keepalive(int s, int on);
// TCP_NODELAY: each send goes out at once instead of waiting for the
// acknowledgement of a small segment still in flight.
int sys_set_nodelay(int s, int on);
// SO_REUSEADDR, so that a server that stops can listen again at once.
int sys_set_reuseaddr(int s, int on);
// SO_RCVTIMEO: a blocking receive gives up after ms with SOCK_EWOULDBLOCK.
int sys_set_rcvtimeo(int s, int ms);
int sys_set_linger(int s, int on, int seconds);
int sys_closesocket(int s);
// The socket's pending error (the outcome of a failed connect) as a code,
// 0 when none; -1 when it cannot be read.
int sys_sock_pending_error(int s);

// ioctlsocket: FIONBIO (*arg non-zero: non-blocking) and FIONREAD (*arg
// receives the bytes waiting).
constexpr long SOCK_FIONBIO = 0x8004667EL;
constexpr long SOCK_FIONREAD = 0x4004667FL;
int sys_ioctlsocket(int s, long request, uint32_t* arg);

// ---------------------------------------------------------------------------
// Socket sets: up to SOCK_SETSIZE handles each, no descriptor limit.
constexpr int SOCK_SETSIZE = 1024;

struct sock_set {
    int count;
    int fd[SOCK_SETSIZE];
};

void sset_zero(sock_set& set);
// Copies the handles in use only: a set has room for SOCK_SETSIZE but
// holds a few, and a copy is made before every wait.
void sset_copy(sock_set& to, const sock_set& from);
bool sset_has(const sock_set& set, int s);
// Adds s; a handle already there or a full set changes nothing.
// Returns true when s is in the set afterwards.
bool sset_add(sock_set& set, int s);
void sset_del(sock_set& set, int s);  // removing an absent handle is harmless

// Waits until a socket of the sets is ready, at most timeout_ms (-1: no
// limit, 0: look once), and reduces each set to its ready sockets:
// readable (data, a waiting call, a closed or reset connection), writable
// (a connect that succeeded, room to send), exception (a connect that
// failed, urgent data).  Returns the number of ready entries, 0 on
// time-out, -1 on failure.  With all three sets empty it waits the
// time-out and returns 0, and fails at once (SOCK_EINVAL) when no limit
// was given, since nothing could ever end that wait.  Any set may be null.
int sys_select(sock_set* rd, sock_set* wr, sock_set* ex, int timeout_ms);

// ---------------------------------------------------------------------------
// Names.  Host entries come from the file named by KSHOSTS ("address
// name alias...", '#' comments) and then the system's hosts database;
// services from the file named by KSSERVICES ("name port/proto alias...")
// and then the system's services database.  Names are compared without
// regard to case.  Results: 0 found, -1 not (error code recorded).
constexpr int SOCK_NAMELEN = 256;

// The first address of the host; its official name into name[namesize]
// when name is not null.
int sys_gethostbyname(const char* host, uint32_t* addr, char* name, size_t namesize);
// The official name of the host with this address.
int sys_gethostbyaddr(uint32_t addr, char* name, size_t namesize);
// A dotted IPv4 address ("a.b.c.d"); -1 when the text is none.
int sys_inet_addr(const char* text, uint32_t* addr);
// The port (network order) of a service for a protocol ("tcp").
int sys_getservbyname(const char* service, const char* proto, uint16_t* port);
// The name of the service listed for a port (network order), for the
// protocol given or, with proto null, for any protocol.
int sys_getservbyport(uint16_t port, const char* proto, char* name, size_t namesize);
int sys_gethostname(char* name, size_t namesize);

// ---------------------------------------------------------------------------
// Time for the network layer's waits and pauses.
int64_t sys_clock_ms();      // monotonic milliseconds
void sys_sleep_ms(int ms);
void sys_yield();
