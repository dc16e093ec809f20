// init_net and term_net: the client network's start-up and shutdown.  The
// time-outs from the options, the local configuration (init_loc), the
// node's name in upper case, and the buffer of local copies.
#include "KSFMLib/ksfmlib.h"

#include "KSFMLib/pkt_format.h"
#include "NSIWin/nsi.h"
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

char Mbox_name[NET_NAME_MAX + 1];
int Login_timeout = LOGIN_TIMEOUT_DEFAULT;
int Recv_timeout = RECV_TIMEOUT_DEFAULT;
int Ack_timeout = ACK_TIMEOUT_DEFAULT;
int Max_data = 0;
bool Net_up = false;
uint8_t* Send_buf = nullptr;
uint8_t* Recv_buf = nullptr;
uint8_t* Local_buf = nullptr;
int Mbox_id = -1;

namespace {

constexpr const char* CLIENT_SERVICE = "KSFM";

// The option's value when one was given (and printed), else the default.
int timeout_setting(int option, int fallback, const char* line) {
    if (option == 0) return fallback;
    std::printf(line, option);
    std::fflush(stdout);
    return option;
}

}  // namespace

void init_net(const char* suffix, int flag) {
    (void)flag;  // passed on to the service registration
    TRACE(10, "Initializing net\n");
    Login_timeout = timeout_setting(Fm_opts.login_timeout, LOGIN_TIMEOUT_DEFAULT, "timeout for login = %d\n");
    Recv_timeout = timeout_setting(Fm_opts.recv_timeout, RECV_TIMEOUT_DEFAULT, "timeout for recv = %d\n");
    Ack_timeout = timeout_setting(Fm_opts.ack_timeout, ACK_TIMEOUT_DEFAULT, "timeout for ack = %d\n");

    (void)init_loc();
    if (BUFSIZE == 0) BUFSIZE = NET_BUFSIZE_DEFAULT;
    for (char* p = Thisname; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    TRACE(10, "Thisname = '%s'\n", Thisname);
    TRACE(10, "suffix = '%s'\n", suffix);
    TRACE(10, "Bufsize = %d\n", BUFSIZE);
    // Without a node name only local commands work.
    if (!Thisname[0]) {
        Local_buf = static_cast<uint8_t*>(fm_alloc(static_cast<size_t>(BUFSIZE)));
        return;
    }
    ks_copy(Mbox_name, Thisname);
    TRACE(10, "Add name '%s'\n", Mbox_name);
    nsi_set_send(ST, SD);
    // A mailbox that could not be made cannot carry a service name either.
    if (netinit(&Mbox_id, Mbox_name, NUMBUF, BUFSIZE, 0, 0) != NSI_OK ||
        netname(Mbox_id, Mbox_name, NN_ADD, CLIENT_SERVICE, suffix, flag) < 0) {
        fm_message(msg_text("NETNAME"));
        Local_buf = static_cast<uint8_t*>(fm_alloc(static_cast<size_t>(BUFSIZE)));
        return;
    }
    Net_up = true;
    // fm_alloc ends the task with "NOMEMORY" rather than return nothing.
    Send_buf = static_cast<uint8_t*>(fm_alloc(static_cast<size_t>(BUFSIZE)));
    Recv_buf = static_cast<uint8_t*>(fm_alloc(static_cast<size_t>(BUFSIZE)));
    Max_data = BUFSIZE - PKT_HDR_LEN;
    Local_buf = Send_buf;  // local copies move their data through it
}

void term_net(const char* suffix) {
    if (!Net_up) return;
    for (int sid : {Proto.read_sid, Proto.write_sid}) {
        const nsi_sess* sess = nsi_session(sid);
        if (sess && sess->os_state != OSS_FREE) netclose(sid);
    }
    netname(Mbox_id, Mbox_name, NN_DELETE, CLIENT_SERVICE, suffix, 0);
    netcrmb(Mbox_id);
    Mbox_id = -1;
    Net_up = false;
    if (Local_buf == Send_buf) Local_buf = nullptr;
    std::free(Send_buf);
    std::free(Recv_buf);
    Send_buf = Recv_buf = nullptr;
}

void net_config_reset() {
    if (Local_buf != Send_buf) std::free(Local_buf);
    std::free(Send_buf);
    std::free(Recv_buf);
    Send_buf = Recv_buf = Local_buf = nullptr;
    Thisname[0] = '\0';
    Mbox_name[0] = '\0';
    NUMBUF = 0;
    BUFSIZE = NET_BUFSIZE_DEFAULT;
    ST = ST_DEFAULT;
    SD = SD_DEFAULT;
    Login_timeout = LOGIN_TIMEOUT_DEFAULT;
    Recv_timeout = RECV_TIMEOUT_DEFAULT;
    Ack_timeout = ACK_TIMEOUT_DEFAULT;
    Max_data = 0;
    Net_up = false;
}
