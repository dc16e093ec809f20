// r_recv and r_send: copying one file, or every file a wildcard pattern
// matches, from another node to this one and from this node to another.
// Each is one conversation with the node's server; file data travels in
// packets of at most BUFSIZE - 8 bytes and each file ends with an
// end-of-data packet.
#include "remote/remote.h"

#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "localops/localops.h"
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"

#include <cstring>

namespace {

// Frees whatever is left of a name list when the copy ends.
struct name_list_guard {
    name_list* head = nullptr;
    ~name_list_guard() { name_list_free(head); }
};

constexpr int OPEN_NEW = FO_WRITE | FO_CREATE | FO_TRUNC;

// head + name into out[LOP_PATH_MAX].  Both parts come from command fields
// and name lists, so the whole always fits.
void compose(char* out, std::string_view head, const char* name) {
    size_t n = ks_strlcpy(out, head, LOP_PATH_MAX);
    if (n < LOP_PATH_MAX) ks_strlcpy(out + n, name, LOP_PATH_MAX - n);
}

// The directory of a path as given, with a backslash at its end.
void as_directory(char* out, const char* dir) {
    size_t n = ks_strlcpy(out, dir, LOP_PATH_MAX);
    if (n < LOP_PATH_MAX - 1 && (n == 0 || out[n - 1] != '\\')) ks_strlcpy(out + n, "\\", LOP_PATH_MAX - n);
}

std::string_view dir_part(const char* path) {
    return {path, static_cast<size_t>(last_component(path) - path)};
}

// A name the server sent may only name a file in the destination
// directory itself: no separator, no drive, no "." or "..", not empty, and
// short enough to be kept whole.
bool plain_name(std::string_view name) {
    if (name.empty() || name.size() >= NAME_LIST_MAX) return false;
    if (name == "." || name == "..") return false;
    return name.find_first_of("\\/:") == std::string_view::npos;
}

// Receives one file's packets into fd (-1: the data is dropped).  After a
// short write the rest of the file is read and dropped.  The last recvpkt
// result: 0 at the end of the file, -1 when the network failed.
int receive_file(int fd, const char* local_path, bool* write_failed) {
    return r_recv_data(
        [fd, local_path](int count) {
            if (fd < 0 || r_write_data(fd, count)) return true;
            fm_error(msg_text("FILEWRITE"), local_path);
            return false;
        },
        write_failed);
}

// Closes a received file; data the host could not store shows only here.
void close_received(files_fd& out, const char* local_path, bool* write_failed) {
    if (out.ok() && out.reset() != 0 && !*write_failed) {
        fm_error(msg_text("FILEWRITE"), local_path);
        *write_failed = true;
    }
}

int recv_one(const char* remote_src, const char* local_dst, const char* node) {
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_READ, remote_src);
    if (rc != 0) {
        client_logout(0);
        return rc;
    }
    // A destination that cannot be created does not stop the transfer:
    // the data is received and dropped, so the conversation ends in order.
    files_fd out(files_open(local_dst, OPEN_NEW));
    if (!out.ok()) fm_error(msg_text("CANTOPEN"), local_dst);
    bool created = out.ok(), write_failed = false;
    int last = receive_file(out.get(), local_dst, &write_failed);
    close_received(out, local_dst, &write_failed);
    if (last < 0) {
        fm_error(msg_text("NETREAD"), remote_src);
        r_plain_close();
        return REMOTE_NETFAIL;
    }
    client_logout(1);
    if (!created) return R_CANTCREATE;
    return write_failed ? R_WRITEFAIL : 0;
}

int recv_wild(const char* remote_src, const char* local_dst, const char* node) {
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_NAMES, remote_src);
    if (rc != 0) {
        client_logout(0);
        return rc;
    }
    name_list_guard names;
    int n;
    while ((n = recvpkt()) > 0) {
        std::string_view name = r_recv_text(n);
        char kept[NAME_LIST_MAX];
        if (!plain_name(name)) {
            // Never written anywhere: the server could otherwise place a
            // file outside the destination directory.
            char shown[FM_MSG_CAPACITY];
            ks_copy(shown, name);
            TRACE(2, "r_recv: name <%s> from the server refused\n", shown);
            fm_error(msg_text("BADNAME"), shown);
            continue;
        }
        ks_copy(kept, name);
        if (!name_list_add(&names.head, kept)) fm_error(msg_text("RWCCOPY"), remote_src);
    }
    if (n < 0) {
        client_logout(1);
        return R_NOREPLY;
    }

    char dst_dir[LOP_PATH_MAX];
    as_directory(dst_dir, local_dst);
    std::string_view src_dir = dir_part(remote_src);
    int status = 0;
    bool plain = false, any_write_failed = false;
    while (names.head) {
        char remote_path[LOP_PATH_MAX], local_path[LOP_PATH_MAX];
        compose(remote_path, src_dir, names.head->name);
        compose(local_path, dst_dir, names.head->name);
        files_fd out(files_open(local_path, OPEN_NEW));
        if (!out.ok()) {
            fm_error(msg_text("CANTOPEN"), local_path);
            status = R_CANTCREATE;
            break;
        }
        rc = sendcmd(CL_READ, remote_path);
        if (rc != 0) {
            fm_error(msg_text("PARTWCCOPY"), local_path);
            status = rc;
            plain = true;
            break;
        }
        bool write_failed = false;
        int last = receive_file(out.get(), local_path, &write_failed);
        close_received(out, local_path, &write_failed);
        names.head = name_list_pop(names.head);
        if (last < 0) {
            fm_error(msg_text("NETREAD"), remote_path);
            status = REMOTE_NETFAIL;
            plain = true;
            break;
        }
        // A file that could not be written keeps the copy from counting as
        // done, even when later files arrive whole.
        if (write_failed) any_write_failed = true;
    }
    if (plain) {
        r_plain_close();
        return status;
    }
    client_logout(1);
    if (status == 0 && any_write_failed) status = R_WRITEFAIL;
    return status;
}

