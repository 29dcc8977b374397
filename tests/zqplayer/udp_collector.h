// Receives, on a loopback port of its own, the datagrams that a sender sends until the sender
// has ended and the port has been quiet for a moment.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "../test_ports.h"

class UdpReceiver {
 public:
  UdpReceiver() {
    m_fd = zqtest::BindLoopback(SOCK_DGRAM, &m_port);
    int size = 8 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~UdpReceiver() { close(m_fd); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;
  uint16_t PortNumber() const { return m_port; }

  // Runs send on its own thread and collects until it has returned and 300 ms were quiet.
  std::vector<std::vector<uint8_t>> CollectWhile(const std::function<void()>& send) {
    std::atomic<bool> ended{false};
    std::thread sender([&] {
      send();
      ended = true;
    });
    std::vector<std::vector<uint8_t>> packets;
    for (int quiet = 0; !ended || quiet < 3;) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        quiet = ended ? quiet + 1 : 0;
        continue;
      }
      quiet = 0;
      std::vector<uint8_t> buf(65536);
      ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
      if (n > 0) packets.emplace_back(buf.begin(), buf.begin() + n);
    }
    sender.join();
    return packets;
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};
