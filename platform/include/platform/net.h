// Socket helpers over POSIX sockets. No socket is -1 (fd 0 is a valid socket).
#pragma once
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

namespace plat {

constexpr int kNoSocket = -1;

// Sends every byte, looping over partial sends, never raising SIGPIPE. A non-blocking socket
// waits for room up to timeoutMs per wait (negative: no limit). 0, or the errno
// (ETIMEDOUT when the wait ran out).
int SendAll(int fd, const void* data, size_t len, int timeoutMs = -1);
// Makes blocked and later reads of fd return at once; the fd stays open and its number is
// not reused until it is closed.
void ShutdownSocket(int fd);
// Shuts the socket down, closes it and sets it to kNoSocket: 0, or the errno of close.
// A socket that is already kNoSocket gives 0.
int CloseSocket(int& fd);
// 1 readable (or hung up), 0 time-out, -1 error. Negative timeout waits without limit.
int WaitReadable(int fd, int timeoutMs);
int WaitWritable(int fd, int timeoutMs);
int SetNonBlocking(int fd, bool on);  // 0 or errno
// Connects fd, waiting at most timeoutMs for the peer (the system's own wait is minutes);
// fd is left non-blocking. 0, or the errno (ETIMEDOUT when the wait ran out).
int ConnectWithin(int fd, const sockaddr* addr, socklen_t addrLen, int timeoutMs);

// True for a dotted IPv4 text in 224.0.0.0 to 239.255.255.255.
bool IsMulticastAddr(const char* dotted);
// Joins an IPv4 group on the interface with the given address (any interface when the
// text is null, empty or not an address): 0 or the errno.
int JoinMulticast(int fd, const char* group, const char* iface);
int LeaveMulticast(int fd, const char* group, const char* iface);
// Asks for a receive buffer size, past net.core.rmem_max when the process has CAP_NET_ADMIN;
// *actual (when given) gets what the kernel granted. 0 or the errno.
int SetRecvBuffer(int fd, int bytes, int* actual);

}  // namespace plat
