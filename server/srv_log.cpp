// The server's log on standard output: one line per command (peer,
// command, path, reply, status, bytes, milliseconds) and lines about the
// server itself.  Lines of concurrent conversations never interleave, and
// a path from a client cannot break a line or forge one.
#include "server/ksfmserv.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex Log_lock;
constexpr size_t LOG_LINE = 1024;

// Control characters of a client's text shown as '?'.
void printable(const char* in, char* out, size_t size) {
    size_t n = 0;
    for (; *in && n + 1 < size; ++in, ++n) {
        unsigned char ch = static_cast<unsigned char>(*in);
        out[n] = ch < 0x20 || ch == 0x7F ? '?' : *in;
    }
    out[n] = '\0';
}

void put_line(const char* line) {
    std::lock_guard<std::mutex> g(Log_lock);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

void srv_log_cmd(const srv_conv& c, char letter, const srv_result& r, int64_t ms) {
    char path[PATH_SYS_MAX];
    printable(r.path, path, sizeof path);
    char shown = static_cast<unsigned char>(letter) < 0x20 || letter == 0x7F ? '?' : letter;
    char line[LOG_LINE];
    std::snprintf(line, sizeof line, "ksfmserv: %s #%d %c \"%s\" %s status=%d bytes=%lld ms=%lld", c.peer, c.id,
                  shown, path, r.accepted ? "accepted" : "refused", r.status, static_cast<long long>(r.bytes),
                  static_cast<long long>(ms));
    put_line(line);
}

void srv_log(const char* format, ...) {
    char text[LOG_LINE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    char line[LOG_LINE + 16];
    std::snprintf(line, sizeof line, "ksfmserv: %s", text);
    put_line(line);
}
