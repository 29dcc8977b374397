/*
 * Helpers for IPv4 and general sockets: sending, waiting, connecting with a time limit, multicast
 * membership and buffer size. Most return 0 or an errno value, while the two wait functions return
 * 1 for ready, 0 for timeout and -1 with errno set. Sending and connecting build on the same poll
 * loop.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {
// A signal restarts the wait with the full timeout, and a negative timeout waits without limit. An
// error or hang-up on the socket also counts as ready, so the caller's next socket call has to
// report it.
int WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    return rc == 0 ? 0 : 1;
  }
}

in_addr InterfaceAddr(const char* iface) {
  in_addr a{};
  a.s_addr = htonl(INADDR_ANY);
  // A null, empty or unparsable address falls back to INADDR_ANY, which leaves the choice of
  // interface to the system.
  if (iface && *iface && inet_pton(AF_INET, iface, &a) != 1) a.s_addr = htonl(INADDR_ANY);
  return a;
}

int Membership(int fd, const char* group, const char* iface, int option) {
  ip_mreq mreq{};
  if (!group || inet_pton(AF_INET, group, &mreq.imr_multiaddr) != 1) return EINVAL;
  mreq.imr_interface = InterfaceAddr(iface);
  return setsockopt(fd, IPPROTO_IP, option, &mreq, sizeof mreq) == 0 ? 0 : errno;
}
}  // namespace

// The timeout applies to each wait for buffer space, not to the whole transfer. On an error, part
// of the data may already have gone out, and the count is not reported.
int SendAll(int fd, const void* data, size_t len, int timeoutMs) {
  if (fd < 0) return EBADF;
  auto* p = static_cast<const char*>(data);
  while (len > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE result instead of a SIGPIPE that could end
    // the process.
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      len -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = WaitFor(fd, POLLOUT, timeoutMs);
      if (w == 0) return ETIMEDOUT;
      if (w < 0) return errno;
      continue;
    }
    return n < 0 ? errno : EPIPE;
  }
  return 0;
}

void ShutdownSocket(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

int CloseSocket(int& fd) {
  if (fd < 0) return 0;
  shutdown(fd, SHUT_RDWR);
  int rc = close(fd) == 0 ? 0 : errno;
  fd = kNoSocket;
  return rc;
}

int WaitReadable(int fd, int timeoutMs) { return WaitFor(fd, POLLIN, timeoutMs); }
int WaitWritable(int fd, int timeoutMs) { return WaitFor(fd, POLLOUT, timeoutMs); }

int SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return errno;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0 ? 0 : errno;
}

// The socket stays non-blocking afterwards, whether the connection succeeds or fails.
int ConnectWithin(int fd, const sockaddr* addr, socklen_t addrLen, int timeoutMs) {
  int err = SetNonBlocking(fd, true);
  if (err != 0) return err;
  if (connect(fd, addr, addrLen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  int w = WaitWritable(fd, timeoutMs);
  if (w <= 0) return w == 0 ? ETIMEDOUT : errno;
  // Writable only means that the attempt has ended; SO_ERROR holds its outcome, 0 for connected.
  socklen_t n = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return errno;
  return err;
}

bool IsMulticastAddr(const char* dotted) {
  in_addr a{};
  if (!dotted || inet_pton(AF_INET, dotted, &a) != 1) return false;
  uint32_t first = ntohl(a.s_addr) >> 24;
  return first >= 224 && first <= 239;
}

int JoinMulticast(int fd, const char* group, const char* iface) {
  return Membership(fd, group, iface, IP_ADD_MEMBERSHIP);
}

int LeaveMulticast(int fd, const char* group, const char* iface) {
  return Membership(fd, group, iface, IP_DROP_MEMBERSHIP);
}

int SetRecvBuffer(int fd, int bytes, int* actual) {
  // SO_RCVBUF is silently capped at net.core.rmem_max; with CAP_NET_ADMIN the cap is passed.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
    return errno;
  if (actual) {
    socklen_t len = sizeof *actual;
    // Linux doubles the requested size for its own bookkeeping, so the value read back can exceed
    // bytes.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, actual, &len) != 0) return errno;
  }
  return 0;
}

}  // namespace plat
