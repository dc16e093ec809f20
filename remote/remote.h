// Remote operations: the remote forms of the commands, each one
// conversation with the file-manager server of the node named in the path.
// The front ends call them when a path names another node.
#pragma once

// Result of every remote operation while the network is not started.
constexpr int R_NONET = -1;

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
