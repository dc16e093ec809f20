// ksfmserv: start-up and shutdown of the file-manager server of a node.
// Options, the catalogue (the disk text is the local one), the spooler
// when a tag database with its tags is there, then serving until SIGTERM.
#include "server/ksfmserv.h"

#include "platform/base/base.h"
#include "platform/kernel/kernel.h"

#include <cstdio>

namespace {

constexpr const char* SERVER_TASK = "KSFMSERV";
constexpr const char* SERVER_DESCRIPTION = "Kestrane file-manager server";

// Printing needs a task of the tag database and the spooler's tags.
void start_printing() {
    char db[FILES_HOST_MAX];
    if (!ks_getenv("KSRTDB", db, sizeof db)) {
        srv_log("no tag database (KSRTDB): print commands are refused");
        return;
    }
    Srv.task = kernel_init_task(SERVER_TASK, SERVER_DESCRIPTION);
    if (Srv.task < 0) {
        srv_log("cannot register in the tag database %s: print commands are refused", db);
        return;
    }
    if (spool_init() != SPOOL_OK) {
        srv_log("no spooler tags in the global table: print commands are refused");
        kernel_exit_task(Srv.task);
        return;
    }
    Srv.print_ok = true;
}

}  // namespace

int main(int argc, char** argv) {
    bool done = false;
    int rc = srv_options(argc, argv, &done);
    if (rc != 0 || done) return rc;
    if (msg_init("KSFM") < 0) srv_log("no message catalogue: disk texts show their key");
    start_printing();
    sys_catch_term();
    rc = srv_serve();
    if (Srv.print_ok) kernel_exit_task(Srv.task);
    srv_log("stopped");
    return rc;
}
