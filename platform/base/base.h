// The lowest layer shared by every subsystem: the one bounded-copy helper
// for fixed-size text fields, and the host calls behind a table that tests
// can make fail (the Nth call of a name fails with a chosen errno).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

// Copies src into dst[size], always NUL-terminated when size > 0, and
// returns the length of src, so that a result >= size tells the caller
// that the text was cut.
size_t ks_strlcpy(char* dst, std::string_view src, size_t size);

template <size_t N>
inline size_t ks_copy(char (&dst)[N], std::string_view src) {
    return ks_strlcpy(dst, src, N);
}

// Length of a NUL-terminated text inside a fixed field of size n (a field
// that is full has no terminator).
size_t ks_field_len(const char* field, size_t n);

// ---------------------------------------------------------------------------
// Fault injection.  Every host call of platform/ first asks sys_fault_hit()
// with its name ("open", "read", "write", "rename", "send", "recv",
// "connect", "poll", ...).  When armed for that name, the Nth call (counted
// from the arming) fails with the given errno; every = true makes every
// call from the Nth on fail.  The environment variable KS_FAULT
// ("name:N:errno[:every]") arms one fault in a child process at start.
void sys_fault_arm(const char* name, int nth, int err, bool every = false);
void sys_fault_clear();
bool sys_fault_fired();             // did the armed fault fire?
bool sys_fault_hit(const char* name);  // true: fail now, errno is set

// Host file calls, each retrying EINTR.  Results as the POSIX calls.
int sys_open(const char* path, int flags, int mode = 0644);
int sys_close(int fd);
ssize_t sys_read(int fd, void* buf, size_t n);
ssize_t sys_write(int fd, const void* buf, size_t n);

// Reads until n bytes or end of file; returns the count (short = end of
// file) or -1.  Writes all n bytes or returns -1 (errno ENOSPC for a
// write that makes no progress).
ssize_t sys_read_full(int fd, void* buf, size_t n);
int sys_write_full(int fd, const void* buf, size_t n);

// SIGTERM and SIGINT noted for a program that polls for them (a server's
// accept loop); a handler installed before is still called.
void sys_catch_term();
bool sys_term_requested();
