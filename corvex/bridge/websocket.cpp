/*
 * Implements the server side of WebSocket: a loopback listener, the opening handshake with its
 * origin check, frame building and sending, and an incremental frame decoder. A connection is
 * accepted first, then its HTTP request is read and answered, and bytes that arrived behind the
 * request are handed back as the start of the frame data. The decoder keeps its progress in a
 * WsFrameState that the caller passes again with each new block, and gives whole messages and
 * control frames to a handler. Sending, shutting down and closing share one lock per socket, so
 * frames from several threads do not mix.
 */
#include "bridge/websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/charset.h"
#include "base/common_resources.h"
#include "base/digest_auth.h"
#include "base/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace {

// The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
// which would be undefined.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// scheme://host[:port] split into its scheme and host (brackets of an IPv6 host removed).
bool SplitOrigin(const std::string& strOrigin, std::string& strScheme, std::string& strHost) {
  size_t sep = strOrigin.find("://");
  if (sep == std::string::npos) return false;
  strScheme = strOrigin.substr(0, sep);
  std::string rest = strOrigin.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    strHost = rest.substr(1, close - 1);
  } else {
    strHost = rest.substr(0, rest.find(':'));
  }
  return !strHost.empty();
}

bool InV4Range(uint32_t a, uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); }

bool IsLocalV4(uint32_t a) {
  return InV4Range(a, 0x7F000000, 8) || InV4Range(a, 0x0A000000, 8) || InV4Range(a, 0xAC100000, 12) ||
         InV4Range(a, 0xC0A80000, 16) || InV4Range(a, 0xA9FE0000, 16);
}

constexpr const char* kNoPrivateNetworks = "no-private-networks";

// A page of this computer itself: localhost, 127.x, ::1 or ::ffff:127.x.
bool IsLoopbackHost(const std::string& strHost) {
  in_addr a4{};
  in6_addr a6{};
  if (strHost == "localhost") return true;
  if (inet_pton(AF_INET, strHost.c_str(), &a4) == 1) return InV4Range(ntohl(a4.s_addr), 0x7F000000, 8);
  if (inet_pton(AF_INET6, strHost.c_str(), &a6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
}

// Each line starts with '#', so a freshly written file adds no entry when it is read on the next
// start.
const char* kAllowListHeader =
    "# Pages allowed to connect to Corvex, besides pages served from this computer and from\n"
    "# private-network addresses (10.x, 172.16-31.x, 192.168.x, 169.254.x, IPv6 fc00::/7, fe80::/10).\n"
    "# One entry a line: a whole origin such as https://nvr.example.com:8443, or a host name\n"
    "# such as nvr.example.com (any port, http or https). \"null\" admits pages opened as files.\n"
    "# A line no-private-networks stops admitting every private-network address: then only pages\n"
    "# of this computer and the entries listed here may connect.\n";

// Appends to strRequest until the blank line is in it; bytes after that line may come along.
// Returns 0 or an errno value, with ECONNRESET when the peer closed early.
int ReadHandshake(int fd, std::string& strRequest, int lTimeoutMs) {
  // One deadline covers the whole request, so a peer that sends a byte at a time cannot extend it.
  uint64_t deadline = plat::MonoMs() + uint64_t(lTimeoutMs);
  char buf[2048];
  while (strRequest.find("\r\n\r\n") == std::string::npos && strRequest.size() < kWsHandshakeMax) {
    uint64_t now = plat::MonoMs();
    if (now >= deadline || plat::WaitReadable(fd, int(deadline - now)) != 1) return ETIMEDOUT;
    ssize_t n = recv(fd, buf, std::min(sizeof buf, kWsHandshakeMax - strRequest.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ECONNRESET;
    strRequest.append(buf, size_t(n));
  }
  return 0;
}

// Errors that concern a single connection or a passing shortage; the listening socket itself can
// go on after them.
bool IsTransientAcceptError(int err) {
  return err == EINTR || err == ECONNABORTED || err == EMFILE || err == ENFILE || err == ENOBUFS ||
         err == ENOMEM || err == EPROTO || err == EPERM || err == ETIMEDOUT;
}

}  // namespace

// ---------------------------------------------------------------- origin policy

std::string OriginAllowListPath() {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the prefix is empty and the name is
  // relative to the working directory.
  const std::string& cfg = COMRESOURCE_MANAGER()->GetConfigPath();
  return cfg.substr(0, cfg.rfind('/') + 1) + "OriginAllowList.txt";
}

COriginPolicy::COriginPolicy(const std::string& strFile) {
  std::string text;
  if (!plat::ReadFile(strFile, text)) {
    plat::WriteFileAtomic(strFile, kAllowListHeader);
    return;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (!line.empty() && line[0] != '#') AddOrigin(line);
  }
}

void COriginPolicy::AddOrigin(const std::string& strEntry) {
  std::string e = Lower(Trim(strEntry));
  while (!e.empty() && e.back() == '/') e.pop_back();
  if (e == kNoPrivateNetworks)
    m_bPrivateNetworks = false;
  else if (!e.empty())
    m_vecEntries.push_back(e);
}

// Judges literal addresses and the name localhost only; other names are not resolved and count as
// not local. An IPv6 address must come without brackets.
bool COriginPolicy::IsLocalHost(const std::string& strHostIn) {
  std::string host = Lower(strHostIn);
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return IsLocalV4(ntohl(a4.s_addr));
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
  const uint8_t* b = a6.s6_addr;
  static const uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b, kLoop, 16) == 0) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                 // unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link local
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMapped, 12) == 0) return IsLocalV4(uint32_t(b[12]) << 24 | b[13] << 16 | b[14] << 8 | b[15]);
  return false;
}

