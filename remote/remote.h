// Remote operations: the remote forms of the commands, each one
// conversation with the file-manager server of the node named in the path.
// The front ends call them when a path names another node.  Every one
// logs in, exchanges its packets and ends the conversation before it
// returns; the result becomes the command's status.
#pragma once
#include <cstddef>
#include <string_view>

#include "KSFMLib/ksfmlib.h"

// Result of every remote operation while the network is not started.
constexpr int R_NONET = -1;
// Result when the reply the command asked for did not arrive: the name
// list of a wildcard receive, the text of a disk information.
constexpr int R_NOREPLY = -1;

// Status values of the remote operations besides 0, the protocol's
// REMOTE_REFUSED (5), REMOTE_NOLOGIN (6), REMOTE_NETFAIL (8) and the
// server's own status values.
enum : int {
    R_CANTOPEN = 12,     // a local source cannot be opened or matched nothing;
                         // the temporary spool file cannot be created
    R_READFAIL = 13,     // a local file cannot be read (or opened, for a print)
    R_CANTCREATE = 14,   // a local destination or output file cannot be created
    R_WRITEFAIL = 15,    // a local file cannot be written
};

// Copy from node (remote_src may hold wildcards; local_dst is then a
// directory) and to node (local_src with "*" in its last component is a
// pattern; remote_dst is then a directory).  The texts are command fields
// and may be changed in place.
int r_recv(char* remote_src, char* local_dst, const char* node);
int r_send(char* local_src, char* remote_dst, const char* node);

int r_del(const char* remote_path, const char* node);
int r_ren(const char* old_path, const char* new_path, const char* node);
int r_disk(const char* remote_path, const char* node);
int r_dir(const char* remote_path, const char* node);
int r_type(const char* remote_path, const char* node);

// Printing across nodes: remote files on a printer of this node, local
// files on a printer of the node, a file of the node on its own printer.
int r_print_here(const char* device, const char* remote_src, const char* node);
int r_print_there(const char* device, char* local_src, const char* node);
int r_print_on_node(const char* device, const char* remote_src, const char* node);

// The two file transfers of a print, inside a conversation that is
// logged in and whose command was accepted.  spool_remote_files receives
// the server's list of files and spools each here: 0, 8, 12 or 15 (and 12
// when the spooler refused a file).  send_print_files sends the local
// files matching local_src (its "\" become "/"): 0, -1, 8, 12 or 13.
int spool_remote_files(const char* device);
int send_print_files(char* local_src);

// ===========================================================================
// What the conversations share (r_conv)

// Rename and print-on-node arguments are built in buffers of these sizes.
constexpr int R_RENAME_ARG = 128;   // "old new", at most 127 characters
constexpr int R_PRINT_ARG = 100;    // "designation path", at most 99

// The longest command argument the packet data area takes together with
// the command letter and the NUL.
int r_arg_max();
// true when the argument fits limit - 1 characters and r_arg_max(); else
// reports "ARGLONG" with the argument and gives false.  Nothing has been
// sent then; the operation returns REMOTE_REFUSED.
bool r_arg_fits(std::string_view argument, int limit);
// Forms "first second" into out[size] (size is the command's own limit)
// when the whole text fits as r_arg_fits judges it; else false, reported,
// and nothing sent.  Formed whole first, so that a cut argument is never
// sent: a cut second part would name something else.
bool r_arg_pair(char* out, size_t size, const char* first, const char* second);
// Ends a conversation after a network failure: both sessions closed at
// once, no acknowledgements collected, no hang-up; read_first chooses the
// order.
void r_plain_close(bool read_first = false);
// Reads and answers the rest of a file the server is sending, dropping the
// data, so that the conversation stays in step after a local failure: the
// last recvpkt result (0 at the end of the file, -1 when the network failed).
int r_drain_file();
// Receives data packets to the end of what the server sends, handing each
// one's count to put (true when it kept the data).  After a put fails the
// rest is read and dropped, so that the packet after the data is where it
// is expected, and *put_failed is set.  The last recvpkt result: 0 at the
// end, -1 when the network failed.
template <class Put>
int r_recv_data(Put put, bool* put_failed) {
    int n;
    while ((n = recvpkt()) > 0) {
        if (!put(n)) {
            *put_failed = true;
            return r_drain_file();
        }
    }
    return n;
}
// Writes the data of the packet just received (count bytes) to the
// descriptor; false when not all of it was written.
bool r_write_data(int fd, int count);
// The data of the packet just received, count bytes, never past the
// data area.
std::string_view r_recv_bytes(int count);
// The text of the packet just received: its data up to the first NUL, and
// never past count bytes.
std::string_view r_recv_text(int count);
