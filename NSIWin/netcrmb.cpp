// Deleting a mailbox (netcrmb).  Its sockets are not touched here: the
// caller detaches the service name first, which closes them.
#include "NSIWin/nsi.h"

#include "task/task.h"

int netcrmb(int mbid) {
    if (!Nsi.mboxes || mbid < 0 || mbid >= NMBOX) return NSI_FAIL;
    nsi_mbox& mb = Nsi.mboxes[mbid];
    if (mb.head) {
        NTRACE('I', 2, "WARNING in netcrmb(): not deleting mailbox #%d\n", mbid);
        return NSI_FAIL;
    }
    mb.free = true;
    return NSI_OK;
}
