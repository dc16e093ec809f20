// ksspool, the print spooler task of the application.  It takes requests
// from the spooler's request tag (identifier 30 of the global table),
// keeps each printed file under a directory per printer designation, and
// answers "ACK" or "NAK" and a reason digit in the reply tag (identifier
// 31).  The reply tag never stays empty: a requester takes an empty reply
// tag for a spooler that is not there.
//
//   ksspool [-o DIR]   DIR: where printed files are kept (default
//                      <KSAPP>/printed); the log is DIR/ksspool.log
#include "spooler/ksspool.h"

#include "platform/base/base.h"
#include "platform/kernel/kernel.h"
#include "support/support.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* SPOOL_TASK = "KSSPOOL";
constexpr const char* SPOOL_DESCRIPTION = "Kestrane print spooler";
constexpr const char* IDLE_REPLY = "RDY";   // neither ACK nor NAK: no answer to anyone
constexpr int APP_DIR_SIZE = 128;
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAIL = 1;

struct spooler {
    int16_t task;
    tag_ref request;
    tag_ref reply;
    char root[SPOOL_DIR_MAX];
    char text[KS_MSG_MAX + 1];   // the request being served
};

constexpr const char* USAGE =
    "usage: ksspool [-o DIR]\n"
    "The application's print spooler task.  Registers as KSSPOOL in the tag\n"
    "database named by KSRTDB, finds its request and reply tags in the global\n"
    "table (identifiers 30 and 31), answers each request with ACK or NAK and a\n"
    "digit, and keeps every printed file under DIR/<printer>/ (default\n"
    "<KSAPP>/printed), logging each job to standard output and DIR/ksspool.log.\n"
    "Stops on kstag stop KSSPOOL, SIGINT or SIGTERM.\n";

int fail(const char* why) {
    std::fprintf(stderr, "ksspool: %s\n", why);
    return EXIT_FAIL;
}

int write_text(const spooler& s, tag_ref tag, const char* text) {
    msg_value v = {const_cast<char*>(text), static_cast<uint16_t>(std::strlen(text) + 1),
                   static_cast<uint16_t>(std::strlen(text))};
    return kernel_write(s.task, &tag, 1, &v);
}

// Serves one request: the request tag is emptied first, so that the next
// requester may write while this one reads its answer.
void serve(spooler& s, uint16_t length) {
    if (length == 0) return;
    char reply[SPOOL_REPLY_TEXT];
    spool_job(s.root, s.text, length, reply);
    if (write_text(s, s.request, "") != 0 || write_text(s, s.reply, reply) != 0)
        std::fprintf(stderr, "ksspool: cannot answer (kernel error %d)\n", ks_errno(s.task));
}

int find_tags(spooler& s) {
    tag_ref refs[2] = {NO_TAG, NO_TAG};
    const uint32_t ids[2] = {SPOOL_REQUEST_ID, SPOOL_REPLY_ID};
    if (ct_global_tags(refs, 2, ids) != 2) return -1;
    int16_t types[2] = {-1, -1};
    if (kernel_tag_info(refs, 2, types, 0) != 0 || types[0] != TT_MESSAGE || types[1] != TT_MESSAGE) return -1;
    s.request = refs[0];
    s.reply = refs[1];
    return 0;
}

int run(spooler& s) {
    // A request written before the spooler started is served first.
    char reply[SPOOL_REPLY_TEXT];
    msg_value pending = {s.text, sizeof s.text, 0};
    msg_value answer = {reply, sizeof reply, 0};
    if (ks_read(s.task, &s.request, 1, &pending) != 0 || ks_read(s.task, &s.reply, 1, &answer) != 0)
        return fail("cannot read the request and reply tags");
    // Only an empty reply tag is written: a write wakes every task.
    if (answer.length == 0 && write_text(s, s.reply, IDLE_REPLY) != 0) return fail("cannot write the reply tag");
    std::printf("ksspool: serving, printed files under %s\n", s.root);
    std::fflush(stdout);
    serve(s, pending.length);

    while (!kernel_test_term(s.task)) {
        int index = 0;
        msg_value v = {s.text, sizeof s.text, 0};
        if (change_wait(s.task, &s.request, 1, &index, &v) != 0) break;
        serve(s, v.length);
    }
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    static spooler s{};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            ks_copy(s.root, argv[++i]);
        else
            return fail("unknown argument (usage: ksspool [-o DIR], --help for more)");
    }
    s.task = kernel_init_task(SPOOL_TASK, SPOOL_DESCRIPTION);
    if (s.task < 0) return fail("cannot register with the real-time database (KSRTDB)");
    if (s.root[0] == '\0') {
        char app[APP_DIR_SIZE];
        if (!kernel_get_env("KSAPP", app, sizeof app)) {
            kernel_exit_task(s.task);
            return fail("no KSAPP runtime value; give -o DIR");
        }
        std::snprintf(s.root, sizeof s.root, "%s/printed", app);
    }
    if (find_tags(s) != 0) {
        kernel_exit_task(s.task);
        return fail("no request and reply message tags (identifiers 30 and 31) in the global table");
    }
    int rc = run(s);
    kernel_exit_task(s.task);
    std::printf("ksspool: stopped\n");
    return rc;
}
