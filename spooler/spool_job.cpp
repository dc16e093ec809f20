// One print job of ksspool: the request is split into its flags and its
// data, the file (or, in the block form, the data itself) is kept as a new
// job file in the directory of its printer designation, and a line about
// the job goes to the spooler's log.
#include "spooler/ksspool.h"

#include "platform/base/base.h"
#include "platform/files/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>

namespace {

constexpr int JOB_NAME_TRIES = 100000;    // job numbers looked at for a free name
constexpr size_t COPY_CHUNK = 8192;
constexpr const char* DEFAULT_PRINTER = "default";

int Job_counter = 0;   // the last job number given in this run

struct job {
    std::string_view flags;
    const char* data;
    size_t data_len;
    bool block;                        // B and L: the data is the text itself
    char printer[SPOOL_DIR_MAX];       // directory name of the designation
    char stored[FILES_HOST_MAX];       // the job file
    long long bytes;
    int number;                        // job number, 0 before the job file exists
};

// The designation is the flags less the letters that only say how the
// request is made (D: a file handed over by the remote print; L: with B,
// the data is the text to print).  Only letters and digits make a
// directory name.
bool printer_of(job* j) {
    size_t n = 0;
    bool b = false, l = false;
    for (char c : j->flags) {
        int u = std::toupper(static_cast<unsigned char>(c));
        if (u == 'B') b = true;
        if (u == 'L') l = true;
        if (u == 'D' || u == 'L') continue;
        if (!std::isalnum(u) || n + 1 >= sizeof j->printer) return false;
        j->printer[n++] = static_cast<char>(u);
    }
    j->printer[n] = '\0';
    if (n == 0) ks_copy(j->printer, DEFAULT_PRINTER);
    j->block = b && l;
    return true;
}

// The last component of a path in either notation.
std::string_view base_name(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Creates the next free job file in dir; the descriptor or -1.
int create_job_file(const char* dir, std::string_view name, job* j) {
    for (int number = Job_counter + 1; number <= Job_counter + JOB_NAME_TRIES; ++number) {
        int n = std::snprintf(j->stored, sizeof j->stored, "%s/%06d-%.*s", dir, number,
                              static_cast<int>(name.size()), name.data());
        if (n < 0 || static_cast<size_t>(n) >= sizeof j->stored) return -1;
        int fd = files_open(j->stored, FO_WRITE | FO_CREATE | FO_EXCL);
        if (fd >= 0) j->number = Job_counter = number;
        if (fd >= 0 || files_error_code(errno) != FL_EXISTS) return fd;
    }
    return -1;
}

// A directory that exists or was made now (a file of that name will not do).
bool make_dir(const char* path) {
    int rc = files_mkdir(path);
    if (rc == FL_OK) return true;
    files_entry e;
    return rc == FL_EXISTS && files_stat(path, &e) == FL_OK && (e.attributes & FA_DIRECTORY);
}

// Copies the file named by the data (or the block) into the job file.
int store(const char* root, job* j) {
    char dir[FILES_HOST_MAX];
    std::snprintf(dir, sizeof dir, "%s/%s", root, j->printer);
    if (!make_dir(root) || !make_dir(dir)) return NAK_NOSTORE;

    char path_text[FILES_HOST_MAX];
    files_fd in;
    std::string_view name = "block.txt";
    if (!j->block) {
        ks_strlcpy(path_text, std::string_view(j->data, j->data_len), sizeof path_text);
        in = files_fd(files_open(path_text, FO_READ));
        if (!in.ok()) return NAK_NOFILE;
        name = base_name(path_text);
    }
    files_fd out(create_job_file(dir, name, j));
    if (!out.ok()) {
        j->stored[0] = '\0';
        return NAK_NOSTORE;
    }

    if (j->block) {
        j->bytes = static_cast<long long>(j->data_len);
        if (sys_write_full(out.get(), j->data, j->data_len) != 0) return NAK_NOSTORE;
    } else {
        char buf[COPY_CHUNK];
        for (;;) {
            ssize_t n = sys_read(in.get(), buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) return NAK_NOFILE;
            if (sys_write_full(out.get(), buf, static_cast<size_t>(n)) != 0) return NAK_NOSTORE;
            j->bytes += n;
        }
    }
    return out.reset() == 0 ? 0 : NAK_NOSTORE;
}

void log_job(const char* root, const job& j, const char* reply) {
    char line[FILES_HOST_MAX + 512];
    int shown = static_cast<int>(j.block ? 0 : (j.data_len < 256 ? j.data_len : 256));
    std::snprintf(line, sizeof line, "job %d printer %s %s <%.*s> bytes %lld stored <%s>: %s\n", j.number,
                  j.printer[0] ? j.printer : "?", j.block ? "block" : "file", shown, j.data, j.bytes, j.stored,
                  reply);
    std::fputs(line, stdout);
    std::fflush(stdout);
    char log_path[FILES_HOST_MAX];
    std::snprintf(log_path, sizeof log_path, "%s/ksspool.log", root);
    if (!make_dir(root)) return;
    files_fd log(files_open(log_path, FO_WRITE | FO_CREATE | FO_APPEND));
    if (log.ok()) (void)sys_write_full(log.get(), line, std::strlen(line));
}

}  // namespace

void spool_job(const char* root, const char* request, size_t length, char (&reply)[SPOOL_REPLY_TEXT]) {
    job j{};
    const void* colon = std::memchr(request, ':', length);
    int nak = 0;
    if (!colon) {
        nak = NAK_BADREQUEST;
        j.flags = std::string_view(request, length);
    } else {
        size_t flen = static_cast<size_t>(static_cast<const char*>(colon) - request);
        j.flags = std::string_view(request, flen);
        j.data = request + flen + 1;
        j.data_len = length - flen - 1;
        if (!printer_of(&j)) nak = NAK_BADREQUEST;
        else nak = store(root, &j);
        // A job that failed half-way leaves no partial copy behind.
        if (nak != 0 && j.stored[0]) (void)files_remove(j.stored);
    }
    if (nak == 0)
        ks_copy(reply, "ACK");
    else
        std::snprintf(reply, sizeof reply, "NAK%d", nak);
    if (!j.data) j.data = "";
    log_job(root, j, reply);
}
