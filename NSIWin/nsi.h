// The network services interface: mailboxes and sessions over TCP.
//
// A task makes a mailbox under its node name (netinit), attaches a service
// name to it, which fixes the mailbox's port (netname), opens sessions on
// it towards other nodes, calling or listening (netopen), writes on them
// (netwrite) and waits on the mailbox for the next event of any of its
// sessions (netreceive), which comes back in one Netmsg.  Each session is
// one TCP connection; every connection starts with the 2-byte port message
// from the calling side.  One thread drives the layer; all its state is in
// the process-wide record Nsi.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sockets/sockets.h"

// ===========================================================================
// Limits, codes, states and flags

constexpr int NMBOX = 16;            // mailboxes in the mailbox table
constexpr int NSI_NAMELEN = 256;     // node names; fields hold 257 bytes
constexpr int MAX_XFER = 32767;      // largest count of one send or recv call
constexpr int NSI_FD_SETSIZE = SOCK_SETSIZE;
constexpr int NSI_DEFAULT_NSESS = 32;
constexpr int NSI_DEFAULT_SELECT_TIME = 15;  // seconds
constexpr int NSI_DEFAULT_ST = 10;           // send time-out, seconds
constexpr int NSI_DEFAULT_SD = 10;           // send delay, milliseconds
constexpr int NSI_PEER_CLOSED = 32;          // so_retcode after a peer close

// Results of the operations.
constexpr int NSI_OK = 0;
constexpr int NSI_FAIL = -1;       // any failure
constexpr int NSI_PORTBUSY = -2;   // netopen: the mailbox port cannot be bound

// Event codes (Netmsg.msg).
constexpr int MBM_NOMESS = -1;   // no event within the time-out; sid -1
constexpr int MBM_RECV = 1;      // exactly length bytes received
constexpr int MBM_CONNECT = 3;   // a session became connected
constexpr int MBM_HANGUP = 4;    // never produced; handle like MBM_ERROR
constexpr int MBM_ERROR = 5;     // the session failed; error holds why

// Session states (nsi_sess.os_state).
constexpr int OSS_FREE = 0;   // record free
constexpr int OSS_USED = 1;   // taken by netopen, not yet listening/calling
constexpr int OSS_LSTN = 2;   // waiting for a call on the listening socket
constexpr int OSS_CALL = 3;   // connect completed, port message not yet sent
constexpr int OSS_RECV = 4;   // connected, receive only
constexpr int OSS_SEND = 5;   // connected, send only
constexpr int OSS_HNGP = 6;   // socket closed by this side, record not free
constexpr int OSS_TERM = 7;   // reserved
constexpr int OSS_WAIT = 8;   // reserved
constexpr int OSS_RDCN = 9;   // connect issued, completion not yet seen
constexpr int OSS_RDLS = 10;  // reserved
constexpr int OSS_BOTH = 11;  // connected, sending and receiving

// Session flags (nsi_sess.flags).
constexpr uint32_t SOF_WRITE = 0x001;    // the session sends
constexpr uint32_t SOF_READ = 0x002;     // the session receives
constexpr uint32_t SOF_ARMED = 0x010;    // takes part in netreceive
constexpr uint32_t SOF_ERROR = 0x100;    // failed; error in so_retcode
constexpr uint32_t SOF_CONNECT = 0x200;  // connect event not yet reported

// netopen modes.
constexpr int SO_CALL_NOBIND = 0;  // call, send only, no bind
constexpr int SO_LSTN = 1;         // listen, receive only
constexpr int SO_CALL = 2;         // bind the mailbox port, then call
constexpr int SO_CALL_BOTH = 3;    // call, send and receive, no bind
constexpr int SO_LSTN_BOTH = 4;    // listen, receive and send

// netname codes: attach with 0, 1, 2, 4; detach with 5, 6, 7, 9; 3 and
// anything else only set bind_retry.
constexpr int NN_ADD = 4;
constexpr int NN_DELETE = 9;

// ===========================================================================
// Records

