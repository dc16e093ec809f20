// The command line of ksfmserv: --node, --allow, --max, --bufsize and
// --help, taken through a table; names are resolved through the hosts
// look-up (KSHOSTS first).  Without --allow the server serves nobody, so
// it refuses to start and says why.
#include "server/ksfmserv.h"

#include "platform/base/base.h"
#include "platform/sockets/sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Filled in by srv_options before serving; srv_serve and the listening code read the port,
// address, limits and allowed peers from it.
srv_config Srv{};
// Set true by srv_serve when it stops; every socket and place wait returns SRV_STOPPED or gives up
// once it is set.
std::atomic<bool> Srv_stop{false};

namespace {

constexpr int EXIT_USAGE = 2;

const char Help[] =
    "usage: ksfmserv --allow NODE[,NODE...] [--node NAME] [--max N] [--bufsize N]\n"
    "  The file-manager server of a node: serves the file commands of the\n"
    "  allowed peers on the drives that KSDRIVES exports.\n"
    "  --allow NODE,...  peers served (names or dotted addresses; may repeat);\n"
    "                    required: without it nobody could be served\n"
    "  --node NAME       this node's name: the address listened on and called\n"
    "                    back from (default: the host's name)\n"
    "  --max N           conversations served at once, 1..64 (default 4);\n"
    "                    further callers are told BUSY until a place frees\n"
    "  --bufsize N       packet size, equal to the clients' BUFSIZE,\n"
    "                    16..65543 (default 512)\n"
    "  --help            this text\n"
    "  Printing (X, Y, Z) needs KSRTDB with the spooler's tags.  SIGTERM stops it.\n";

// Writes the reason to standard error, with ": " and the offending text only when what is given.
// It returns EXIT_USAGE so that each option handler can return its result directly as the failure
// code.
int usage(const char* why, const char* what) {
    std::fprintf(stderr, "ksfmserv: %s%s%s\n", why, what ? ": " : "", what ? what : "");
    return EXIT_USAGE;
}

// Accepts only decimal digits, with no sign or blanks, and leading zeros are allowed. Testing
// against hi after each digit keeps v from overflowing: "070" with hi 64 gives 0, 7, then 70, and
// fails at the third digit. A null or empty text fails.
bool number(const char* text, int lo, int hi, int* out) {
    if (!text || !*text) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *out = static_cast<int>(v);
    return true;
}

int opt_node(const char* v) {
    if (ks_copy(Srv.node, v) > SRV_NODE_MAX) return usage("node name too long", v);
    return 0;
}

int opt_allow(const char* v) {
    char list[1024];
    // The value is copied because the loop below writes NULs over the commas. A repeated --allow
    // adds to the peers already taken.
    if (ks_copy(list, v) >= sizeof list) return usage("--allow list too long", nullptr);
    for (char* name = list; *name;) {
        char* end = name + std::strcspn(name, ",");
        // Taken before the NUL is written, since afterwards a comma and the end of the text look
        // the same.
        bool last = *end == '\0';
        *end = '\0';
        // Empty items, as in "a,,b" or a trailing comma, are skipped.
        if (*name) {
            uint32_t addr = 0;
            if (sys_gethostbyname(name, &addr, nullptr, 0) != 0) return usage("--allow names an unknown node", name);
            // Checked before storing, so allow never holds more than SRV_ALLOW_MAX addresses.
            if (Srv.allow_count == SRV_ALLOW_MAX) return usage("--allow names too many peers", name);
            Srv.allow[Srv.allow_count++] = addr;
        }
        if (last) break;
        name = end + 1;
    }
    return 0;
}

int opt_max(const char* v) {
    return number(v, 1, SRV_MAX_LIMIT, &Srv.max_conv) ? 0 : usage("--max must be 1..64", v);
}

int opt_bufsize(const char* v) {
    return number(v, SRV_BUFSIZE_MIN, SRV_BUFSIZE_MAX, &Srv.bufsize) ? 0 : usage("--bufsize must be 16..65543", v);
}

struct option_entry {
    const char* name;
    int (*take)(const char* value);
};

const option_entry Options[] = {
    {"--node", opt_node},
    {"--allow", opt_allow},
    {"--max", opt_max},
    {"--bufsize", opt_bufsize},
};

}  // namespace

int srv_options(int argc, char** argv, bool* done) {
    *done = false;
    // The defaults are set before the loop, so that a given --max or --bufsize replaces them.
    Srv.max_conv = SRV_MAX_DEFAULT;
    Srv.bufsize = SRV_BUFSIZE_DEFAULT;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // --help ends parsing at once, and later arguments are not checked. *done tells the caller
        // to stop with result 0.
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(Help, stdout);
            *done = true;
            return 0;
        }
        // "--name value" or "--name=value".
        const option_entry* found = nullptr;
        const char* value = nullptr;
        for (const option_entry& o : Options) {
            size_t n = std::strlen(o.name);
            if (std::strncmp(arg, o.name, n) != 0) continue;
            // Names match by prefix, so "--nodes" reaches the final else and is skipped. A
            // separate value is taken even when it starts with "--". If the name is last on the
            // line, found is set with no value and is reported below.
            if (arg[n] == '=') value = arg + n + 1;
            else if (arg[n] == '\0' && i + 1 < argc) value = argv[++i];
            else if (arg[n] != '\0') continue;
            found = &o;
            break;
        }
        if (!found) return usage("unknown option (see --help)", arg);
        if (!value) return usage("option needs a value", arg);
        if (int rc = found->take(value)) return rc;
    }
    // Checked only after the loop, so --allow may come anywhere on the line.
    if (Srv.allow_count == 0)
        return usage("no --allow given: refusing to start, since no peer could be served", nullptr);
    if (!Srv.node[0] && sys_gethostname(Srv.node, sizeof Srv.node) != 0)
        return usage("no --node given and the host's name is unknown", nullptr);
    if (sys_gethostbyname(Srv.node, &Srv.node_addr, nullptr, 0) != 0)
        return usage("the node's name has no address (KSHOSTS or the hosts database)", Srv.node);
    if (sys_getservbyname("KSFMSERV", "tcp", &Srv.serv_port) != 0)
        return usage("the service KSFMSERV has no port (KSSERVICES or the services database)", nullptr);
    return 0;
}
