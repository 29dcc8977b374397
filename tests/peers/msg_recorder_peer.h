// A scripted recorder message channel: no public server speaks this protocol. It listens on a
// loopback port, keeps what each connection sends (cut into messages by the 36-byte header),
// answers keep-alives as a recorder does (byte 3 = 2), pushes the bytes a test gives it in one
// write, and can go silent (no answers) or refuse reconnects (listening socket closed).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace peers {

struct RecorderPacket {
  size_t ulConnection;  // 1 for the first connection
  uint16_t usCmd;
  uint32_t ulSeq;
  std::vector<uint8_t> vecBytes;
};

class MsgRecorderPeer {
 public:
  MsgRecorderPeer();
  ~MsgRecorderPeer();
  MsgRecorderPeer(const MsgRecorderPeer&) = delete;
  MsgRecorderPeer& operator=(const MsgRecorderPeer&) = delete;

  uint16_t Port() const { return m_usPort; }
  // Writes the bytes in one send to the current connection: false without one.
  bool Push(const std::vector<uint8_t>& vecBytes);
  // Whether keep-alives of the current connection are answered (on at start and for every new
  // connection): off, the recorder falls silent on this connection.
  void SetAnswering(bool bOn) { m_bAnswer = bOn; }
  // Closes the listening socket and the current connection: the next connects are refused.
  void RefuseReconnects();
  // Waits until at least n packets of the command arrived (any connection), at most ms.
  bool WaitPackets(uint16_t usCmd, size_t n, int lMs = 5000);
  bool WaitConnections(size_t n, int lMs = 5000);
  std::vector<RecorderPacket> Packets();
  size_t Connections();

  // A recorder message: header with the command, status, byte 3 and byte order (big-endian
  // numbers when bBig), then the body; body bytes are given as they go on the wire.
  static std::vector<uint8_t> Message(uint16_t usCmd, bool bBig, const std::vector<uint8_t>& vecBody,
                                      uint8_t ucByte3 = 0, uint16_t usStatus = 0);
  // Puts a 16- or 32-bit number into a body at an offset of the whole message (>= 36).
  static void Put16(std::vector<uint8_t>& vecBody, size_t ulMsgOffset, uint16_t v, bool bBig);
  static void Put32(std::vector<uint8_t>& vecBody, size_t ulMsgOffset, uint32_t v, bool bBig);

 private:
  void Run();
  void OnBytes(const uint8_t* p, size_t n);

  int m_lListen = -1;
  int m_lConn = -1;
  int m_lWake[2] = {-1, -1};
  uint16_t m_usPort = 0;
  std::atomic<bool> m_bAnswer{true};
  std::atomic<bool> m_bStop{false};
  std::mutex m_oLock;  // guards the connection's fd for Push and the records below
  std::condition_variable m_oCv;
  std::vector<uint8_t> m_vecPending;
  std::vector<RecorderPacket> m_vecPackets;
  size_t m_ulConnections = 0;
  std::thread m_oThread;
};

}  // namespace peers
