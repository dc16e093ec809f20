// Set-up of the spooler exchange: finds the spooler's request and reply
// tags in the application's global table once, and keeps them for the
// life of the task.  A failed set-up is tried again on the next request,
// so a spooler configured after the task started is still found.
#include "support/support.h"

spool_state Spool = {false, NO_TAG, NO_TAG};

void spool_reset() { Spool = spool_state{false, NO_TAG, NO_TAG}; }

int spool_init() {
    tag_ref refs[2] = {NO_TAG, NO_TAG};
    const uint32_t ids[2] = {SPOOL_REQUEST_ID, SPOOL_REPLY_ID};
    if (ct_global_tags(refs, 2, ids) != 2) return SPOOL_NOTAGS;

    // Both must be message tags: the exchange is text.
    int16_t types[2] = {-1, -1};
    if (kernel_tag_info(refs, 2, types, 0) != 0) return SPOOL_NOTAGS;
    if (types[0] != TT_MESSAGE || types[1] != TT_MESSAGE) return SPOOL_NOTAGS;

    Spool.request = refs[0];
    Spool.reply = refs[1];
    Spool.ready = true;
    return SPOOL_OK;
}
