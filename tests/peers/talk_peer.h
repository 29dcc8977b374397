// A device's talk side over TCP: listens on a loopback port of its own, accepts the player and
// parses what it sends, either '$' interleaved frames (channel, 16-bit length, RTP packet) or
// unmasked WebSocket binary frames (0x82, 126, 16-bit length, RTP packet), and can send a PCMU
// stream back in '$' frames on channel 0. Reading can be held to act as a device that stalls.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "../test_ports.h"

struct TalkRtpPacket {
  uint8_t ucFrameByte0 = 0;  // '$' or 0x82
  uint8_t ucFrameByte1 = 0;  // channel, or 126
  uint8_t ucPayload = 0;
  bool bMarker = false;
  uint16_t usSeq = 0;
  uint32_t ulTimeStamp = 0;
  uint32_t ulSsrc = 0;
  std::vector<uint8_t> oPayload;
};

class TalkPeer {
 public:
  explicit TalkPeer(int recvBuf = 0) {
    m_listen = zqtest::ListenLoopback(4, &m_port);
    // A small window, set before the player connects, makes a held peer stall it soon.
    if (recvBuf) setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &recvBuf, sizeof recvBuf);
    m_thread = std::thread([this] { Run(); });
  }
  ~TalkPeer() {
    {
      std::lock_guard<std::mutex> lk(m_m);
      m_stop = true;
      m_hold = false;
    }
    m_cv.notify_all();
    m_thread.join();
    if (m_conn >= 0) close(m_conn);
    if (m_listen >= 0) close(m_listen);
  }
  TalkPeer(const TalkPeer&) = delete;
  TalkPeer& operator=(const TalkPeer&) = delete;

  uint16_t Port() const { return m_port; }
  bool WaitConnected(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lk(m_m);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_connected; });
  }
  // Waits until count packets were parsed; false when the time ran out.
  bool WaitPackets(size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lk(m_m);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_packets.size() >= count; });
  }
  std::vector<TalkRtpPacket> Packets() {
    std::lock_guard<std::mutex> lk(m_m);
    return m_packets;
  }
  // Waits until the player has closed the connection and all it sent was parsed.
  bool WaitClosed(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lk(m_m);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_closed; });
  }
  bool Malformed() {
    std::lock_guard<std::mutex> lk(m_m);
    return m_malformed;
  }
  // While held the peer reads nothing; its socket buffers fill.
  void Hold(bool on) {
    {
      std::lock_guard<std::mutex> lk(m_m);
      m_hold = on;
    }
    m_cv.notify_all();
  }
  // Ends the connection as a device that goes away.
  void Drop() {
    std::lock_guard<std::mutex> lk(m_m);
    if (m_conn >= 0) shutdown(m_conn, SHUT_RDWR);
  }
  // One RTP packet of PCMU (payload 0) in a '$' frame on channel 0.
  bool SendPcmu(const std::vector<uint8_t>& mulaw, uint16_t seq, uint32_t ts) {
    std::vector<uint8_t> f = {'$', 0, uint8_t((mulaw.size() + 12) >> 8), uint8_t(mulaw.size() + 12),
                              0x80, 0x80, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                              uint8_t(ts >> 8), uint8_t(ts), 0x12, 0x34, 0x56, 0x78};
    f.insert(f.end(), mulaw.begin(), mulaw.end());
    std::lock_guard<std::mutex> lk(m_m);
    return m_conn >= 0 && send(m_conn, f.data(), f.size(), MSG_NOSIGNAL) == ssize_t(f.size());
  }

 private:
  void Run() {
    pollfd p{m_listen, POLLIN, 0};
    while (!Stopped() && poll(&p, 1, 50) <= 0) {
    }
    if (Stopped()) return;
    int fd = accept(m_listen, nullptr, nullptr);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lk(m_m);
      m_conn = fd;
      m_connected = true;
    }
    m_cv.notify_all();
    std::vector<uint8_t> buf;
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(m_m);
        m_cv.wait(lk, [&] { return !m_hold || m_stop; });
        if (m_stop) return;
      }
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 50) <= 0) continue;
      uint8_t chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        {
          std::lock_guard<std::mutex> lk(m_m);
          m_closed = true;
        }
        m_cv.notify_all();
        return;
      }
      buf.insert(buf.end(), chunk, chunk + n);
      Parse(&buf);
    }
  }
  void Parse(std::vector<uint8_t>* buf) {
    size_t at = 0;
    while (buf->size() - at >= 4) {
      const uint8_t* f = buf->data() + at;
      size_t len = size_t(f[2]) << 8 | f[3];
      bool interleaved = f[0] == '$';
      bool websocket = f[0] == 0x82 && f[1] == 126;
      if ((!interleaved && !websocket) || len < 12) {
        std::lock_guard<std::mutex> lk(m_m);
        m_malformed = true;
        buf->clear();
        return;
      }
      if (buf->size() - at < 4 + len) break;
      TalkRtpPacket pkt;
      pkt.ucFrameByte0 = f[0];
      pkt.ucFrameByte1 = f[1];
      const uint8_t* r = f + 4;
      pkt.bMarker = (r[1] & 0x80) != 0;
      pkt.ucPayload = r[1] & 0x7F;
      pkt.usSeq = uint16_t(r[2] << 8 | r[3]);
      pkt.ulTimeStamp = uint32_t(r[4]) << 24 | uint32_t(r[5]) << 16 | uint32_t(r[6]) << 8 | r[7];
      pkt.ulSsrc = uint32_t(r[8]) << 24 | uint32_t(r[9]) << 16 | uint32_t(r[10]) << 8 | r[11];
      pkt.oPayload.assign(r + 12, r + len);
      {
        std::lock_guard<std::mutex> lk(m_m);
        m_packets.push_back(std::move(pkt));
      }
      m_cv.notify_all();
      at += 4 + len;
    }
    buf->erase(buf->begin(), buf->begin() + long(at));
  }
  bool Stopped() {
    std::lock_guard<std::mutex> lk(m_m);
    return m_stop;
  }

  int m_listen = -1;
  int m_conn = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::mutex m_m;
  std::condition_variable m_cv;
  bool m_stop = false;
  bool m_hold = false;
  bool m_connected = false;
  bool m_malformed = false;
  bool m_closed = false;
  std::vector<TalkRtpPacket> m_packets;
};
