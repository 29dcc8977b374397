// Loopback ports for the tests and benchmarks that start servers or senders.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace zqtest {

// A socket of the given type (SOCK_DGRAM, SOCK_STREAM) bound to a loopback port the system
// picks: its descriptor, or -1; the port goes to *port (0 when none).
inline int BindLoopback(int type, uint16_t* port) {
  *port = 0;
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A TCP socket listening with the backlog on a loopback port the system picks, as BindLoopback.
inline int ListenLoopback(int backlog, uint16_t* port) {
  int fd = BindLoopback(SOCK_STREAM, port);
  if (fd >= 0 && listen(fd, backlog) != 0) {
    close(fd);
    *port = 0;
    return -1;
  }
  return fd;
}

// A loopback port that is free now for sockets of the given type (SOCK_DGRAM, SOCK_STREAM):
// the system's pick for a socket bound to port 0, closed again. Nobody listens on it.
inline uint16_t FreeLoopbackPort(int type) {
  uint16_t port = 0;
  int fd = BindLoopback(type, &port);
  if (fd >= 0) close(fd);
  return port;
}

// Loopback ports free now and all different, for programs that hand several of them out at
// once (a receiver's and its senders' own): the system's picks for sockets bound to port 0 and
// held together until the last is bound, then closed. Fewer than asked when it runs out.
inline std::vector<uint16_t> FreeLoopbackPorts(int type, size_t count) {
  std::vector<int> fds;
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < count; ++i) {
    uint16_t port = 0;
    int fd = BindLoopback(type, &port);
    if (fd < 0) break;
    fds.push_back(fd);
    ports.push_back(port);
  }
  for (int fd : fds) close(fd);
  return ports;
}

}  // namespace zqtest