// The event record; the caller owns it and fills timeout, buffer, length.
struct Netmsg {
    int32_t sid;      // out: session of the event; -1 with MBM_NOMESS
    int32_t msg;      // out: MBM_* code
    int32_t state;    // out: the session's os_state (untouched with NOMESS)
    int32_t error;    // out: so_retcode when SOF_ERROR, else 0
    int32_t length;   // in: bytes to receive; out: kept with MBM_RECV, else 0
    int32_t timeout;  // in: milliseconds; -1 no limit; 0 look once
    char* buffer;     // in: receive area of at least length bytes
};

// The socket record of an open session.
struct nsi_sock {
    char loc_node[NSI_NAMELEN + 1];  // local node (the mailbox name)
    char rmt_node[NSI_NAMELEN + 1];  // remote node; "*" = any (listening)
    ks_sockaddr loc_addr;            // any address, port Nsi_port
    ks_sockaddr rmt_addr;            // remote address, port Nsi_rmt_port
    int loc_socket;                  // -1: none (listening sessions)
    uint16_t loc_port;               // network order
    uint16_t rmt_port;   // calling: network order; accepted: as announced
    int32_t so_retcode;  // last socket error of the session
};

struct nsi_sess {
    nsi_sock* sock;   // null until opened; released by netclose
    uint32_t flags;   // SOF_*
    int32_t os_state; // OSS_*
    int32_t mbid;     // owning mailbox
    int32_t sid;      // own index in the session table
    int32_t polls;    // connect polls made so far
    nsi_sess* next;   // next session of the same mailbox
};

struct nsi_mbox {
    nsi_sess* head;                  // sessions, oldest first
    char name[NSI_NAMELEN + 1];      // the local node name
    int32_t mbid;
    bool free;
    sock_set readflds;               // listening + connected receiving sockets
    sock_set writeflds;              // connects in progress
    sock_set exceptflds;             // listening socket after a failed call
    sock_set ready_read;             // what the last wait found ready,
    sock_set ready_write;            // each entry removed as it is served
    sock_set ready_except;
    int32_t PROC_CNT;                // ready sockets served since the wait
    int32_t NS;                      // result of the last wait
    int Lstn_socket;                 // -1: none
    int bind_socket;                 // bound, not yet listening; -1: none
    uint32_t Nsi_port;               // own port, network order
    uint32_t Nsi_rmt_port;           // remote port of the session opening
    int32_t Num_nodes;               // accepted calls (traced only)
    int32_t bind_retry;              // 1: a failed bind tries lower ports
};

// Everything the layer keeps, with its settings.
struct nsi_state {
    bool started;        // socket library checked and tables made
    int Nsess;           // session records
    int Nbuf;            // banner only
    int Bufsz;           // banner only
    int Select_time;     // seconds to wait for the rest of a message
    int dbg;             // banner only
    int ST;              // send time-out, seconds
    int SD;              // send delay, milliseconds
    nsi_sess* sessions;  // Nsess records
    nsi_mbox* mboxes;    // NMBOX records
};

extern nsi_state Nsi;
extern int Nsi_errno;  // code of the last wrapped socket call

// Back to the unstarted state: closes every socket, frees the tables.
void nsi_reset();
// The send settings of the local network configuration.
void nsi_set_send(int st_seconds, int sd_ms);
// The session record of a valid sid, else null (no trace).
nsi_sess* nsi_session(int sid);
// The mailbox record of a created mailbox, else null.
nsi_mbox* nsi_mailbox(int mbid);

// ===========================================================================
// Start-up, mailboxes, service names, session ids (netinit, netcrmb,
// netname, badsid)

[[nodiscard]] int netinit(int* mbid_out, const char* name, int bufs, int bsiz, int nsess, int dbg);
[[nodiscard]] int nsi_netinit(int bufs, int bsiz, int nsess, int dbg);
int check_version();                 // 1 available, 0 not
int mbox_create(const char* name);   // mbid or -1
int netcrmb(int mbid);
int netname(int mbid, const char* name, int code, const char* servport, const char* suffix, int retry);
int badsid(int sid);
void dump_sessions();
const char* nsi_state_name(int os_state);  // "FREE" ... "BOTH", "INVAL"

// ===========================================================================
// Addressing, ports and the socket wrappers (tcpip)

