// Host and service look-up: the files named by KSHOSTS and KSSERVICES
// first (so that every node of a test or a demonstration can have its own
// loopback address and ports), then the system's databases.
#include "platform/sockets/sockets.h"
#include "platform/sockets/sockint.h"

#include "platform/base/base.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

namespace {

// A longer line is dropped whole by next_line.
constexpr int LINE_MAX_LEN = 1024;
// Tokens past the sixteenth on a line are ignored.
constexpr int MAX_FIELDS = 16;

// One line of a hosts or services file cut into its fields.
struct fields {
    char line[LINE_MAX_LEN];
    // Pointers into line, valid until the next call of next_line overwrites it.
    char* f[MAX_FIELDS];
    int n;
};

// Reads the next non-empty line of file into fl; false at the end.
bool next_line(FILE* file, fields& fl) {
    while (std::fgets(fl.line, sizeof fl.line, file)) {
        size_t len = std::strlen(fl.line);
        // A read that ends without a newline while the file goes on means the line did not fit; a
        // last line without a newline at the end of the file is still taken.
        if (len > 0 && fl.line[len - 1] != '\n' && !std::feof(file)) {
            // An overlong line is skipped whole rather than read in parts.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
            continue;
        }
        // Everything from '#' on is a comment, also when it follows fields.
        char* hash = std::strchr(fl.line, '#');
        if (hash) *hash = '\0';
        fl.n = 0;
        char* save = nullptr;
        // CR is a separator too, so files with CRLF endings parse the same.
        for (char* t = strtok_r(fl.line, " \t\r\n", &save); t && fl.n < MAX_FIELDS;
             t = strtok_r(nullptr, " \t\r\n", &save))
            fl.f[fl.n++] = t;
        // Blank and comment-only lines give no fields and are passed over.
        if (fl.n > 0) return true;
    }
    return false;
}

// The file named by an environment variable, or null.
FILE* open_named(const char* var) {
    const char* path = std::getenv(var);
    // An unset or empty variable means no file, and the look-up goes straight to the system's
    // databases.
    if (!path || !*path) return nullptr;
    // The "e" mode opens the file close-on-exec (a glibc extension).
    return std::fopen(path, "re");
}

// Closes the file on every return path; a null handle is left alone.
struct file_closer {
    FILE* f;
    ~file_closer() {
        if (f) std::fclose(f);
    }
};

bool parse_addr(const char* text, uint32_t* addr) {
    in_addr in{};
    // Only the dotted four-part form is accepted, and the result comes out in network order.
    if (inet_pton(AF_INET, text, &in) != 1) return false;
    *addr = in.s_addr;
    return true;
}

// "port/proto": the port in network order when proto matches (any when
// proto is null).
bool parse_service(const char* text, const char* proto, uint16_t* port) {
    const char* slash = std::strchr(text, '/');
    // For example, "8080/tcp" gives the digits "8080"; a missing slash, "/tcp" with no digits, or
    // a non-digit as in "80x/tcp" is refused.
    if (!slash || slash == text) return false;
    long v = 0;
    for (const char* p = text; p < slash; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Checked at each digit, so v never exceeds 655359; for example, "70000/tcp" is refused as
        // soon as v reaches 70000.
        if (v > 65535) return false;
    }
    // The protocol is compared without regard to case, so "TCP" matches "tcp"; with proto null,
    // any protocol is taken.
    if (proto && strcasecmp(slash + 1, proto) != 0) return false;
    *port = htons(static_cast<uint16_t>(v));
    return true;
}

// Records the code and returns -1, so a caller fails in one return expression.
int not_found(int code) {
    sock_record_code(code);
    return -1;
}

}  // namespace

int sys_inet_addr(const char* text, uint32_t* addr) {
    if (!text || !parse_addr(text, addr)) return not_found(SOCK_EINVAL);
    sock_record_code(0);
    return 0;
}

