// The socket wrappers of the network layer: each makes one call of the
// sockets layer and then records its error code in Nsi_errno, whether or
// not the call failed, so that traces and so_retcode see that call's code.
#include "NSIWin/nsi.h"

namespace {

template <class T>
T noted(T rc) {
    Nsi_errno = sys_sock_errno();
    return rc;
}

}  // namespace

int nsi_socket() { return noted(sys_socket()); }
int nsi_bind(int s, const ks_sockaddr& addr) { return noted(sys_bind(s, addr)); }
int nsi_listen(int s, int backlog) { return noted(sys_listen(s, backlog)); }
int nsi_accept(int s, ks_sockaddr* peer) { return noted(sys_accept(s, peer)); }
int nsi_connect(int s, const ks_sockaddr& addr) { return noted(sys_connect(s, addr)); }
int nsi_send(int s, const void* data, int count, int flags) { return noted(sys_send(s, data, count, flags)); }
int nsi_recv(int s, void* data, int count, int flags) { return noted(sys_recv(s, data, count, flags)); }
int nsi_set_keepalive(int s, int on) { return noted(sys_set_keepalive(s, on)); }
int nsi_set_linger(int s, int on, int seconds) { return noted(sys_set_linger(s, on, seconds)); }
int nsi_ioctlsocket(int s, long request, uint32_t* arg) { return noted(sys_ioctlsocket(s, request, arg)); }
int nsi_closesocket(int s) { return noted(sys_closesocket(s)); }

int nsi_select(sock_set* rd, sock_set* wr, sock_set* ex, int timeout_ms) {
    return noted(sys_select(rd, wr, ex, timeout_ms));
}

int nsi_getservbyname(const char* service, const char* proto, uint16_t* port) {
    return noted(sys_getservbyname(service, proto, port));
}

int nsi_gethostbyname(const char* host, uint32_t* addr, char* name, size_t namesize) {
    return noted(sys_gethostbyname(host, addr, name, namesize));
}

int nsi_gethostbyaddr(uint32_t addr, char* name, size_t namesize) {
    return noted(sys_gethostbyaddr(addr, name, namesize));
}

int nsi_inet_addr(const char* text, uint32_t* addr) { return noted(sys_inet_addr(text, addr)); }
