// l_copy: copies one local file, or every plain file that a wildcard
// pattern matches into a destination directory.  Data goes through the
// task's one transfer buffer; the names of a wildcard copy are collected
// whole before the first file is opened, so that files created in the
// destination cannot disturb the search.
#include "localops/localops.h"

#include "KSFMLib/ksfmlib.h"
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cstring>

namespace {

// A composed path must fit the command's field, as the name it replaces did.
constexpr size_t COPY_FIELD = CMD_TEXT;

// Frees whatever is left of a name list when the copy ends.
struct name_list_guard {
    name_list* head = nullptr;
    ~name_list_guard() { name_list_free(head); }
};

// Two texts that reach the same file on the host (another letter case, or
// another drive mapped onto the same directory): copying one onto the
// other would empty the source before it is read.
bool same_host_file(const char* src, const char* dst) {
    char a[FILES_HOST_MAX], b[FILES_HOST_MAX];
    if (files_host_path(src, a, sizeof a) != FL_OK) return false;
    if (files_host_path(dst, b, sizeof b) != FL_OK) return false;
    return std::strcmp(a, b) == 0;
}

int copy_data(int in, int out, const char* src, const char* dst) {
    for (;;) {
        ssize_t n = sys_read(in, Local_buf, static_cast<size_t>(BUFSIZE));
        if (n == 0) return LOP_OK;
        if (n < 0) {
            fm_error(msg_text("FILEREAD"), src);
            return LOP_READFAIL;
        }
        if (sys_write_full(out, Local_buf, static_cast<size_t>(n)) != 0) {
            fm_error(msg_text("FILEWRITE"), dst);
            return LOP_WRITEFAIL;
        }
    }
}

// One file.  A partly written destination is left as it is.
int copy_one(const char* src, const char* dst) {
    files_fd in(files_open(src, FO_READ));
    if (!in.ok()) {
        fm_error(msg_text("CANTOPEN"), src);
        return LOP_CANTOPEN;
    }
    if (same_host_file(src, dst)) {
        TRACE(3, "copy error: <%s> is <%s>\n", dst, src);
        fm_error(msg_text("CANTOPEN"), dst);
        return LOP_CANTOPEN;
    }
    files_fd out(files_open(dst, FO_WRITE | FO_CREATE | FO_TRUNC));
    if (!out.ok()) {
        fm_error(msg_text("CANTOPEN"), dst);
        return LOP_CANTCREATE;
    }
    int rc = copy_data(in.get(), out.get(), src, dst);
    // Data the host could not store shows only when the file is closed.
    if (out.reset() != 0 && rc == LOP_OK) {
        fm_error(msg_text("FILEWRITE"), dst);
        rc = LOP_WRITEFAIL;
    }
    return rc;
}

// head + tail into out[COPY_FIELD]; false when the whole does not fit (the
// whole is then in full, for the report).
bool compose(char* out, char* full, std::string_view head, std::string_view tail) {
    std::memcpy(full, head.data(), head.size());
    ks_strlcpy(full + head.size(), tail, LOP_PATH_MAX - head.size());
    return ks_strlcpy(out, full, COPY_FIELD) < COPY_FIELD;
}

int copy_wild(const char* src, const char* dst) {
    name_list_guard names;
    {
        find_ptr fs(find_first(src));
        if (!fs) {
            fm_error(msg_text("CANTOPEN"), src);
            return LOP_CANTOPEN;
        }
        do {
            if (is_plain_file(fs.get()) && !name_list_add(&names.head, fs->name)) {
                fm_error(msg_text("LWCCOPY"), src);
                break;
            }
        } while (find_next(fs.get()) == 0);
    }
    // Only directories, hidden or system entries matched: no file to copy.
    if (!names.head) {
        fm_error(msg_text("CANTOPEN"), src);
        return LOP_CANTOPEN;
    }

    std::string_view src_dir(src, static_cast<size_t>(last_component(src) - src));
    char dst_dir[LOP_PATH_MAX];
    size_t dlen = ks_copy(dst_dir, dst);
    if (dlen == 0 || dst_dir[dlen - 1] != '\\') ks_strlcpy(dst_dir + dlen, "\\", sizeof dst_dir - dlen);

    int rc = LOP_OK;
    while (names.head) {
        char from[COPY_FIELD], to[COPY_FIELD], full[LOP_PATH_MAX];
        // A name that does not fit the field is refused, never cut: a cut
        // name is another file.
        if (!compose(from, full, src_dir, names.head->name)) {
            fm_error(msg_text("CANTOPEN"), full);
            return LOP_CANTOPEN;
        }
        if (!compose(to, full, dst_dir, names.head->name)) {
            fm_error(msg_text("CANTOPEN"), full);
            return LOP_CANTCREATE;
        }
        rc = copy_one(from, to);
        if (rc == LOP_CANTOPEN || rc == LOP_CANTCREATE) return rc;
        names.head = name_list_pop(names.head);
    }
    return rc;
}

}  // namespace

int l_copy(const char* src, const char* dst) {
    if (has_wild(last_component(src))) return copy_wild(src, dst);
    return copy_one(src, dst);
}