int sys_gethostbyname(const char* host, uint32_t* addr, char* name, size_t namesize) {
    if (sys_fault_hit("gethostbyname")) return not_found(SOCK_TRY_AGAIN);
    if (!host || !*host) return not_found(SOCK_HOST_NOT_FOUND);
    file_closer fc{open_named("KSHOSTS")};
    fields fl;
    while (fc.f && next_line(fc.f, fl)) {
        uint32_t a;
        // A line needs an address and at least one name; lines whose first field is not a dotted
        // address are skipped.
        if (fl.n < 2 || !parse_addr(fl.f[0], &a)) continue;
        // The host may match the official name or any alias, but the name returned is the official
        // one in field 1; the first matching line wins.
        for (int i = 1; i < fl.n; ++i) {
            if (strcasecmp(fl.f[i], host) != 0) continue;
            *addr = a;
            if (name) ks_strlcpy(name, fl.f[1], namesize);
            sock_record_code(0);
            return 0;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // SOCK_STREAM limits the answer to one entry per address instead of one per socket type; only
    // the first address is used.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    // Only a temporary failure (EAI_AGAIN) becomes SOCK_TRY_AGAIN; every other failure reads as
    // host not found.
    if (rc != 0 || !res) return not_found(rc == EAI_AGAIN ? SOCK_TRY_AGAIN : SOCK_HOST_NOT_FOUND);
    *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    if (name) ks_strlcpy(name, res->ai_canonname ? res->ai_canonname : host, namesize);
    freeaddrinfo(res);
    sock_record_code(0);
    return 0;
}

int sys_gethostbyaddr(uint32_t addr, char* name, size_t namesize) {
    if (sys_fault_hit("gethostbyaddr")) return not_found(SOCK_TRY_AGAIN);
    file_closer fc{open_named("KSHOSTS")};
    fields fl;
    while (fc.f && next_line(fc.f, fl)) {
        uint32_t a;
        // The first line whose address equals addr gives its official name.
        if (fl.n < 2 || !parse_addr(fl.f[0], &a) || a != addr) continue;
        ks_strlcpy(name, fl.f[1], namesize);
        sock_record_code(0);
        return 0;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the call fail when no name is known, instead of returning the dotted
    // address as text.
    int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                         NI_NAMEREQD);
    if (rc != 0) return not_found(rc == EAI_AGAIN ? SOCK_TRY_AGAIN : SOCK_HOST_NOT_FOUND);
    ks_strlcpy(name, host, namesize);
    sock_record_code(0);
    return 0;
}

int sys_getservbyname(const char* service, const char* proto, uint16_t* port) {
    if (sys_fault_hit("getservbyname")) return not_found(SOCK_NO_DATA);
    if (!service || !*service) return not_found(SOCK_NO_DATA);
    file_closer fc{open_named("KSSERVICES")};
    fields fl;
    while (fc.f && next_line(fc.f, fl)) {
        uint16_t p;
        // Field 1 is "port/proto"; a line for another protocol fails parse_service and is skipped.
        if (fl.n < 2 || !parse_service(fl.f[1], proto, &p)) continue;
        bool match = strcasecmp(fl.f[0], service) == 0;
        // The service may match the name in field 0 or any alias after the port field.
        for (int i = 2; i < fl.n && !match; ++i) match = strcasecmp(fl.f[i], service) == 0;
        if (!match) continue;
        *port = p;
        sock_record_code(0);
        return 0;
    }
    servent se{};
    servent* found = nullptr;
    char buf[1024];
    // The reentrant form writes into this call's se and buf; a failure or no entry reads as
    // SOCK_NO_DATA.
    if (getservbyname_r(service, proto, &se, buf, sizeof buf, &found) != 0 || !found)
        return not_found(SOCK_NO_DATA);
    *port = static_cast<uint16_t>(found->s_port);
    sock_record_code(0);
    return 0;
}

int sys_getservbyport(uint16_t port, const char* proto, char* name, size_t namesize) {
    if (sys_fault_hit("getservbyport")) return not_found(SOCK_NO_DATA);
    file_closer fc{open_named("KSSERVICES")};
    fields fl;
    while (fc.f && next_line(fc.f, fl)) {
        uint16_t p;
        // Both ports are in network order, so they compare directly.
        if (fl.n < 2 || !parse_service(fl.f[1], proto, &p) || p != port) continue;
        ks_strlcpy(name, fl.f[0], namesize);
        sock_record_code(0);
        return 0;
    }
    servent se{};
    servent* found = nullptr;
    char buf[1024];
    if (getservbyport_r(port, proto, &se, buf, sizeof buf, &found) != 0 || !found)
        return not_found(SOCK_NO_DATA);
    ks_strlcpy(name, found->s_name, namesize);
    sock_record_code(0);
    return 0;
}

int sys_gethostname(char* name, size_t namesize) {
    if (sys_fault_hit("gethostname")) return sock_record(1), -1;
    // One byte more than SOCK_NAMELEN, and that byte is set to NUL afterwards, so the text ends
    // even when the host name was cut to fit.
    char buf[SOCK_NAMELEN + 1];
    if (::gethostname(buf, sizeof buf) < 0) return sock_record(1), -1;
    buf[SOCK_NAMELEN] = '\0';
    ks_strlcpy(name, buf, namesize);
    sock_record_code(0);
    return 0;
}
