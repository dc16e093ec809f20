// Service names of a mailbox (netname): attaching one fixes the mailbox's
// port; detaching closes the mailbox's listening or bound socket.
#include "NSIWin/nsi.h"

#include "task/task.h"

namespace {

bool is_attach(int code) { return code == 0 || code == 1 || code == 2 || code == 4; }
bool is_detach(int code) { return code == 5 || code == 6 || code == 7 || code == 9; }

}  // namespace

int netname(int mbid, const char* name, int code, const char* servport, const char* suffix, int retry) {
    (void)suffix;  // not used by this layer
    nsi_mbox* mb = nsi_mailbox(mbid);
    if (!mb) return NSI_FAIL;
    mb->bind_retry = retry;
    if (!name) return NSI_FAIL;

    if (is_attach(code)) return so_addname(mbid, servport) == 0 ? NSI_OK : NSI_FAIL;
    if (code == 3) {
        NTRACE('I', 3, "netname(): add - do nothing\n");
        return NSI_OK;
    }
    if (is_detach(code)) {
        if (mb->Lstn_socket >= 0) {
            close_lstn(mbid);
        } else if (mb->bind_socket >= 0) {
            sock_close(mb->bind_socket);
            mb->bind_socket = -1;
        }
        return NSI_OK;
    }
    NTRACE('I', 3, "netname(): delete - do nothing\n");
    return NSI_OK;
}