// The end-of-data packet: count 0, data area cleared.
int send_end() {
    std::memset(Send_buf + PKT_HDR_LEN, 0, static_cast<size_t>(BUFSIZE - PKT_HDR_LEN));
    return sendpkt(0);
}

// Sends a local file's data, one cleared data area at a time: 0 at the end
// of the file, R_READFAIL after a failed read, REMOTE_NETFAIL (reported)
// after a failed send.
int send_data(int fd, const char* remote_path) {
    uint8_t* area = Send_buf + PKT_HDR_LEN;
    const size_t room = static_cast<size_t>(BUFSIZE - PKT_HDR_LEN);
    for (;;) {
        std::memset(area, 0, room);
        ssize_t n = sys_read_full(fd, area, room);
        if (n < 0) return R_READFAIL;
        if (n == 0) return 0;
        if (sendpkt(static_cast<int>(n)) != PKT_OK) {
            fm_error(msg_text("NETWRITE"), remote_path);
            return REMOTE_NETFAIL;
        }
    }
}

// Sends the data and then the end of the file.  An end-of-data packet the
// server did not take is a failed send: the file is not complete there.
int send_file(int fd, const char* remote_path) {
    int st = send_data(fd, remote_path);
    if (st != REMOTE_NETFAIL && send_end() != PKT_OK) {
        fm_error(msg_text("NETWRITE"), remote_path);
        st = REMOTE_NETFAIL;
    }
    return st;
}

int send_one(const char* local_src, const char* remote_dst, const char* node) {
    files_fd in(files_open(local_src, FO_READ));
    if (!in.ok()) {
        fm_error(msg_text("CANTOPEN"), local_src);
        return R_CANTOPEN;
    }
    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    int rc = sendcmd(CL_WRITE, remote_dst);
    if (rc != 0) {
        in.reset();
        client_logout(0);
        return rc;
    }
    int st = send_file(in.get(), remote_dst);
    in.reset();
    if (st == REMOTE_NETFAIL) {
        r_plain_close();
        return REMOTE_NETFAIL;
    }
    client_logout(1);
    return st;
}

int send_wild(const char* local_src, const char* remote_dst, const char* node) {
    name_list_guard names;
    {
        find_ptr fs(find_first(local_src));
        if (!fs) {
            fm_error(msg_text("CANTOPEN"), local_src);
            return R_CANTOPEN;
        }
        do {
            if (!is_plain_file(fs.get())) continue;
            // A cut name would be another file.
            if (std::strlen(fs->name) >= NAME_LIST_MAX) {
                fm_error(msg_text("CANTOPEN"), fs->name);
                continue;
            }
            if (!name_list_add(&names.head, fs->name)) {
                fm_error(msg_text("RWCCOPY"), local_src);
                break;
            }
        } while (find_next(fs.get()) == 0);
    }
    char dst_dir[LOP_PATH_MAX];
    as_directory(dst_dir, remote_dst);
    std::string_view src_dir = dir_part(local_src);

    if (rlogin(node) != 0) return REMOTE_NOLOGIN;
    for (; names.head; names.head = name_list_pop(names.head)) {
        char local_path[LOP_PATH_MAX], remote_path[LOP_PATH_MAX];
        compose(local_path, src_dir, names.head->name);
        compose(remote_path, dst_dir, names.head->name);
        files_fd in(files_open(local_path, FO_READ));
        if (!in.ok()) {
            fm_error(msg_text("CANTOPEN"), local_path);
            continue;
        }
        int rc = sendcmd(CL_WRITE, remote_path);
        if (rc != 0) {
            fm_error(msg_text("PARTWCCOPY"), remote_path);
            client_logout(0);
            return rc;
        }
        int st = send_file(in.get(), remote_path);
        in.reset();
        if (st == REMOTE_NETFAIL) {
            r_plain_close();
            return REMOTE_NETFAIL;
        }
        if (st == R_READFAIL) {
            fm_error(msg_text("PARTWCCOPY"), local_path);
            client_logout(1);
            return R_READFAIL;
        }
    }
    client_logout(1);
    return 0;
}

}  // namespace

int r_recv(char* remote_src, char* local_dst, const char* node) {
    if (!Net_up) {
        fm_error(msg_text("NONETRCV"), "");
        return R_NONET;
    }
    TRACE(10, "r_recv: <%s> from %s into <%s>\n", remote_src, node, local_dst);
    if (!r_arg_fits(remote_src, 0)) return REMOTE_REFUSED;
    if (has_wild(last_component(remote_src))) return recv_wild(remote_src, local_dst, node);
    return recv_one(remote_src, local_dst, node);
}

int r_send(char* local_src, char* remote_dst, const char* node) {
    if (!Net_up) {
        fm_error(msg_text("NONETSEND"), "");
        return R_NONET;
    }
    TRACE(10, "r_send: <%s> to %s as <%s>\n", local_src, node, remote_dst);
    // Only "*" makes a pattern here: a "?" alone names a file of that name.
    if (std::strchr(last_component(local_src), '*')) return send_wild(local_src, remote_dst, node);
    if (!r_arg_fits(remote_dst, 0)) return REMOTE_REFUSED;
    return send_one(local_src, remote_dst, node);
}
