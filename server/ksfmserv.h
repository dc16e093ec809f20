// ksfmserv, the file-manager server of a node: what its modules share.
// The configuration fixed at start-up, the conversation record with its
// two connections and packet buffers, the server's packet operations,
// path confinement, the places of the concurrent conversations, the
// command handlers and the log.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files/files.h"
#include "support/support.h"

// ---------------------------------------------------------------------------
// Limits and waits.
constexpr int SRV_NODE_MAX = 256;           // a node name
constexpr int SRV_ALLOW_MAX = 32;           // peers named by --allow
constexpr int SRV_MAX_DEFAULT = 4;          // conversations served at once
constexpr int SRV_MAX_LIMIT = 64;
constexpr int SRV_WAITING_MAX = 16;         // callers held with BUSY beyond --max
constexpr int SRV_BUFSIZE_DEFAULT = 512;
constexpr int SRV_BUFSIZE_MIN = 16;         // a data area of 8 bytes
constexpr int SRV_BUFSIZE_MAX = 65543;      // 16-bit data count + 8-byte header
constexpr int SRV_DESIGNATION_MAX = 32;     // a printer designation

constexpr size_t SRV_FILE_CHUNK = 65536;     // files are read and written about this much at a time
constexpr int SRV_SLICE_MS = 200;           // every wait re-checks the stop request this often
constexpr int SRV_PORTMSG_MS = 10000;       // the caller's port message
constexpr int SRV_CALLBACK_MS = 5000;       // calling back, retries included
constexpr int SRV_CALLBACK_PAUSE_MS = 10;   // between call-back attempts: the caller listens a moment after its call connected
constexpr int SRV_COMMAND_MS = 120000;      // the next command after a ready signal
constexpr int SRV_ANSWER_MS = 30000;        // an acknowledgement or the next data packet
constexpr int SRV_BUSY_MS = 110000;         // a caller held with BUSY (its wait is 120 s)

// Results of the server's operations.
enum : int {
    SRV_OK = 0,
    SRV_TIMEOUT = -1,   // nothing arrived within the wait
    SRV_CLOSED = -2,    // the client closed its connection
    SRV_NETFAIL = -3,   // a socket failed, a NAK or an unexpected packet came
    SRV_STOPPED = -4,   // the server is stopping
    SRV_BADPKT = -5,    // a packet failed its checks (answered with NAK)
    SRV_HANGUP = -6,    // the client's hang-up packet
};

// Command outcomes, with the meanings of the task's status values.
enum : int {
    ST_DONE = 0,
    ST_NOMATCH = 2,       // nothing matched (listing)
    ST_REFUSED = 5,       // refused: outside the exported drives, bad argument
    ST_NETFAIL = 8,       // the conversation broke
    ST_CANTOPEN = 12,     // a source cannot be opened or matched nothing; print refused
    ST_READFAIL = 13,
    ST_CANTCREATE = 14,   // a destination cannot be created
    ST_WRITEFAIL = 15,
};

// ---------------------------------------------------------------------------
// Configuration, set once at start-up and only read afterwards.
struct srv_config {
    char node[SRV_NODE_MAX + 1];
    uint32_t node_addr;              // network order: listening and calling back
    uint16_t serv_port;              // network order: the service KSFMSERV
    uint32_t allow[SRV_ALLOW_MAX];   // network order
    int allow_count;
    int max_conv;
    int bufsize;
    bool print_ok;                   // a tag database with spooler tags
    int16_t task;                    // our task id in that database
};
extern srv_config Srv;
extern std::atomic<bool> Srv_stop;   // set once a stop was requested

// Options: 0 to go on, else the exit code (after --help: 0 through *done).
int srv_options(int argc, char** argv, bool* done);

