// The file-manager protocol client: the local network configuration, the
// network start-up and shutdown, packets, login and the command exchange.
//
// One header for the whole library, in one section per module group.
#pragma once
#include <cstddef>
#include <cstdint>

#include "KSFMLib/pkt_format.h"

// ===========================================================================
// Network configuration (init_loc, init_net, term_net)
//
// Read once at start-up from "net/local" below the application directory:
// this node's name and the protocol's buffer and send settings.

constexpr int NET_NAME_MAX = 256;        // node and mailbox names
constexpr int NET_BUFSIZE_DEFAULT = 512;
constexpr int NET_BUFSIZE_MIN = 16;      // below this no data fits a packet
constexpr int NET_BUFSIZE_MAX = 0xFFFF + PKT_HDR_LEN;   // 16-bit data count + header

// Time-out defaults, seconds.
constexpr int LOGIN_TIMEOUT_DEFAULT = 10;
constexpr int RECV_TIMEOUT_DEFAULT = 5;
constexpr int ACK_TIMEOUT_DEFAULT = 15;
constexpr int ST_DEFAULT = 10;           // send time-out, seconds
constexpr int SD_DEFAULT = 10;           // delay between send attempts, ms

extern char Thisname[NET_NAME_MAX + 1];  // upper case; empty: no network
extern char Mbox_name[NET_NAME_MAX + 1];
extern int NUMBUF;
extern int BUFSIZE;
extern int ST;
extern int SD;
extern int Login_timeout;
extern int Recv_timeout;
extern int Ack_timeout;
extern int Max_data;                     // BUFSIZE - header, once buffers exist
extern bool Net_up;                      // the service name is registered
extern uint8_t* Send_buf;
extern uint8_t* Recv_buf;
extern uint8_t* Local_buf;               // buffer of local copies, BUFSIZE bytes

// init_loc results.
enum : int {
    LOC_OK = 0,
    LOC_NOFILE = 1,      // file missing or unreadable
    LOC_NONAME = 2,      // no node name before an empty line or the end
    LOC_BADFILE = 3,     // a setting without "=" (or a BUFSIZE out of range)
};

// Reads the configuration from a text already in memory (what init_loc
// does once the file is read); the settings are updated in place.
int net_config_parse(const char* text, size_t length);
int init_loc();
void init_net(const char* suffix, int flag);
void term_net(const char* suffix);
void net_config_reset();   // defaults again, buffers released (tests)

#include <string_view>

// ===========================================================================
// Packets, acknowledgements and time-outs (pkt)
//
// One conversation at a time: the packet buffers above, the sequence
// numbers and the count of outstanding acknowledgements are process-wide.
// The wire format itself is in KSFMLib/pkt_format.h.

constexpr int READY_WAIT_MS = 120000;   // each wait for the server's ready signal
constexpr int RECV_EMPTY_WAITS = 5;     // silent waits before recvpkt gives up

// Results of the packet operations.
constexpr int PKT_OK = 0;
constexpr int PKT_FAIL = -1;
constexpr int PKT_ACKED = 1;            // recvack: nothing is outstanding any more
constexpr int PKT_ANSWERED_ACK = 1;     // sendack
constexpr int PKT_ANSWERED_NAK = 0;     // sendack

// Status values of remote operations besides 0 and the server's own.
constexpr int REMOTE_REFUSED = 5;       // the command was not accepted
constexpr int REMOTE_NOLOGIN = 6;       // the login failed
constexpr int REMOTE_NETFAIL = 8;       // the network failed in the conversation

struct proto_state {
    int Acks_needed;     // data packets sent and not yet acknowledged
    uint8_t rseq;        // sequence expected in the next data packet received
    int write_sid;       // session the client sends on; -1 before any login
    int read_sid;        // session the server's packets arrive on
    int ready_wait_ms;   // each wait of wait_for_ok (READY_WAIT_MS)
};
extern proto_state Proto;
extern int Mbox_id;      // the task's mailbox, -1 while the network is down

void proto_reset();      // the start state (tests): no sessions, no acks

void pkt_reset();                        // a new login: buffers cleared, sequences restarted
[[nodiscard]] int sendpkt(int count);    // PKT_OK once acknowledged, else PKT_FAIL
int sendack();                           // PKT_ANSWERED_ACK / _NAK, PKT_FAIL
int recvack(int more);                   // PKT_ACKED or PKT_FAIL
void waitfor_acks();
[[nodiscard]] int recvpkt();             // count of the data packet, or PKT_FAIL
[[nodiscard]] int wait_for_ok();         // PKT_OK: the server is ready
[[nodiscard]] int recv_status();         // the server's status, or REMOTE_NETFAIL

// "%s: %s" of a message key's text and the argument into the message tag.
int net_report(const char* key, const char* argument);

// One wait on the task's mailbox for an event, a packet arriving whole in
// the receive buffer; false when nothing came within timeout_ms.
struct Netmsg;
[[nodiscard]] bool net_wait(Netmsg& m, int timeout_ms);

// ===========================================================================
// Login, command exchange and logout (rlogin, cl_msc)

[[nodiscard]] int rlogin(const char* node);      // 0 logged in, -1 reported failure
[[nodiscard]] int sendcmd(char letter, std::string_view argument);  // 0, 5 or 8
void client_logout(int wait);
void close_sessions();
void drain_mailbox();