int so_addname(int mbid, const char* servport);
int set_up_rmt(int mbid, const char* servport);
int set_up_addr(const char* name, nsi_sock* sock);
void fill_in_loc_sockaddr(int mbid, nsi_sock* sock);
int get_next_port(ks_sockaddr* address);      // 1 found, 0 not
void reset_global_port(int mbid, const ks_sockaddr* address);
int copy_node_name(const ks_sockaddr* peer, nsi_sock* sock);
int sock_ioctl(int s, long request, uint32_t* arg);
int sock_close(int s);

// Each calls the host operation and then records Nsi_errno.
int nsi_socket();
int nsi_bind(int s, const ks_sockaddr& addr);
int nsi_listen(int s, int backlog);
int nsi_accept(int s, ks_sockaddr* peer);
int nsi_connect(int s, const ks_sockaddr& addr);
int nsi_send(int s, const void* data, int count, int flags);
int nsi_recv(int s, void* data, int count, int flags);
int nsi_set_keepalive(int s, int on);
int nsi_set_nodelay(int s, int on);
int nsi_set_linger(int s, int on, int seconds);
int nsi_ioctlsocket(int s, long request, uint32_t* arg);
int nsi_closesocket(int s);
int nsi_select(sock_set* rd, sock_set* wr, sock_set* ex, int timeout_ms);
// nsi_select on one socket watched for reading.
int nsi_wait_readable(int s, int timeout_ms);
int nsi_getservbyname(const char* service, const char* proto, uint16_t* port);
int nsi_gethostbyname(const char* host, uint32_t* addr, char* name, size_t namesize);
int nsi_gethostbyaddr(uint32_t addr, char* name, size_t namesize);
int nsi_inet_addr(const char* text, uint32_t* addr);

// ===========================================================================
// Opening sessions (netopen, so_listen, so_call, so_open)

[[nodiscard]] int netopen(int mbid, const char* name, const char* servport, const char* extra, int mode);
int so_listen(nsi_sess* sess, const char* name);
int so_call(nsi_sess* sess, const char* name, bool need_listen);
int so_open(nsi_sess* sess, const char* name, bool calling, bool need_listen);
int init_socket(nsi_sess* sess, const char* name);
int open_sock();
int send_port_message(int mbid, nsi_sock* sock);
int recv_port_msg(int mbid, nsi_sock* sock);
void move_sess(int mbid);  // moves the head session to the tail

// Port message: the sender's mailbox port, least significant byte first.
constexpr int PORT_MSG_LEN = 2;
inline void port_msg_encode(uint16_t port, unsigned char (&out)[PORT_MSG_LEN]) {
    out[0] = static_cast<unsigned char>(port & 0xFF);
    out[1] = static_cast<unsigned char>(port >> 8);
}
inline uint16_t port_msg_decode(const unsigned char (&in)[PORT_MSG_LEN]) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// ===========================================================================
// Event wait and dispatch (netreceive and its handlers)

int netreceive(int mbid, Netmsg* msg);  // 0 event stored, -1 MBM_NOMESS
int process_session(nsi_sess* sess, Netmsg* msg);
void set_msg(nsi_sess* sess, Netmsg* msg, int code);
int so_connect(nsi_sess* sess, Netmsg* msg);
int so_cpost(nsi_sess* sess, Netmsg* msg);
int so_lpost(int mbid, Netmsg* msg);
int so_rpost(nsi_sess* sess, Netmsg* msg);
int so_err_lpost(nsi_sess* sess, Netmsg* msg);
int so_err_cpost(nsi_sess* sess, Netmsg* msg);
int so_err_rpost(nsi_sess* sess, Netmsg* msg);
int so_err_spost(nsi_sess* sess, Netmsg* msg);
nsi_sess* find_lstn_sess(const ks_sockaddr* peer, int mbid, int* wildcard_out);
// The wait's time-out in milliseconds for a caller's Netmsg.timeout.
int nsi_wait_ms(int timeout);

// ===========================================================================
// Sending, receiving and closing

[[nodiscard]] int netwrite(int sid, const char* buffer, int length);
int so_send(nsi_sess* sess, const char* data, int length);
int so_recv(nsi_sess* sess, char* data, int length);
int netclose(int sid);
int so_hngp(nsi_sess* sess);
void drop_sock_sets(int mbid, nsi_sock* sock);
void close_lstn(int mbid);