// A null pointer means that the request had no Origin header, which is admitted; an empty header
// value is a different case and goes through the checks.
bool COriginPolicy::IsAllowed(const std::string* pstrOrigin) const {
  if (!pstrOrigin) return true;
  std::string origin = Lower(Trim(*pstrOrigin));
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  if (std::find(m_vecEntries.begin(), m_vecEntries.end(), origin) != m_vecEntries.end()) return true;
  std::string scheme, host;
  if (!SplitOrigin(origin, scheme, host) || (scheme != "http" && scheme != "https")) return false;
  if (IsLoopbackHost(host) || (m_bPrivateNetworks && IsLocalHost(host))) return true;
  // Entries without a scheme are compared with the host alone, so "nvr.example.com" admits any
  // port over http or https.
  for (const auto& e : m_vecEntries)
    if (e.find("://") == std::string::npos && e == host) return true;
  return false;
}

// ---------------------------------------------------------------- sending

bool CWsSocket::SendFrame(const std::string& strFrame) {
  // Held for the whole frame, so that another thread's frame cannot land in the middle of this
  // one.
  std::lock_guard<std::mutex> lk(m_oSendLock);
  if (m_fd < 0 || m_bFailed) return false;
  int rc = plat::SendAll(m_fd, strFrame.data(), strFrame.size(), m_lSendMs);
  if (rc == 0) return true;
  WRITE_LOG("Socket Error[%d].\n", rc);
  // Part of the frame may already be out, and anything sent after it would be read as its payload.
  // The flag therefore refuses all later frames.
  m_bFailed = true;
  plat::ShutdownSocket(m_fd);
  return false;
}

bool CWsSocket::Failed() {
  std::lock_guard<std::mutex> lk(m_oSendLock);
  return m_bFailed;
}

void CWsSocket::Shutdown() {
  std::lock_guard<std::mutex> lk(m_oSendLock);
  plat::ShutdownSocket(m_fd);
}

// Ends only the receiving direction: the reading thread sees the end of the data while replies can
// still go out.
void CWsSocket::ShutdownRead() {
  std::lock_guard<std::mutex> lk(m_oSendLock);
  if (m_fd >= 0) shutdown(m_fd, SHUT_RD);
}

void CWsSocket::Close() {
  // Waits for a send in progress, so the descriptor is not closed while SendFrame uses it.
  std::lock_guard<std::mutex> lk(m_oSendLock);
  plat::CloseSocket(m_fd);
}

