// The pieces every remote conversation shares: the arguments formed and
// their limits checked before anything is sent, the plain close after a network failure, the
// drain that keeps a conversation in step after a local failure, and the
// data of a received packet taken by its count.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cstdio>
#include <cstring>

namespace {

// The command letter and the NUL after the argument.
constexpr int CMD_LETTER_AND_NUL = 2;

const char* recv_data() { return reinterpret_cast<const char*>(Recv_buf + PKT_HDR_LEN); }

// A count above the data area never passes the packet check; this keeps
// every use of a count inside what arrived all the same.
size_t data_count(int count) {
    if (count <= 0 || !Recv_buf) return 0;
    int room = BUFSIZE - PKT_HDR_LEN;
    return static_cast<size_t>(count < room ? count : room);
}

void close_session(int sid) {
    if (sid >= 0) netclose(sid);
}

}  // namespace

int r_arg_max() { return BUFSIZE - PKT_HDR_LEN - CMD_LETTER_AND_NUL; }

bool r_arg_fits(std::string_view argument, int limit) {
    size_t max = static_cast<size_t>(r_arg_max());
    if (limit > 0 && static_cast<size_t>(limit - 1) < max) max = static_cast<size_t>(limit - 1);
    if (argument.size() <= max) return true;
    TRACE(3, "remote argument of %zu characters is longer than %zu\n", argument.size(), max);
    char text[FM_MSG_CAPACITY];
    ks_copy(text, argument);
    fm_error(msg_text("ARGLONG"), text);
    return false;
}

bool r_arg_pair(char* out, size_t size, const char* first, const char* second) {
    char whole[FM_MSG_CAPACITY];
    int n = std::snprintf(whole, sizeof whole, "%s %s", first, second);
    if (n < 0) return false;
    size_t len = static_cast<size_t>(n) < sizeof whole ? static_cast<size_t>(n) : sizeof whole - 1;
    if (!r_arg_fits(std::string_view(whole, len), static_cast<int>(size))) return false;
    ks_strlcpy(out, std::string_view(whole, len), size);
    return true;
}

void r_plain_close(bool read_first) {
    if (read_first) {
        close_session(Proto.read_sid);
        close_session(Proto.write_sid);
    } else {
        close_session(Proto.write_sid);
        close_session(Proto.read_sid);
    }
    // Nothing is owed any more on sessions that are gone.
    Proto.Acks_needed = 0;
}

int r_drain_file() {
    int n;
    int dropped = 0;
    while ((n = recvpkt()) > 0) ++dropped;
    TRACE(5, "drained %d packets of a file not kept\n", dropped);
    return n;
}

bool r_write_data(int fd, int count) {
    size_t n = data_count(count);
    return sys_write_full(fd, Recv_buf + PKT_HDR_LEN, n) == 0;
}

std::string_view r_recv_bytes(int count) { return {recv_data(), data_count(count)}; }

std::string_view r_recv_text(int count) {
    size_t n = data_count(count);
    const char* data = recv_data();
    const void* nul = std::memchr(data, '\0', n);
    return {data, nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : n};
}
