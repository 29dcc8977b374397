// The recorder's side of the picture-push transports (KORVANE1/TCP, KORVANE2/TCP): it connects
// to the client port that the SETUP names and writes picture bundles, byte runs as the test
// cuts them.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class BundlePusher {
 public:
  BundlePusher() = default;
  BundlePusher(const BundlePusher&) = delete;
  BundlePusher& operator=(const BundlePusher&) = delete;
  ~BundlePusher() { Close(); }

  // Connects from the local address to 127.0.0.1:port: false when that fails.
  bool Connect(uint16_t port, const char* from = "127.0.0.1") {
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
           connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  // Every byte, each call its own writes.
  bool Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  // Waits until the receiver closed the connection (read end or reset).
  bool WaitClosed(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char c;
    return recv(m_fd, &c, 1, 0) <= 0;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

  static void PutU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
  }
  // One PictureBundle: head magic, L, type, field, X, the XML, N, the items, tail magic.
  static std::string Bundle(const std::string& xml, const std::vector<std::string>& items,
                            uint32_t type = 2) {
    std::string body;
    PutU32(body, type);
    PutU32(body, 7);  // the field the receiver only logs
    PutU32(body, uint32_t(xml.size()));
    body += xml;
    PutU32(body, uint32_t(items.size()));
    for (const std::string& item : items) {
      PutU32(body, uint32_t(item.size()));
      body += item;
    }
    std::string out;
    PutU32(out, 0x77AA77AA);
    PutU32(out, uint32_t(body.size()));
    out += body;
    PutU32(out, 0x77AB77AB);
    return out;
  }
  // A bundle of exactly size bytes (at least 32): one item filling what the head leaves.
  static std::string BundleOfSize(size_t size, char fill) {
    return Bundle("<a/>", {std::string(size - 36, fill)});
  }

  // The first port of "client_port=a-b" in a Transport header; 0 when there is none.
  static uint16_t ClientPort(const std::string& transport) {
    size_t at = transport.find("client_port=");
    return at == std::string::npos ? 0 : uint16_t(std::stoul(transport.substr(at + 12)));
  }

 private:
  int m_fd = -1;
};
