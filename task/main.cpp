// The ksfm program: the file-manager task.
#include "task/task.h"

#include <cstdio>
#include <cstring>

namespace {

// Printed only when --help is the single argument; any other argument list, --help among others
// included, goes on to the option scan in fcmain.
constexpr const char* USAGE =
    "usage: ksfm [options]\n"
    "The file-manager task: registers as KSFM in the tag database named by\n"
    "KSRTDB, loads its commands from <KSAPP>/<KSDOMAIN>/ct/ksfm.ct and runs\n"
    "each one when its trigger tag changes, until kstag stop KSFM, SIGINT or\n"
    "SIGTERM.  Texts come from the message files under KSROOT or KSPATH.\n"
    "\n"
    "  -aN   acknowledgement time-out, seconds (15)\n"
    "  -c    listings show file names unchanged\n"
    "  -dN   trace level N for every task module\n"
    "  -f    trace lines start with [source:line]\n"
    "  -gN   login time-out, seconds (10)\n"
    "  -l    trace also into <KSAPP>/<KSNAME>/<KSDOMAIN>/<KSUSER>/log/fmYYMMDD.log\n"
    "        (with a trace level above 0)\n"
    "  -rN   receive time-out, seconds (5)\n"
    "  -sN   close and reopen the log every N records\n"
    "  -t    trace lines start with the time\n"
    "  -wN   rotate the log every N records (.000, then .111)\n"
    "  -xN   trace level N for every network module\n"
    "  -LN   trace level N for task module L (A..Z); -LNn for network module L\n";

}  // namespace

int main(int argc, char** argv) {
    // The runtime never passes this; it is for the operator at a shell.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(USAGE, stdout);
        // Returns before fcmain, so the help text needs no tag database, message files or
        // registration with the kernel.
        return 0;
    }
    // fcmain is declared noreturn and ends the process through fm_exit or exit, so main has no
    // return of its own after it.
    fcmain(argc, argv);
}
