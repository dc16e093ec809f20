// The far end of a loopback TCP conversation for the fuzz targets of the
// protocol: plain sockets with every wait bounded, closed abortively so
// that no port is left waiting between inputs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fz {

uint16_t free_port(const char* addr);
int listen_on(const char* addr, uint16_t port);           // -1 on failure
int accept_within(int listen_fd, int ms);                 // -1 on time-out
// Connects from addr_from (any port) to addr_to:port, retrying a refused
// connect until ms have passed; -1 on failure.
int call_within(const char* addr_from, const char* addr_to, uint16_t port, int ms);
bool send_all(int fd, const void* data, size_t n);
bool read_exact(int fd, void* buf, size_t n, int ms);     // false: time-out, error or close
// Reads and drops whatever comes until the other side closes or ms pass.
void drain_until_closed(int fd, int ms);
void close_abortive(int& fd);

}  // namespace fz
