/*
 * A single background thread polls a wake pipe, the listening socket and the current connection,
 * and cuts what arrives into messages that it files as records. Test threads read those records,
 * or sleep on the condition variable until enough have come, under the one mutex that also covers
 * the two sockets. The pipe gets the thread out of its endless poll when a test thread changes the
 * sockets or ends the object. Message, Put16 and Put32 build the bytes that a test can hand to
 * Push.
 */
#include "msg_recorder_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "../test_ports.h"

namespace peers {

namespace {
constexpr size_t kHead = 36;
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

MsgRecorderPeer::MsgRecorderPeer() {
  m_lListen = zqtest::ListenLoopback(4, &m_usPort);
  if (pipe(m_lWake) != 0) m_lWake[0] = m_lWake[1] = -1;
  m_oThread = std::thread([this] { Run(); });
}

MsgRecorderPeer::~MsgRecorderPeer() {
  // The flag is set before the byte is written, so the woken thread finds it at its loop test. The
  // descriptors are closed only after the join because the thread still polls them.
  m_bStop = true;
  if (m_lWake[1] >= 0 && write(m_lWake[1], "x", 1) < 0) {
  }
  m_oThread.join();
  for (int fd : {m_lListen, m_lConn, m_lWake[0], m_lWake[1]})
    if (fd >= 0) close(fd);
}

namespace {
void Store(uint8_t* p, uint32_t x, int bytes, bool bBig) {
  // For x = 0x0102 in two bytes, big-endian shifts by 8 and then 0, giving 01 02; little-endian
  // gives 02 01.
  for (int k = 0; k < bytes; ++k) p[k] = uint8_t(x >> (8 * (bBig ? bytes - 1 - k : k)));
}
void PutAt(std::vector<uint8_t>& v, size_t i, uint32_t x, int bytes, bool bBig) {
  if (v.size() < i + size_t(bytes)) v.resize(i + size_t(bytes));
  Store(&v[i], x, bytes, bBig);
}
}  // namespace

std::vector<uint8_t> MsgRecorderPeer::Message(uint16_t usCmd, bool bBig, const std::vector<uint8_t>& vecBody,
                                              uint8_t ucByte3, uint16_t usStatus) {
  std::vector<uint8_t> m(kHead, 0);
  m[0] = m[1] = 0xBC;
  m[2] = 2;
  m[3] = ucByte3;
  m[32] = bBig ? 1 : 0;
  Store(&m[4], usCmd, 2, bBig);
  Store(&m[6], usStatus, 2, bBig);
  Store(&m[28], uint32_t(vecBody.size()), 4, bBig);
  m.resize(kHead + vecBody.size());
  std::copy(vecBody.begin(), vecBody.end(), m.begin() + kHead);
  return m;
}

// Offset 40 of the message is index 4 of the body. The subtraction is unsigned, so an offset under
// 36 would wrap to a huge index.
void MsgRecorderPeer::Put16(std::vector<uint8_t>& v, size_t off, uint16_t x, bool bBig) { PutAt(v, off - kHead, x, 2, bBig); }
void MsgRecorderPeer::Put32(std::vector<uint8_t>& v, size_t off, uint32_t x, bool bBig) { PutAt(v, off - kHead, x, 4, bBig); }

bool MsgRecorderPeer::Push(const std::vector<uint8_t>& vecBytes) {
  // Holding the lock through the send keeps Run from closing or replacing the descriptor, and a
  // keep-alive answer from landing inside these bytes.
  std::lock_guard<std::mutex> lk(m_oLock);
  if (m_lConn < 0) return false;
  return send(m_lConn, vecBytes.data(), vecBytes.size(), MSG_NOSIGNAL) == ssize_t(vecBytes.size());
}

void MsgRecorderPeer::RefuseReconnects() {
  std::lock_guard<std::mutex> lk(m_oLock);
  if (m_lListen >= 0) close(m_lListen);
  m_lListen = -1;
  // Only shut down here: Run then reads the end of the stream and closes the descriptor itself.
  if (m_lConn >= 0) shutdown(m_lConn, SHUT_RDWR);
  if (m_lWake[1] >= 0 && write(m_lWake[1], "x", 1) < 0) {
  }
}

bool MsgRecorderPeer::WaitPackets(uint16_t usCmd, size_t n, int lMs) {
  std::unique_lock<std::mutex> lk(m_oLock);
  return m_oCv.wait_for(lk, std::chrono::milliseconds(lMs), [&] {
    size_t c = 0;
    for (const auto& p : m_vecPackets) c += p.usCmd == usCmd;
    return c >= n;
  });
}

bool MsgRecorderPeer::WaitConnections(size_t n, int lMs) {
  std::unique_lock<std::mutex> lk(m_oLock);
  return m_oCv.wait_for(lk, std::chrono::milliseconds(lMs), [&] { return m_ulConnections >= n; });
}

std::vector<RecorderPacket> MsgRecorderPeer::Packets() {
  std::lock_guard<std::mutex> lk(m_oLock);
  return m_vecPackets;
}

size_t MsgRecorderPeer::Connections() {
  std::lock_guard<std::mutex> lk(m_oLock);
  return m_ulConnections;
}

// Called with the lock held.
void MsgRecorderPeer::OnBytes(const uint8_t* p, size_t n) {
  m_vecPending.insert(m_vecPending.end(), p, p + n);
  while (m_vecPending.size() >= kHead) {
    // The length field counts the body alone: with 4 there, the message takes 40 bytes, and 39
    // pending bytes wait for the next read.
    size_t ulTotal = kHead + Le32(&m_vecPending[28]);
    if (m_vecPending.size() < ulTotal) break;
    RecorderPacket pkt{m_ulConnections, uint16_t(m_vecPending[4] | m_vecPending[5] << 8), Le32(&m_vecPending[8]),
                       std::vector<uint8_t>(m_vecPending.begin(), m_vecPending.begin() + ptrdiff_t(ulTotal))};
    m_vecPending.erase(m_vecPending.begin(), m_vecPending.begin() + ptrdiff_t(ulTotal));
    // The answer and the record are made under one lock, so a test that sees the packet knows its
    // answer was already attempted.
    if (pkt.usCmd == 2 && m_bAnswer) {
      auto reply = Message(2, false, {}, 2);
      send(m_lConn, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    m_vecPackets.push_back(std::move(pkt));
  }
  m_oCv.notify_all();
}

void MsgRecorderPeer::Run() {
  while (!m_bStop) {
    pollfd fds[3] = {{m_lWake[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      // The descriptors are copied so that poll runs without the lock; poll ignores an entry of
      // -1.
      std::lock_guard<std::mutex> lk(m_oLock);
      fds[1].fd = m_lListen;
      fds[2].fd = m_lConn;
    }
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents) {
      char c;
      if (read(m_lWake[0], &c, 1) < 0) {
      }
      continue;
    }
    std::lock_guard<std::mutex> lk(m_oLock);
    // The socket may have been closed while poll ran unlocked, so it must still be the one polled.
    if (fds[1].revents && m_lListen == fds[1].fd) {
      int fd = accept(m_lListen, nullptr, nullptr);
      if (fd >= 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (m_lConn >= 0) close(m_lConn);  // a reconnect replaces the old connection
        m_lConn = fd;
        // Half a message left by the old connection would shift every header of the new one.
        m_vecPending.clear();
        m_bAnswer = true;  // silence holds for one connection
        ++m_ulConnections;
        m_oCv.notify_all();
      }
    }
    // After a replacement above the numbers differ, since the old socket was still open during
    // accept, and its stale event is dropped.
    if (fds[2].revents && m_lConn == fds[2].fd) {
      uint8_t buf[4096];
      ssize_t n = recv(m_lConn, buf, sizeof buf, 0);
      if (n > 0) {
        OnBytes(buf, size_t(n));
      } else {
        close(m_lConn);
        m_lConn = -1;
      }
    }
  }
}

}  // namespace peers
