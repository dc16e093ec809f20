// spool_request: one complete exchange with the runtime's spooler task.
// The request "flags:data" goes into the spooler's request tag once that
// tag is free; the answer ("ACK", or "NAK" and a reason digit) comes back
// in the reply tag.  The whole exchange runs under the kernel lock, so
// requests of different tasks never interleave.
#include "support/support.h"

#include <cstring>

namespace {

constexpr int SPOOL_BUF_SIZE = 1024;    // request text, terminator included
constexpr int SPOOL_SCRATCH_SIZE = 16;  // only the length of a waiting request matters
constexpr int SPOOL_REPLY_SIZE = 6;     // "NAKn" + NUL, with room to spare

// Both B and L in the flags (either case) make the data a counted block.
bool block_form(std::string_view flags) {
    bool b = false, l = false;
    for (char c : flags) {
        if (c == 'B' || c == 'b') b = true;
        if (c == 'L' || c == 'l') l = true;
    }
    return b && l;
}

int decode_reply(const char* reply, int length) {
    if (length >= 3 && std::strncmp(reply, "ACK", 3) == 0) return SPOOL_OK;
    if (length >= 4 && std::strncmp(reply, "NAK", 3) == 0) return reply[3] - '0';
    return SPOOL_NOREPLY;
}

// The exchange proper, with the lock held by the caller.
int exchange(int16_t task, const char* request, int total, char* reply, int* reply_len) {
    char scratch[SPOOL_SCRATCH_SIZE];
    const tag_ref both[2] = {Spool.request, Spool.reply};
    for (;;) {
        msg_value vals[2] = {{scratch, SPOOL_SCRATCH_SIZE, 0}, {reply, SPOOL_REPLY_SIZE, 0}};
        if (ks_read(task, both, 2, vals) != 0 || vals[1].length < 1) return SPOOL_NOTAGS;
        if (vals[0].length >= 1) {
            // The spooler has not yet taken the previous request.
            int index = 0;
            msg_value wait_val = {scratch, SPOOL_SCRATCH_SIZE, 0};
            if (change_wait(task, &Spool.request, 1, &index, &wait_val) != 0) return SPOOL_NOTAGS;
            continue;
        }
        // Any earlier write of the reply tag (the spooler's idle text, an
        // answer to another task) must not be taken for this request's answer.
        if (kernel_clear_change(task, &Spool.reply, 1) != 0) return SPOOL_NOTAGS;
        msg_value req = {const_cast<char*>(request), SPOOL_BUF_SIZE, static_cast<uint16_t>(total)};
        if (kernel_write(task, &Spool.request, 1, &req) != 0) return SPOOL_NOTAGS;
        int index = 0;
        msg_value answer = {reply, SPOOL_REPLY_SIZE, 0};
        int rc = change_wait(task, &Spool.reply, 1, &index, &answer);
        if (rc != 0) return SPOOL_NOREPLY;
        *reply_len = answer.length;
        return SPOOL_OK;
    }
}

}  // namespace

int spool_request(int16_t task, const char* flags, const char* file, int length) {
    if (!Spool.ready && spool_init() != SPOOL_OK) return SPOOL_NOTAGS;

    std::string_view fl = flags ? flags : "";
    // A null file is empty data, also in the block form: there is nothing
    // to take bytes from.
    const char* data = file ? file : "";
    size_t data_len = 0;
    if (block_form(fl))
        data_len = (file && length > 0) ? static_cast<size_t>(length) : 0;
    else
        data_len = std::strlen(data);

    size_t total = fl.size() + data_len + 1;
    if (total > SPOOL_REQUEST_MAX) return SPOOL_TOOLONG;

    char request[SPOOL_BUF_SIZE];
    std::memcpy(request, fl.data(), fl.size());
    request[fl.size()] = ':';
    if (data_len > 0) std::memcpy(request + fl.size() + 1, data, data_len);
    request[total] = '\0';

    char reply[SPOOL_REPLY_SIZE] = {};
    int reply_len = 0;
    kernel_lock(task);
    int rc = exchange(task, request, static_cast<int>(total), reply, &reply_len);
    kernel_unlock(task);
    if (rc != SPOOL_OK) return rc;
    return decode_reply(reply, reply_len);
}
