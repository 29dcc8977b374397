// The page's WebSocket (RFC 6455) on the loopback interface: the listening socket, the opening
// handshake with its origin check, frame decoding and the sending of whole frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int kWsPortFirst = 17000;
constexpr int kWsPortLast = 17004;
constexpr int kWsListenBacklog = 10;
constexpr int kWsSocketBuffer = 0x200000;
constexpr size_t kWsMaxConnections = 32;
constexpr size_t kWsMaxMessage = 16u << 20;      // a longer message fails the connection
constexpr size_t kWsHandshakeMax = 16384;        // request line and headers
constexpr int kWsHandshakeTimeoutMs = 5000;
constexpr int kWsSendTimeoutMs = 5000;            // a page that stops reading loses its connection
// How long a connection may take to send its opening handshake, and a page to take a frame.
struct WsTimeouts {
  int lHandshakeMs = kWsHandshakeTimeoutMs;
  int lSendMs = kWsSendTimeoutMs;
};
constexpr const char* kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum WsOpcode : uint8_t {
  WS_OP_CONTINUATION = 0,
  WS_OP_TEXT = 1,
  WS_OP_BINARY = 2,
  WS_OP_CLOSE = 8,
  WS_OP_PING = 9,
  WS_OP_PONG = 10,
};

// Which pages may connect: loopback and private-network origins (http and https, any port)
// and the origins listed in the allow-list file; a request without Origin (a local program,
// not a browser page) is admitted, "Origin: null" only when the file lists "null". A line
// "no-private-networks" narrows the default to this computer's own pages.
class COriginPolicy {
 public:
  COriginPolicy() = default;
  // Reads the allow-list file (created with an explanatory header when missing).
  explicit COriginPolicy(const std::string& strFile);
  void AddOrigin(const std::string& strEntry);
  bool IsAllowed(const std::string* pstrOrigin) const;
  static bool IsLocalHost(const std::string& strHost);

 private:
  std::vector<std::string> m_vecEntries;  // lower case
  bool m_bPrivateNetworks = true;
};

// The allow-list file: OriginAllowList.txt beside the configuration file.
std::string OriginAllowListPath();

// A connection's socket: frames from every thread go out whole under one lock, and a closed
// socket is -1, so late senders never reach a reused descriptor.
class CWsSocket {
 public:
  explicit CWsSocket(int fd, int lSendMs = kWsSendTimeoutMs) : m_fd(fd), m_lSendMs(lSendMs) {}
  ~CWsSocket() { Close(); }
  CWsSocket(const CWsSocket&) = delete;
  CWsSocket& operator=(const CWsSocket&) = delete;

  // Sends one whole frame: true when every byte went out. A failed or timed-out send closes
  // the connection (its reader then ends) and is logged; every later send fails quietly.
  bool SendFrame(const std::string& strFrame);
  bool Failed();
  // Wakes the reader; the descriptor stays open until Close.
  void Shutdown();
  // Wakes the reader with an end of the page's data; replies still go out.
  void ShutdownRead();
  void Close();
  int Fd() const { return m_fd; }

 private:
  std::mutex m_oSendLock;
  int m_fd;
  int m_lSendMs;
  bool m_bFailed = false;
};

// Frame header plus payload; frames sent to the page are never masked.
std::string BuildWebSocketFrame(uint8_t ucOpcode, const void* pData, size_t ulLen);
// Sends a text as one text frame: the frame size, 0 when the socket did not take it whole,
// -1 for a missing socket or text.
int32_t SendWebSocketMsg(CWsSocket* pSocket, const char* pszText);

// The decoder's state of one connection.
struct WsFrameState {
  // the frame being read
  bool bInFrame = false;
  bool bFin = false;
  uint8_t ucOpcode = 0;
  uint8_t aucKey[4] = {};
  uint64_t ullPayloadLen = 0;
  uint64_t ullReceived = 0;
  std::string strControl;  // payload of a control frame
  // the data message being assembled
  bool bAssembling = false;
  uint8_t ucMsgOpcode = 0;
  std::string strMessage;
  // a close frame came: nothing after it is read
  bool bClosed = false;
  // the close code for the page when decoding failed: 1002 (protocol) or 1007 (not UTF-8)
  uint16_t usFailCode = 0;
};

constexpr uint16_t kWsCloseProtocolError = 1002;
constexpr uint16_t kWsCloseInvalidData = 1007;

// Reads the payload length that starts at pos (the byte after the first header byte) and
// advances pos past it. False when fewer bytes than the length form needs are present.
bool GetWebSocketPayloadLen(const uint8_t* pData, size_t ulCount, size_t& pos, uint64_t& ullLen);

// Called with each complete data message (opcode 1 or 2, fragments joined; a text one is
// well-formed UTF-8) and each control frame (close, ping, pong) in arrival order. A close
// frame is the last call: the bytes after it are dropped, now and in later calls.
using WsMessageHandler = std::function<void(uint8_t ucOpcode, std::string& strPayload)>;

// Consumes what it can of the bytes; a partial header is left for the next read and its
// length reported in ulUnconsumed (it is the tail of the bytes). False when the peer broke
// the protocol (unmasked frame, reserved bits or opcode, oversized or 64-bit length, a
// fragmented control frame, a continuation without a message, a close frame with a one-byte
// body or a code no peer may send) or sent a text that is not UTF-8: the connection must be
// closed with stState.usFailCode.
bool DecodeWebSocketFrame(WsFrameState& stState, const uint8_t* pData, size_t ulCount,
                          const WsMessageHandler& fnHandler, size_t& ulUnconsumed);

// Listening socket on 127.0.0.1:port with backlog 10: the socket, or -1.
int CreateAndListen(int lPort);

// Accepts one connection (its handshake is read on the connection's own thread, so a client
// that says nothing delays no other). Transient accept failures are retried; false only when
// the listening socket itself is dead.
bool ListenAndAccept(int lListenFd, int& lConnFd);
// Reads the opening handshake within its time and answers it: true when the connection is a
// WebSocket now (its sends time out after lSendMs), with the bytes that came after the request
// (frames sent along with it) in strAfter; else a refusal went out (or nothing, for a silent
// or broken client) and the socket is to be closed.
bool CompleteHandshake(int fd, const COriginPolicy& oPolicy, const WsTimeouts& stTimeouts, std::string& strAfter);

// The handshake's pure part: the 101 reply for a complete request, or the refusal to send
// ("" when the socket is simply closed). bAccepted tells which.
std::string AnswerHandshake(const std::string& strRequest, const COriginPolicy& oPolicy, bool& bAccepted);
