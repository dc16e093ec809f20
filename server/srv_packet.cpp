// The server's side of the packet exchange: whole packets read and
// written with deadlines, answers made from the send buffer as it is,
// data packets sealed with the next sequence number and acknowledged by
// the client, and the client's data packets checked and answered.
#include "server/ksfmserv.h"

#include "KSFMLib/pkt_format.h"
#include "platform/sockets/sockets.h"

#include <cstring>

namespace {

// Writes the whole send buffer.  The send is tried first: there is
// nearly always room, and a wait only for a full socket saves a system
// call on every packet.
int write_packet(srv_conv& c) {
    const uint8_t* p = c.sbuf.get();
    int left = c.bufsize;
    int64_t deadline = sys_clock_ms() + SRV_ANSWER_MS;
    while (left > 0) {
        int n = sys_send(c.out.get(), p, left, 0);
        if (n < 0) {
            if (sys_sock_errno() != SOCK_EWOULDBLOCK) return SRV_NETFAIL;
            int rc = srv_wait_socket(c.out.get(), true, deadline);
            if (rc != SRV_OK) return rc;
            continue;
        }
        p += n;
        left -= n;
    }
    return SRV_OK;
}

// Waits for more of a packet: at once for a blocking socket, whose receive
// does the waiting itself, else until the socket is readable.
int wait_more(const srv_conv& c, int64_t deadline) {
    if (!c.blocking_in) return srv_wait_socket(c.in.get(), false, deadline);
    if (Srv_stop.load()) return SRV_STOPPED;
    return sys_clock_ms() < deadline ? SRV_OK : SRV_TIMEOUT;
}

// Reads one whole packet of the client into the receive buffer.
int read_packet(srv_conv& c, int timeout_ms) {
    uint8_t* p = c.rbuf.get();
    int got = 0;
    int64_t deadline = sys_clock_ms() + timeout_ms;
    while (got < c.bufsize) {
        int rc = wait_more(c, deadline);
        if (rc != SRV_OK) return rc;
        int n = sys_recv(c.in.get(), p + got, c.bufsize - got, c.blocking_in ? SOCK_MSG_WAITALL : 0);
        if (n == 0) return SRV_CLOSED;
        if (n < 0) {
            if (sys_sock_errno() == SOCK_EWOULDBLOCK) continue;
            return SRV_NETFAIL;
        }
        got += n;
    }
    return SRV_OK;
}

}  // namespace

void srv_packet_mode(srv_conv& c) {
    // When a step fails the socket stays non-blocking, read after a wait
    // for readability.
    uint32_t nonblocking = 0;
    if (sys_set_rcvtimeo(c.in.get(), SRV_SLICE_MS) != 0 || sys_ioctlsocket(c.in.get(), SOCK_FIONBIO, &nonblocking) != 0)
        return;
    c.blocking_in = true;
}

void srv_socket::reset(int fd) {
    if (fd_ >= 0) sys_closesocket(fd_);
    fd_ = fd;
}

int srv_wait_socket(int fd, bool write, int64_t deadline_ms) {
    for (;;) {
        if (Srv_stop.load()) return SRV_STOPPED;
        int64_t left = deadline_ms - sys_clock_ms();
        if (left <= 0) return SRV_TIMEOUT;
        sock_set set;
        sset_zero(set);
        sset_add(set, fd);
        int n = sys_select(write ? nullptr : &set, write ? &set : nullptr, nullptr,
                           static_cast<int>(left < SRV_SLICE_MS ? left : SRV_SLICE_MS));
        if (n > 0) return SRV_OK;
        if (n < 0 && sys_sock_errno() != SOCK_EINTR) return SRV_NETFAIL;
    }
}

int srv_room(const srv_conv& c) { return c.bufsize - PKT_HDR_LEN; }
uint8_t* srv_out_data(srv_conv& c) { return c.sbuf.get() + PKT_HDR_LEN; }
const uint8_t* srv_in_data(const srv_conv& c) { return c.rbuf.get() + PKT_HDR_LEN; }
void srv_clear_out(srv_conv& c) { std::memset(srv_out_data(c), 0, static_cast<size_t>(srv_room(c))); }

int srv_answer(srv_conv& c, uint8_t type) {
    c.sbuf[PH_TYPE] = type;
    return write_packet(c);
}

int srv_post_data(srv_conv& c, int count) {
    if (count < 0 || count > srv_room(c)) return SRV_NETFAIL;
    c.sseq = static_cast<uint8_t>(c.sseq + 1);
    pkt_seal(std::span<uint8_t>(c.sbuf.get(), static_cast<size_t>(c.bufsize)), count, c.sseq);
    return write_packet(c);
}

int srv_await_ack(srv_conv& c) {
    int rc = read_packet(c, SRV_ANSWER_MS);
    if (rc != SRV_OK) return rc;
    // Only the type of an answer counts; a NAK ends the exchange, as for the client.
    return c.rbuf[PH_TYPE] == PKT_ACK ? SRV_OK : SRV_NETFAIL;
}

int srv_send_data(srv_conv& c, int count) {
    int rc = srv_post_data(c, count);
    return rc == SRV_OK ? srv_await_ack(c) : rc;
}

int srv_send_bytes(srv_conv& c, std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(srv_room(c))) return SRV_NETFAIL;
    srv_clear_out(c);
    std::memcpy(srv_out_data(c), bytes.data(), bytes.size());
    return srv_send_data(c, static_cast<int>(bytes.size()));
}

int srv_send_end(srv_conv& c) {
    srv_clear_out(c);
    return srv_send_data(c, 0);
}

int srv_send_status(srv_conv& c, int status) {
    srv_clear_out(c);
    uint8_t* d = srv_out_data(c);
    uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(status));
    d[0] = static_cast<uint8_t>(v & 0xFF);
    d[1] = static_cast<uint8_t>(v >> 8);
    constexpr int STATUS_COUNT = 4;   // two bytes of value, two not read
    return srv_send_data(c, srv_room(c) >= STATUS_COUNT ? STATUS_COUNT : 2);
}

int srv_reply(srv_conv& c, bool yes) {
    constexpr char REPLY_NO = 'N';
    char reply = yes ? REPLY_YES : REPLY_NO;
    return srv_send_bytes(c, std::string_view(&reply, 1));
}

int srv_take(srv_conv& c, int timeout_ms) {
    int rc = read_packet(c, timeout_ms);
    if (rc != SRV_OK) return rc;
    std::span<const uint8_t> pkt(c.rbuf.get(), static_cast<size_t>(c.bufsize));
    // Only data packets are expected from the client here; an answer
    // arriving now belongs to no packet of ours.
    if (pkt[PH_TYPE] != PKT_DATA) return SRV_NETFAIL;
    if (pkt_check(pkt, c.rseq) != 0) {
        rc = srv_answer(c, PKT_NAK);
        return rc == SRV_OK ? SRV_BADPKT : rc;
    }
    return pkt_hdr_count(pkt_hdr_decode(pkt));
}

int srv_accept_pkt(srv_conv& c) {
    int rc = srv_answer(c, PKT_ACK);
    if (rc == SRV_OK) c.rseq = static_cast<uint8_t>(c.rseq + 1);
    return rc;
}

int srv_recv_data(srv_conv& c, int timeout_ms) {
    int count = srv_take(c, timeout_ms);
    if (count < 0) return count;
    int rc = srv_accept_pkt(c);
    return rc == SRV_OK ? count : rc;
}
