// One conversation, from the caller's port message to the hang-up: the
// call back, a place among the conversations served at once (BUSY until
// one frees), the ready signal, and then commands, each read, answered,
// dispatched through the table of command letters and logged, with a
// ready signal after every command that was accepted.
#include "server/ksfmserv.h"

#include "KSFMLib/pkt_format.h"
#include "platform/base/base.h"
#include "platform/sockets/sockets.h"

#include <cstring>
#include <new>

namespace {

struct cmd_entry_srv {
    char letter;
    srv_handler handler;
};

const cmd_entry_srv Commands[] = {
    {CL_READ, srv_cmd_read},
    {CL_NAMES, srv_cmd_names},
    {CL_WRITE, srv_cmd_write},
    {CL_DELETE, srv_cmd_delete},
    {CL_RENAME, srv_cmd_rename},
    {CL_LIST, srv_cmd_list},
    {CL_TYPE, srv_cmd_type},
    {CL_DISK, srv_cmd_disk},
    {CL_FETCH_PRINT, srv_cmd_fetch_print},
    {CL_PRINT_THERE, srv_cmd_print_there},
    {CL_PRINT_OWN, srv_cmd_print_own},
};

srv_handler find_handler(char letter) {
    for (const cmd_entry_srv& e : Commands)
        if (e.letter == letter) return e.handler;
    return nullptr;
}

// Holds a place for the life of the conversation.
struct place_guard {
    bool held = false;
    ~place_guard() {
        if (held) srv_place_free();
    }
};

// The argument of the command just received: the bytes after the letter,
// as many as the count says (the NUL after them is not counted).  An
// argument with a NUL inside is malformed.
bool command_argument(const srv_conv& c, int count, std::string_view* arg) {
    const char* data = reinterpret_cast<const char*>(srv_in_data(c));
    std::string_view a(data + 1, static_cast<size_t>(count - 1));
    if (a.find('\0') != std::string_view::npos) return false;
    *arg = a;
    return true;
}

// Reads, answers and carries out one command.  SRV_OK to go on.
int one_command(srv_conv& c) {
    int count = srv_recv_data(c, SRV_COMMAND_MS);
    if (count < 0) return count;
    if (count == 0) return SRV_NETFAIL;   // an end of data is no command
    char letter = static_cast<char>(srv_in_data(c)[0]);
    if (letter == CL_HANGUP) return SRV_HANGUP;

    int64_t start = sys_clock_ms();
    srv_result r{};
    std::string_view arg;
    bool well_formed = command_argument(c, count, &arg);
    if (well_formed) ks_strlcpy(r.path, arg, sizeof r.path);
    srv_handler handler = find_handler(letter);
    int rc;
    if (!handler || !well_formed) {
        rc = srv_refuse(c, r, ST_REFUSED);
    } else {
        rc = handler(c, arg, r);
        if (rc != SRV_OK && r.status == ST_DONE) r.status = ST_NETFAIL;
    }
    srv_log_cmd(c, letter, r, sys_clock_ms() - start);
    if (rc != SRV_OK) return rc;
    // Accepted commands end with a ready signal, carried through or not.
    return r.accepted ? srv_answer(c, PKT_ACK) : SRV_OK;
}

}  // namespace

int srv_refuse(srv_conv& c, srv_result& r, int status) {
    r.status = status;
    r.accepted = false;
    return srv_reply(c, false);
}

int srv_accept(srv_conv& c, srv_result& r) {
    int rc = srv_reply(c, true);
    if (rc == SRV_OK) r.accepted = true;
    return rc;
}

void srv_conversation(srv_conv& c) {
    c.sbuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(c.bufsize)]());
    c.rbuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(c.bufsize)]());
    if (!c.sbuf || !c.rbuf) {
        srv_log("%s #%d: no memory for the packet buffers", c.peer, c.id);
        return;
    }
    c.sbuf[PH_SOH] = PKT_SOH;
    c.sbuf[PH_SOT] = PKT_SOT;
    c.sseq = 0;
    c.rseq = 1;

    uint16_t port = 0;
    int rc = srv_read_port_msg(c, &port);
    if (rc == SRV_OK) rc = srv_call_back(c, port);
    if (rc == SRV_OK) srv_packet_mode(c);
    if (rc != SRV_OK) {
        srv_log("%s #%d: no conversation (%s, result %d)", c.peer, c.id,
                port ? "the call back failed" : "no port message", rc);
        return;
    }

    place_guard place;
    place.held = srv_place_try();
    if (!place.held) {
        srv_log("%s #%d: busy, the caller waits for a place", c.peer, c.id);
        rc = srv_answer(c, PKT_BUSY);
        if (rc == SRV_OK) place.held = srv_place_wait(sys_clock_ms() + SRV_BUSY_MS);
        if (!place.held) {
            srv_log("%s #%d: no place freed while the caller waited", c.peer, c.id);
            return;
        }
    }
    rc = srv_answer(c, PKT_ACK);
    while (rc == SRV_OK) rc = one_command(c);
    if (rc == SRV_HANGUP) {
        srv_log("%s #%d: hang-up", c.peer, c.id);
    } else {
        srv_log("%s #%d: conversation ended (result %d)", c.peer, c.id, rc);
    }
}
