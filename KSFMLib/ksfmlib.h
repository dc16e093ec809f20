// The file-manager protocol client: the local network configuration, the
// network start-up and shutdown, packets, login and the command exchange.
//
// One header for the whole library, in one section per module group.
#pragma once
#include <cstddef>
#include <cstdint>

// ===========================================================================
// Network configuration (init_loc, init_net, term_net)
//
// Read once at start-up from "net/local" below the application directory:
// this node's name and the protocol's buffer and send settings.

constexpr int NET_NAME_MAX = 256;        // node and mailbox names
constexpr int NET_BUFSIZE_DEFAULT = 512;
constexpr int NET_BUFSIZE_MIN = 16;      // below this no data fits a packet
constexpr int NET_BUFSIZE_MAX = 65543;   // 16-bit data count + 8-byte header
constexpr int PKT_HDR_SIZE = 8;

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