// ---------------------------------------------------------------------------
// A socket closed when its owner goes.
class srv_socket {
public:
    srv_socket() = default;
    explicit srv_socket(int fd) : fd_(fd) {}
    ~srv_socket() { reset(); }
    srv_socket(const srv_socket&) = delete;
    srv_socket& operator=(const srv_socket&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() { int f = fd_; fd_ = -1; return f; }

private:
    int fd_ = -1;
};

// One conversation: the client's call carries its commands, data and
// answers; our call back carries our answers, replies, data and ready
// signals.
struct srv_conv {
    int id;
    srv_socket in;
    srv_socket out;
    uint32_t peer_addr;               // network order
    char peer[16];                    // dotted
    int bufsize;
    std::unique_ptr<uint8_t[]> sbuf;  // the last packet we sent
    std::unique_ptr<uint8_t[]> rbuf;  // the packet just received
    uint8_t sseq;                     // our last data packet's sequence
    uint8_t rseq;                     // the sequence expected next
    bool blocking_in;                 // packets are read by blocking receives
};

// ---------------------------------------------------------------------------
// Packets (srv_packet).  Data areas are bufsize - 8 bytes.
int srv_room(const srv_conv& c);
uint8_t* srv_out_data(srv_conv& c);        // data area of the send buffer
const uint8_t* srv_in_data(const srv_conv& c);
void srv_clear_out(srv_conv& c);
// The send buffer as it is, with only its type changed (ACK, NAK, BUSY).
[[nodiscard]] int srv_answer(srv_conv& c, uint8_t type);
// A data packet of count bytes from the send buffer, then its answer.
[[nodiscard]] int srv_send_data(srv_conv& c, int count);
// The two halves of srv_send_data, for work done while the packet travels.
[[nodiscard]] int srv_post_data(srv_conv& c, int count);
[[nodiscard]] int srv_await_ack(srv_conv& c);
[[nodiscard]] int srv_send_bytes(srv_conv& c, std::string_view bytes);
[[nodiscard]] int srv_send_end(srv_conv& c);
[[nodiscard]] int srv_send_status(srv_conv& c, int status);
[[nodiscard]] int srv_reply(srv_conv& c, bool yes);
// The next data packet of the client, checked but not yet answered: its
// count, or a negative SRV_ code (a packet failing a check has had its NAK).
[[nodiscard]] int srv_take(srv_conv& c, int timeout_ms);
// Answers the packet taken: ACK moves the expected sequence on.
[[nodiscard]] int srv_accept_pkt(srv_conv& c);
// srv_take and srv_accept_pkt in one.
[[nodiscard]] int srv_recv_data(srv_conv& c, int timeout_ms);

// From the port message on, the client's call carries only whole packets:
// its socket is switched to receives that block until one is in (in slices
// that watch the stop request), one system call a packet.
void srv_packet_mode(srv_conv& c);

// Waits for a socket to be readable (writable) until deadline_ms of the
// clock, in slices that watch the stop request.
[[nodiscard]] int srv_wait_socket(int fd, bool write, int64_t deadline_ms);

// ---------------------------------------------------------------------------
// Setting up a conversation (srv_callback) and its loop (srv_conv).
[[nodiscard]] int srv_read_port_msg(srv_conv& c, uint16_t* port);
[[nodiscard]] int srv_call_back(srv_conv& c, uint16_t port);
void srv_conversation(srv_conv& c);

// Places of the conversations served at once (srv_places).
bool srv_place_try();
// Waits for a place until deadline_ms: true when one was taken.
bool srv_place_wait(int64_t deadline_ms);
void srv_place_free();

// Listening and accepting (srv_listen): returns when a stop was requested
// and every conversation has ended.  0, or 1 when it could not listen.
int srv_serve();

// ---------------------------------------------------------------------------
// Paths of clients (srv_confine).
struct srv_path {
    char sys[PATH_SYS_MAX];      // the system form ("C:\dir\file")
    char host[FILES_HOST_MAX];   // the host path, links resolved
    char letter;                 // its drive
};
// Normalises the client's path and keeps it inside the exported drives:
// SRV_OK, or ST_REFUSED when it names another node, has no exported drive,
// climbs above its drive's root, or leads out of the drive's directory.
[[nodiscard]] int srv_confine(std::string_view text, srv_path* out);
// The host path of a directory entry found under a confined directory,
// when it too stays inside the exported drive (a link may lead out).
[[nodiscard]] int srv_confine_entry(const srv_path& dir, const char* name, char* out, size_t size);

// ---------------------------------------------------------------------------
// Commands.  Each answers "Y" or refuses, carries out its exchange, and
// tells its outcome in r.  Result: SRV_OK while the conversation goes on
// (a ready signal follows an accepted command), else an SRV_ code.
struct srv_result {
    int status;           // ST_*
    bool accepted;        // answered "Y"
    int64_t bytes;        // file bytes moved
    char path[PATH_SYS_MAX];
};
using srv_handler = int (*)(srv_conv& c, std::string_view arg, srv_result& r);

int srv_cmd_read(srv_conv& c, std::string_view arg, srv_result& r);      // R
int srv_cmd_names(srv_conv& c, std::string_view arg, srv_result& r);     // W
int srv_cmd_write(srv_conv& c, std::string_view arg, srv_result& r);     // S
int srv_cmd_delete(srv_conv& c, std::string_view arg, srv_result& r);    // D
int srv_cmd_rename(srv_conv& c, std::string_view arg, srv_result& r);    // M
int srv_cmd_disk(srv_conv& c, std::string_view arg, srv_result& r);      // I
int srv_cmd_list(srv_conv& c, std::string_view arg, srv_result& r);      // L
int srv_cmd_type(srv_conv& c, std::string_view arg, srv_result& r);      // A
int srv_cmd_fetch_print(srv_conv& c, std::string_view arg, srv_result& r);  // X
int srv_cmd_print_there(srv_conv& c, std::string_view arg, srv_result& r);  // Y
int srv_cmd_print_own(srv_conv& c, std::string_view arg, srv_result& r);    // Z

// Refuses the command: the reply, and status in r.
[[nodiscard]] int srv_refuse(srv_conv& c, srv_result& r, int status);
// Accepts the command: the reply, and r marked accepted once it went out.
[[nodiscard]] int srv_accept(srv_conv& c, srv_result& r);
// Sends a file's bytes as data packets (no end of data): SRV_OK, or
// ST_READFAIL through *status when the file could not be read on.
[[nodiscard]] int srv_send_file(srv_conv& c, int fd, srv_result& r, int* status);

// ---------------------------------------------------------------------------
// Log (srv_log): one line per command, and lines about the server itself.
void srv_log_cmd(const srv_conv& c, char letter, const srv_result& r, int64_t ms);
void srv_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