// Builds one unfragmented, unmasked frame; a server must not mask. Lengths are big-endian: 300
// bytes give 126, 0x01, 0x2C, and from 65536 on the code 127 is followed by eight bytes.
std::string BuildWebSocketFrame(uint8_t ucOpcode, const void* pData, size_t ulLen) {
  std::string frame;
  frame.reserve(std::max<size_t>(1024, ulLen + 10));
  frame.push_back(char(0x80 | (ucOpcode & 0x0F)));
  if (ulLen <= 125) {
    frame.push_back(char(ulLen));
  } else if (ulLen < 65536) {
    frame.push_back(char(126));
    frame.push_back(char(ulLen >> 8));
    frame.push_back(char(ulLen));
  } else {
    frame.push_back(char(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(char(uint64_t(ulLen) >> shift));
  }
  frame.append(static_cast<const char*>(pData), ulLen);
  return frame;
}

// Returns the frame's size with its header, so 5 characters give 7; 0 when sending failed, and -1
// for a null argument or no open socket.
int32_t SendWebSocketMsg(CWsSocket* pSocket, const char* pszText) {
  if (!pSocket || !pszText || pSocket->Fd() < 0) return -1;
  std::string frame = BuildWebSocketFrame(WS_OP_TEXT, pszText, std::strlen(pszText));
  return pSocket->SendFrame(frame) ? int32_t(frame.size()) : 0;
}

// ---------------------------------------------------------------- decoding

bool GetWebSocketPayloadLen(const uint8_t* pData, size_t ulCount, size_t& pos, uint64_t& ullLen) {
  // On false, pos and ullLen are unchanged, so the call can be repeated once more bytes are there.
  // On success pos is behind the length: the bytes 0xFE 0x01 0x2C give 300 and move pos by 3.
  if (pos >= ulCount) return false;
  uint8_t code = pData[pos] & 0x7F;
  size_t extra = code == 126 ? 2 : code == 127 ? 8 : 0;
  if (ulCount - pos - 1 < extra) return false;
  ullLen = code;
  if (extra) {
    ullLen = 0;
    for (size_t i = 0; i < extra; ++i) ullLen = ullLen << 8 | pData[pos + 1 + i];
  }
  pos += 1 + extra;
  return true;
}

namespace {

bool IsControl(uint8_t op) { return op >= 8; }

// Reads a frame header at p (n bytes). 0: incomplete; -1: protocol error; else header length.
int ParseHeader(WsFrameState& st, const uint8_t* p, size_t n) {
  // st is written only after every check below has passed, so a result of 0 lets the same bytes be
  // parsed again from the start.
  if (n < 2) return 0;
  if (p[0] & 0x70) return -1;  // no extension was agreed, so no reserved bit may be set
  size_t pos = 1;
  uint64_t len = 0;
  if (!GetWebSocketPayloadLen(p, n, pos, len)) return 0;
  // A page always masks; an unmasked frame fails the connection as soon as it is seen.
  if (!(p[1] & 0x80) || (len >> 32) != 0) return -1;
  if (n < pos + 4) return 0;
  uint8_t op = p[0] & 0x0F;
  bool fin = p[0] & 0x80;
  if (IsControl(op)) {
    // Control frames may not be fragmented and carry at most 125 bytes.
    if (op > WS_OP_PONG || !fin || len > 125) return -1;
  } else {
    if (op > WS_OP_BINARY) return -1;
    // A continuation is valid only while a message is being assembled, and a new text or binary
    // frame only while none is.
    if ((op == WS_OP_CONTINUATION) != st.bAssembling) return -1;
    // Checked from the announced length, before any payload is stored, and over all fragments
    // together.
    if (st.strMessage.size() + len > kWsMaxMessage) return -1;
  }
  st.bInFrame = true;
  st.bFin = fin;
  st.ucOpcode = op;
  std::memcpy(st.aucKey, p + pos, 4);
  st.ullPayloadLen = len;
  st.ullReceived = 0;
  // A continuation has opcode 0, so the message keeps the type of its first frame. Control frames
  // between fragments leave it alone too.
  if (!IsControl(op) && op != WS_OP_CONTINUATION) st.ucMsgOpcode = op;
  return int(pos + 4);
}

// Codes a peer may put in a close frame (RFC 6455 7.4): 1004-1006 and 1015 are reserved for
// reports that never travel.
bool IsSendableCloseCode(uint32_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A close body: empty, or a code and a UTF-8 reason. 0 when sound, else the close code.
uint16_t CheckCloseBody(const std::string& body) {
  if (body.empty()) return 0;
  // The uint8_t casts prevent sign extension: the bytes 0x03 0xE8 must give 1000.
  if (body.size() < 2 || !IsSendableCloseCode(uint32_t(uint8_t(body[0])) << 8 | uint8_t(body[1])))
    return kWsCloseProtocolError;
  return Charset_IsUtf8(body.substr(2)) ? 0 : kWsCloseInvalidData;
}

// The frame is whole: hands on a control frame or a finished message. False when it fails the
// connection (st.usFailCode tells why).
bool FinishFrame(WsFrameState& st, const WsMessageHandler& fnHandler) {
  st.bInFrame = false;
  // Control payloads have their own buffer, so a ping between two fragments does not disturb the
  // half-built message.
  if (IsControl(st.ucOpcode)) {
    if (st.ucOpcode == WS_OP_CLOSE) {
      st.usFailCode = CheckCloseBody(st.strControl);
      if (st.usFailCode) return false;
      // Stops the decode loop after this frame; bytes behind a close frame are ignored.
      st.bClosed = true;
    }
    fnHandler(st.ucOpcode, st.strControl);
    st.strControl.clear();
    return true;
  }
  if (!st.bFin) {
    st.bAssembling = true;
    return true;
  }
  // Tested on the joined message, not per frame, because a character's bytes may be split between
  // two fragments.
  if (st.ucMsgOpcode == WS_OP_TEXT && !Charset_IsUtf8(st.strMessage)) {
    st.usFailCode = kWsCloseInvalidData;
    return false;
  }
  fnHandler(st.ucMsgOpcode, st.strMessage);
  st.strMessage.clear();
  st.bAssembling = false;
  return true;
}

}  // namespace

// Alternates between parsing a header and taking payload until the block is used up. False means
// the connection must be failed, with the close code in st.usFailCode.
bool DecodeWebSocketFrame(WsFrameState& st, const uint8_t* pData, size_t ulCount, const WsMessageHandler& fnHandler,
                          size_t& ulUnconsumed) {
  size_t pos = 0;
  ulUnconsumed = 0;
  while (!st.bClosed && (pos < ulCount || (st.bInFrame && st.ullReceived == st.ullPayloadLen))) {
    if (!st.bInFrame) {
      int header = ParseHeader(st, pData + pos, ulCount - pos);
      if (header < 0) {
        st.usFailCode = kWsCloseProtocolError;
        return false;
      }
      if (header == 0) {
        // Only an incomplete header is left to the caller, who must put these bytes in front of
        // the next block. Partial payload is taken in at once and remembered in st.
        ulUnconsumed = ulCount - pos;
        return true;
      }
      pos += size_t(header);
    }
    size_t take = size_t(std::min<uint64_t>(ulCount - pos, st.ullPayloadLen - st.ullReceived));
    std::string& target = IsControl(st.ucOpcode) ? st.strControl : st.strMessage;
    size_t base = target.size();
    target.append(reinterpret_cast<const char*>(pData + pos), take);
    // The key position counts from the start of the payload, not of the block: if 5 bytes came
    // earlier, the next one uses key byte 5 & 3 = 1.
    for (size_t i = 0; i < take; ++i) target[base + i] ^= char(st.aucKey[(st.ullReceived + i) & 3]);
    st.ullReceived += take;
    pos += take;
    if (st.ullReceived < st.ullPayloadLen) return true;
    if (!FinishFrame(st, fnHandler)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- listening and handshake

int CreateAndListen(int lPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    WRITE_LOG("Create Socket Failed, Error[%d].\n", errno);
    return -1;
  }
  int one = 1;
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listen so that accepted sockets inherit the buffer size.
  plat::SetRecvBuffer(fd, kWsSocketBuffer, nullptr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(lPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    WRITE_LOG("Bind Failed, Error[%d].\n", errno);
    close(fd);
    return -1;
  }
  if (listen(fd, kWsListenBacklog) != 0) {
    WRITE_LOG("Listen Failed, Error[%d].\n", errno);
    close(fd);
    return -1;
  }
  return fd;
}

// An empty result means closing without an answer. A refused origin does get an answer, the 403,
// so callers must go by bAccepted and not by whether there is text.
std::string AnswerHandshake(const std::string& strRequest, const COriginPolicy& oPolicy, bool& bAccepted) {
  bAccepted = false;
  if (strRequest.find("websocket") == std::string::npos && strRequest.find("Websocket") == std::string::npos) {
    WRITE_LOG("Not WebSocket Connect.\n");
    return "";
  }
  std::string key, origin;
  bool hasOrigin = false;
  std::istringstream in(strRequest.substr(0, strRequest.find("\r\n\r\n")));
  std::string line;
  std::getline(in, line);  // request line
  while (std::getline(in, line)) {
    // Splits at the first colon only, so an origin's own colons stay in the value. If a header is
    // repeated, the last one counts.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string value = Trim(line.substr(colon + 1));
    if (name == "sec-websocket-key") key = value;
    if (name == "origin") {
      origin = value;
      hasOrigin = true;
    }
  }
  // RFC 6455 keys are 16 bytes in Base64: exactly 24 characters.
  if (key.size() != 24) {
    WRITE_LOG("No Sec-WebSocket-Key.\n");
    return "";
  }
  if (!oPolicy.IsAllowed(hasOrigin ? &origin : nullptr)) {
    WRITE_LOG("Origin [%.200s] Refused.\n", origin.c_str());
    return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  // The accept value is the Base64 of the SHA-1 of key and GUID joined; the 20-byte digest becomes
  // 28 characters.
  std::string keyGuid = key + kWsGuid;
  uint8_t digest[20];
  Sha1_Digest(keyGuid.c_str(), digest);
  std::string accept;
  CommonResources::Base64encode(digest, accept, sizeof digest);
  bAccepted = true;
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept + "\r\n\r\n";
}

// Returns false only for an error that is not transient, which callers can take as the end of the
// listening socket.
bool ListenAndAccept(int lListenFd, int& lConnFd) {
  lConnFd = -1;
  for (;;) {
    lConnFd = accept4(lListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (lConnFd >= 0) return true;
    int err = errno;
    if (!IsTransientAcceptError(err)) {
      WRITE_LOG("Accept Failed, Error[%d].\n", err);
      return false;
    }
    // In these shortages the waiting connection stays queued and accept4 would fail again at once,
    // so the pause keeps the loop from spinning.
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) plat::SleepMs(100);
  }
}

// Leaves fd open in every case; on false the caller has to close it.
bool CompleteHandshake(int fd, const COriginPolicy& oPolicy, const WsTimeouts& stTimeouts, std::string& strAfter) {
  int lTimeoutMs = stTimeouts.lHandshakeMs;
  WRITE_LOG("Start Recv.\n");
  std::string request;
  int rc = ReadHandshake(fd, request, lTimeoutMs);
  if (rc != 0) {
    WRITE_LOG("Recv Failed, Error[%d].\n", rc);
    return false;
  }
  bool accepted = false;
  std::string answer = AnswerHandshake(request, oPolicy, accepted);
  if (!answer.empty() && plat::SendAll(fd, answer.data(), answer.size(), lTimeoutMs) != 0) {
    WRITE_LOG("Send Fail, Error[%d].\n", errno);
    return false;
  }
  // Comes after the send so that a refused page still receives its 403.
  if (!accepted) return false;
  // The page's first frames may have arrived in the same read; they must be decoded before
  // anything newly received.
  strAfter = request.substr(request.find("\r\n\r\n") + 4);
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
  timeval tv{stTimeouts.lSendMs / 1000, stTimeouts.lSendMs % 1000 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return true;
}
