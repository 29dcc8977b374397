// RTSP requests of a session: URL and connection data, the request texts, and Digest (MD5 or
// SHA-256, without qop) or Basic authorization.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "digest.h"
#include "rm_util.h"
#include "url_userinfo.h"
#include "ywr_rm.h"

namespace {

constexpr const char* kUserAgent = "ZOKA";
constexpr std::string_view kRtspPrefix = "rtsp://";
constexpr size_t kMinUrlLen = 20;
constexpr const char* kBackChannelRequire = "Require: www.onvif.org/ver20/backchannel\r\n";

bool IsDigestType(int32_t t) { return t == RM_AUTH_DIGEST_MD5 || t == RM_AUTH_DIGEST_SHA256; }

uint32_t CheckUrlHead(std::string_view url) {
  if (url.size() < kMinUrlLen) {
    RM_LOG(2, "Invalid URL(%s), Length Less Than Min Len.", RM_UrlForLog(url).c_str());
    return RM_ERR_INVALID_URL;
  }
  if (!RM_StartsWithNoCase(url, kRtspPrefix)) {
    RM_LOG(2, "Invalid URL(%s), Not Standard Head.", RM_UrlForLog(url).c_str());
    return RM_ERR_INVALID_URL;
  }
  return RM_OK;
}

// The port after the host: ":<digits>" ended by '/', '?' or the end of the text. Anything else
// gives the default port.
uint16_t ReadPort(std::string_view afterHost) {
  if (afterHost.empty() || afterHost[0] != ':') return RM_DEFAULT_PORT;
  uint32_t port = 0;
  size_t used = 0;
  std::string_view digits = afterHost.substr(1);
  bool ok = RM_ParseUInt(digits, port, &used) && port > 0 && port <= 65535 &&
            (used == digits.size() || digits[used] == '/' || digits[used] == '?');
  if (!ok) {
    RM_LOG(3, "Retrieve Server Port Failed, Use Default 554 Port.");
    return RM_DEFAULT_PORT;
  }
  return uint16_t(port);
}

bool IsHostEnd(char c) { return c == '/' || c == ':' || c == '?'; }

bool RetrieveFromIPV4(std::string_view host, RM_SESSION_INFO_S* s) {
  bool bracketed = !host.empty() && host[0] == '[';
  if (bracketed) host.remove_prefix(1);
  size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    uint32_t v = 0;
    size_t used = 0;
    if (!RM_ParseUInt(host.substr(i), v, &used) || used > 3 || v > 255) return false;
    i += used;
    if (field < 3) {
      if (i >= host.size() || host[i] != '.') return false;
      ++i;
    }
  }
  std::string_view addr = host.substr(0, i);
  std::string_view rest = host.substr(i);
  if (bracketed) {
    if (rest.empty() || rest[0] != ']') return false;
    rest.remove_prefix(1);
  }
  if (!rest.empty() && !IsHostEnd(rest[0])) return false;
  if (!RM_CopyField(s->szDevAddr, addr)) return false;
  s->usDevPort = ReadPort(rest);
  s->lAddrKind = RM_ADDR_IPV4;
  return true;
}

bool RetrieveFromIPV6(std::string_view host, RM_SESSION_INFO_S* s) {
  if (host.empty() || host[0] != '[') return false;
  size_t close = host.find(']');
  if (close == std::string_view::npos || close < 2) return false;
  if (!RM_CopyField(s->szDevAddr, host.substr(1, close - 1))) return false;
  s->usDevPort = ReadPort(host.substr(close + 1));
  s->lAddrKind = RM_ADDR_IPV6;
  return true;
}

bool RetrieveFromDomain(std::string_view host, RM_SESSION_INFO_S* s) {
  size_t end = 0;
  while (end < host.size() && !IsHostEnd(host[end])) ++end;
  if (end == 0) return false;
  std::string name(host.substr(0, end));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) {
    RM_LOG(2, "Get it fail.");
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  freeaddrinfo(res);
  if (!RM_CopyField(s->szDevAddr, text)) return false;
  s->usDevPort = ReadPort(host.substr(end));
  s->lAddrKind = RM_ADDR_IPV4;
  return true;
}

std::string DestParam(const RM_SESSION_INFO_S& s) {
  return s.szDest[0] ? RM_Format("destination=%s;", s.szDest) : std::string();
}

std::string StartLine(const char* method, const char* url, uint32_t cseq) {
  return RM_Format("%s %s RTSP/1.0\r\nCSeq: %u\r\n", method, url, cseq);
}

std::string SessionLine(const RM_SESSION_INFO_S& s) {
  return RM_Format("Session: %s\r\n", s.szSessionId);
}

std::string AgentEnd() { return RM_Format("User-Agent: %s\r\n\r\n", kUserAgent); }

// The ONVIF back-channel requirement goes after the User-Agent line, as the last header.
void AddBackChannel(const RM_SESSION_INFO_S& s, std::string& req) {
  if (s.lStreamType != RM_STREAM_BACKCHANNEL) return;
  size_t agent = req.find("Agent:");
  size_t eol = agent == std::string::npos ? agent : req.find("\r\n", agent);
  if (eol == std::string::npos) {
    RM_LOG(2, "Invalid MsgBuf, No Agent.");
    return;
  }
  req.insert(eol + 2, kBackChannelRequire);
}

// A live session has no end time: its range stays open.
std::string ClockRange(int64_t from, int64_t to) {
  return "clock=" + RM_ClockText(from) + "-" + (to ? RM_ClockText(to) : std::string());
}

// The stream-key record set by the host; the library starts without one.
struct RM_RSA_KEY_S {
  std::mutex oLock;
  bool bSet = false;
  RSA_INFO_S stKey{};
};

RM_RSA_KEY_S& RsaKey() {
  static RM_RSA_KEY_S s_stKey;
  return s_stKey;
}

// A non-empty hexadecimal text that ends within its field.
bool IsHexField(const char* field, size_t cap) {
  size_t len = strnlen(field, cap);
  if (len == 0 || len == cap) return false;
  return std::all_of(field, field + len, [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
}

// Asks the device for the stream key: the header goes in place of the closing empty line and
// carries only the public exponent and the modulus.
void AddKeyMgmt(const RM_SESSION_INFO_S& s, std::string& req) {
  std::string header;
  {
    RM_RSA_KEY_S& key = RsaKey();
    std::lock_guard<std::mutex> lk(key.oLock);
    if (!key.bSet) {
      RM_LOG(3, "Session[S%03d] No RSA Key Set, Stream Key Not Requested.", s.lSessionNo);
      return;
    }
    std::string n(key.stKey.szN);
    for (char& c : n) c = char(toupper(static_cast<unsigned char>(c)));
    header = RM_Format("keymgmt: prot=GET-M-KEY; data=\"%08x;%s\"\r\n", uint32_t(key.stKey.iE),
                       n.c_str());
  }
  req.insert(req.size() - 2, header);
}

const char* TrackUrl(const RM_SESSION_INFO_S& s, int32_t track) {
  if (track == RM_TRACK_AUDIO) return s.szAudioCtrl;
  if (track == RM_TRACK_BACK) return s.szBackCtrl;
  return s.szVideoCtrl;
}

// The transport of a SETUP and whether the request carries the Session header.
bool SetupTransport(const RM_SESSION_INFO_S& s, int32_t track, std::string& transport,
                    bool& withSession) {
  bool video = track == RM_TRACK_VIDEO;
  std::string ports = RM_Format("client_port=%u-%u", s.usClientPort, s.usClientPort2);
  switch (s.lStreamType) {
    case RM_STREAM_RTP_TCP:
      transport = video ? "RTP/AVP/TCP;unicast;interleaved=0-1" : "RTP/AVP/TCP;unicast;interleaved=2-3";
      withSession = !video || s.szSessionId[0];
      return true;
    case RM_STREAM_BACKCHANNEL:
      if (video) return false;
      transport = track == RM_TRACK_AUDIO ? "RTP/AVP/TCP;unicast;interleaved=2-3"
                                          : "RTP/AVP/TCP;unicast;interleaved=4-5";
      withSession = track == RM_TRACK_BACK;
      return true;
    case RM_STREAM_TS_TCP:
      transport = video ? "TS/TCP;unicast;interleaved=0-1" : "TS/TCP;unicast;interleaved=2-3";
      withSession = !video;
      return true;
    case RM_STREAM_RTP_UDP:
      withSession = !video || s.szSessionId[0];
      if (s.bMulticast)
        transport = "RTP/AVP;multicast;" + DestParam(s) +
                    RM_Format("port=%u-%u", s.usMultiPort, unsigned(s.usMultiPort + 1));
      else
        transport = "RTP/AVP;unicast;" + DestParam(s) + ports;
      return true;
    case RM_STREAM_TS_UDP:
    case RM_STREAM_ES_UDP:
      transport = std::string(s.lStreamType == RM_STREAM_TS_UDP ? "TS/UDP" : "ES/UDP") +
                  ";unicast;" + DestParam(s) + ports;
      withSession = !video;
      return true;
    case RM_STREAM_KORVANE1:
    case RM_STREAM_KORVANE2:
      transport = RM_Format("%s;unicast;%s;destination=%s;%s",
                            s.lStreamType == RM_STREAM_KORVANE1 ? "KORVANE1/TCP" : "KORVANE2/TCP",
                            video ? "interleaved=0-1" : "interleaved=2-3", s.szDest, ports.c_str());
      withSession = !video;
      return true;
    default:
      return false;
  }
}

// A parameter of an authentication challenge: name=value or name="value", names matched
// without regard to case.
bool GetAuthParam(std::string_view params, std::string_view name, std::string_view& value) {
  size_t i = 0;
  while (i < params.size()) {
    while (i < params.size() && (params[i] == ' ' || params[i] == ',' || params[i] == '\t')) ++i;
    size_t eq = params.find('=', i);
    if (eq == std::string_view::npos) return false;
    std::string_view key = params.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    size_t v = eq + 1;
    while (v < params.size() && params[v] == ' ') ++v;
    std::string_view val;
    if (v < params.size() && params[v] == '"') {
      size_t close = params.find('"', v + 1);
      if (close == std::string_view::npos) return false;
      val = params.substr(v + 1, close - v - 1);
      i = close + 1;
    } else {
      size_t end = v;
      while (end < params.size() && params[end] != ',' && params[end] != ' ') ++end;
      val = params.substr(v, end - v);
      i = end;
    }
    if (RM_EqualNoCase(key, name)) {
      value = val;
      return true;
    }
  }
  return false;
}

// The value of name="value" in the caller's answer text.
bool GetQuoted(std::string_view text, std::string_view name, std::string_view& value) {
  std::string key = std::string(name) + "=\"";
  size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::string_view::npos) {
    // The name must start a word, so that "nonce" is not found inside "cnonce".
    if (pos == 0 || !isalnum(static_cast<unsigned char>(text[pos - 1]))) break;
    pos += key.size();
  }
  if (pos == std::string_view::npos) return false;
  size_t start = pos + key.size();
  size_t close = text.find('"', start);
  if (close == std::string_view::npos) return false;
  value = text.substr(start, close - start);
  return true;
}

int32_t CallerSlot(const char* method) {
  static const struct {
    const char* method;
    int32_t slot;
  } kSlots[] = {{"SETUP", RM_RESP_SETUP},       {"DESCRIBE", RM_RESP_DESCRIBE},
                {"PLAY", RM_RESP_PLAY},         {"TEARDOWN", RM_RESP_TEARDOWN},
                {"OPTIONS", RM_RESP_OPTIONS},   {"ANNOUNCE", RM_RESP_KEEPSTREAM}};
  for (const auto& e : kSlots) {
    if (strcmp(e.method, method) == 0) return e.slot;
  }
  return -1;
}

std::string DigestHeader(const RM_SESSION_INFO_S& s, const char* method) {
  std::string response = RM_DigestResponse(s.enAuthType, s.szUser, s.szRealm, s.szPassword,
                                           method, s.szStreamUrl, s.szNonce);
  if (s.enAuthType == RM_AUTH_DIGEST_SHA256)
    return RM_Format(
        "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", algorithm=\"%s\", "
        "uri=\"%s\", response=\"%s\"\r\n",
        s.szUser, s.szRealm, s.szNonce, s.szAlgorithm, s.szStreamUrl, response.c_str());
  if (s.szOpaque[0])
    return RM_Format(
        "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", "
        "response=\"%s\", opaque=\"%s\"\r\n",
        s.szUser, s.szRealm, s.szNonce, s.szStreamUrl, response.c_str(), s.szOpaque);
  return RM_Format(
      "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", "
      "response=\"%s\"\r\n",
      s.szUser, s.szRealm, s.szNonce, s.szStreamUrl, response.c_str());
}

// The header of caller-response mode: the caller's own response, nothing computed here.
std::string CallerHeader(const RM_SESSION_INFO_S& s, const char* method) {
  if (s.enAuthType == RM_AUTH_BASIC)
    return RM_Format("Authorization: Basic %s\r\n", s.aszCallerResp[RM_RESP_SETUP]);
  int32_t slot = CallerSlot(method);
  if (slot < 0) return std::string();
  return RM_Format(
      "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", "
      "response=\"%s\"\r\n",
      s.szUser, s.szRealm, s.szNonce, s.szCallerUri, s.aszCallerResp[slot]);
}

std::string BasicHeader(const RM_SESSION_INFO_S& s) {
  std::string cred = std::string(s.szUser) + ":" + s.szPassword;
  return "Authorization: Basic " +
         Base64_Encode(reinterpret_cast<const uint8_t*>(cred.data()), cred.size()) + "\r\n";
}

bool InsertAfterCSeq(std::string& req, const std::string& header) {
  size_t cseq = req.find("CSeq:");
  if (cseq == std::string::npos) {
    RM_LOG(2, "Invalid MsgBuf, Find 'CSeq' Failed.");
    return false;
  }
  size_t eol = req.find('\n', cseq);
  if (eol == std::string::npos) {
    RM_LOG(2, "Invalid MsgBuf, Find '\\n' Failed.");
    return false;
  }
  req.insert(eol + 1, header);
  return true;
}

bool IsPresetMethod(const char* method) {
  return strcmp(method, "TEARDOWN") == 0 || strcmp(method, "OPTIONS") == 0 ||
         strcmp(method, "FASTPLAY") == 0;
}

// Draws the CSeq, builds, authorizes, sends. The name is the log's ("MsgDescribe").
template <typename Build>
uint32_t SendRequest(RM_SESSION_S* p, const char* name, const char* method, Build build) {
  RM_SESSION_INFO_S& s = p->stInfo;
  s.ulAwaitCSeq = RM_NextCSeq();
  p->stLink.ulAwaitCSeq.store(s.ulAwaitCSeq);
  std::string req;
  uint32_t rc = build(s, req);
  if (rc == RM_OK) rc = RM_AddAuthorization(s, method, req);
  // The reply's time starts before the request can reach the device: an answer (or a clock
  // read) that races the send never finds an older stamp.
  s.llStateTime = RM_Now();
  if (rc == RM_OK) rc = RM_SendMsg(p, req);
  if (rc != RM_OK) {
    RM_LOG(2, "Session[S%03d] Send %s Failed, Error[%u].", s.lSessionNo, name, rc);
    return rc;
  }
  RM_LOG(4, "Session[S%03d] Send %s", s.lSessionNo, name);
  RM_LOG(5, "Session[S%03d] %s", s.lSessionNo, RM_MaskAuthorization(req).c_str());
  return RM_OK;
}

}  // namespace

uint32_t RM_GetUrlSessionID(const char* pcUrl, RM_SESSION_INFO_S* pstInfo, std::string& rest) {
  std::string_view url(pcUrl);
  size_t pos = url.find("SessionID");
  rest.assign(url);
  if (pos == std::string_view::npos) return RM_ERR_PARSE_SESSION;
  std::string_view id = url.substr(pos + 9);
  if (id.size() > 63) id = id.substr(0, 63);
  RM_CopyField(pstInfo->szSessionId, id);
  rest.assign(url.substr(0, pos));
  return RM_OK;
}

uint32_t RM_RetrieveUserAndPass(std::string& url, RM_SESSION_INFO_S* pstInfo) {
  uint32_t rc = CheckUrlHead(url);
  if (rc != RM_OK) return rc;
  size_t colon = url.find(':', kRtspPrefix.size());
  if (colon == std::string::npos) {
    RM_LOG(2, "Invalid URL(%s), Inaccurate Format.", RM_UrlForLog(url).c_str());
    return RM_ERR_URL_FORMAT;
  }
  size_t begin = 0;
  size_t at = 0;
  if (!RM_FindUserInfo(url, begin, at) || at < colon) {
    RM_LOG(2, "Invalid URL(%s), Can't Find User and Passwd.", RM_UrlForLog(url).c_str());
    return RM_ERR_NO_USER_PASS;
  }
  // Credentials written with percent escapes (RFC 3986) are used decoded.
  std::string_view whole(url);
  if (!RM_CopyField(pstInfo->szUser, Url_PercentDecode(whole.substr(begin, colon - begin))) ||
      !RM_CopyField(pstInfo->szPassword, Url_PercentDecode(whole.substr(colon + 1, at - colon - 1)))) {
    RM_LOG(2, "Invalid URL(%s), User or Passwd Too Long.", RM_UrlForLog(url).c_str());
    return RM_ERR_TOO_LONG;
  }
  url = std::string(kRtspPrefix) + url.substr(at + 1);
  return RM_OK;
}

uint32_t RM_RetrieveIPandPort(const std::string& url, RM_SESSION_INFO_S* pstInfo) {
  uint32_t rc = CheckUrlHead(url);
  if (rc != RM_OK) return rc;
  pstInfo->lAddrKind = RM_ADDR_NONE;
  std::string_view host = std::string_view(url).substr(kRtspPrefix.size());
  if (RetrieveFromIPV4(host, pstInfo)) return RM_OK;
  RM_LOG(5, "URL Not Find IPV4, Try IPV6.");
  if (RetrieveFromIPV6(host, pstInfo)) return RM_OK;
  RM_LOG(5, "URL Not Find IPV6, Try Domain.");
  if (RetrieveFromDomain(host, pstInfo)) return RM_OK;
  RM_LOG(2, "URL Not Find Domain, Invalid RTSP URL.");
  return RM_ERR_URL_ADDRESS;
}

uint32_t RM_InitMsg(const char* pcAddr, uint16_t usPort, int32_t lAddrKind, int* piSocket) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (lAddrKind == RM_ADDR_IPV4) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    int gai = getaddrinfo(pcAddr, nullptr, &hints, &res);
    if (gai != 0 || !res) {
      RM_LOG(2, "Get Addr Info Failed, Errno:[%d].", gai);
      return RM_ERR_ADDRINFO;
    }
    memcpy(&ss, res->ai_addr, res->ai_addrlen);
    len = res->ai_addrlen;
    freeaddrinfo(res);
    reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(usPort);
  } else if (lAddrKind == RM_ADDR_IPV6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(usPort);
    if (inet_pton(AF_INET6, pcAddr, &sin6->sin6_addr) != 1) {
      RM_LOG(2, "Call inet_pton Failed, Addr(%s), Errno[%d].", pcAddr, errno);
      return RM_ERR_INET_PTON;
    }
    len = sizeof *sin6;
  } else {
    RM_LOG(2, "Invalid IP Type:[%d].", lAddrKind);
    return RM_ERR_ADDRESS;
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RM_LOG(2, "Create Socket Failed, Errno[%d].", errno);
    return RM_ERR_SOCKET;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) {
    RM_LOG(2, "Connect Socket[%d] Failed, Errno[%d].", fd, errno);
    close(fd);
    return RM_ERR_CONNECT;
  }
  RM_LOG(4, "Link Nonblocking Init Done, Dest:[%s:%u].", pcAddr, usPort);
  *piSocket = fd;
  return RM_OK;
}

uint32_t RM_GetLocalIP(RM_SESSION_S* pstSess) {
  RM_SESSION_INFO_S& s = pstSess->stInfo;
  int fd = pstSess->stLink.iSocket.load();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    RM_LOG(2, "Get Local Sock Name Failed, Errno[%d].", errno);
    return RM_ERR_LOCAL_ADDR;
  }
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (s.lAddrKind == RM_ADDR_IPV4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    port = ntohs(sin->sin_port);
  } else if (s.lAddrKind == RM_ADDR_IPV6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
    port = ntohs(sin6->sin6_port);
  } else {
    return RM_ERR_ADDRESS;
  }
  RM_CopyField(s.szDest, text);
  RM_LOG(4, "Socket[%d] Use Local Ip For Dest:[%s:%u].", fd, s.szDest, port);
  return RM_OK;
}

uint32_t RM_SendMsg(RM_SESSION_S* pstSess, const std::string& text) {
  int fd = pstSess->stLink.iSocket.load();
  if (fd < 0) {
    RM_LOG(2, "Invalid Socket.");
    return RM_ERR_SOCKET;
  }
  int err = RM_QueueSend(pstSess, fd, text);
  if (err != 0) {
    RM_LOG(2, "Send Msg Failed, Socket[%d], Errno[%d].", fd, err);
    RM_CloseSocket(pstSess);
    return RM_ERR_SEND;
  }
  return RM_OK;
}

uint32_t RM_BuildDescribe(const RM_SESSION_INFO_S& s, std::string& out) {
  out = StartLine("DESCRIBE", s.szStreamUrl, s.ulAwaitCSeq) + "Accept: application/sdp\r\n" +
        AgentEnd();
  AddBackChannel(s, out);
  return RM_OK;
}

uint32_t RM_BuildFastplay(RM_SESSION_INFO_S& s, std::string& out) {
  const char* interleave = "interleaved_video=0-1;interleaved_audio=2-3";
  if (s.lStreamType == RM_STREAM_BACKCHANNEL)
    interleave = "interleaved_audio=2-3;interleaved_backchl=4-5";
  else if (s.lStreamMode == RM_STREAM_MODE_AUDIO_ONLY)
    interleave = "interleaved_audio=2-3";
  else if (s.lStreamMode == RM_STREAM_MODE_VIDEO_ONLY)
    interleave = "interleaved_video=0-1";
  if (s.fSpeed == 0.0f) s.fSpeed = 1.0f;
  s.fScale = s.fSpeed;
  out = StartLine("FASTPLAY", s.szStreamUrl, s.ulAwaitCSeq) +
        RM_Format("Transport: RTP/AVP/TCP;unicast;%s\r\n", interleave);
  if (s.lStreamType == RM_STREAM_BACKCHANNEL) {
    // The recorder reads this folded Accept line as it stands.
    out += " Accept: application/sdp\r\n" + AgentEnd();
  } else {
    std::string range = (s.llStartTime && s.llEndTime) ? ClockRange(s.llStartTime, s.llEndTime)
                                                       : std::string("npt=0.000-");
    out += "Scale: " + RM_FormatFixed6(s.fScale) + "\r\nSpeed: " + RM_FormatFixed6(s.fSpeed) +
           "\r\nRange: " + range + "\r\nAccept: application/sdp\r\n" + AgentEnd();
  }
  AddKeyMgmt(s, out);
  return RM_OK;
}

uint32_t RM_BuildSetup(const RM_SESSION_INFO_S& s, int32_t lTrack, std::string& out) {
  std::string transport;
  bool withSession = false;
  if (!SetupTransport(s, lTrack, transport, withSession)) {
    RM_LOG(2, "Session[S%03d], Error Stream Param, Un-Support Stream Type: [%d].", s.lSessionNo,
           s.lStreamType);
    return RM_ERR_STREAM_TYPE;
  }
  out = StartLine("SETUP", TrackUrl(s, lTrack), s.ulAwaitCSeq) + "Transport: " + transport +
        "\r\n" + (withSession ? SessionLine(s) : std::string()) + AgentEnd();
  AddBackChannel(s, out);
  if (lTrack == RM_TRACK_VIDEO && s.bScramble) AddKeyMgmt(s, out);
  return RM_OK;
}

uint32_t RM_BuildPlay(RM_SESSION_INFO_S& s, float fScale, std::string& out) {
  if (fScale == 0.0f) {
    if (s.fScale == 0.0f) s.fScale = s.fSpeed = 1.0f;
  } else {
    s.fScale = s.fSpeed = fScale;
  }
  out = StartLine("PLAY", s.szStreamUrl, s.ulAwaitCSeq) + SessionLine(s) + "Scale: " +
        RM_FormatFixed6(s.fScale) + "\r\n";
  if (s.llPlayTime && s.llEndTime)
    out += "Speed: " + RM_FormatFixed6(s.fSpeed) + "\r\nRange: " +
           ClockRange(s.llPlayTime, s.llEndTime) + "\r\n";
  else if (!s.bRangeGiven && !s.bPlayStarted)
    out += "Range: npt=0.000-\r\n";  // a resume or a new speed plays on from where it is
  out += AgentEnd();
  AddBackChannel(s, out);
  return RM_OK;
}

uint32_t RM_BuildControlPlay(const RM_SESSION_INFO_S& s, int32_t lMode, int64_t llTime,
                             std::string& out) {
  out = StartLine("PLAY", s.szStreamUrl, s.ulAwaitCSeq) + SessionLine(s) + "Scale: " +
        RM_FormatFixed6(s.fScale) + "\r\n";
  bool ranged = (lMode == RM_CTRL_SEEK || lMode == RM_CTRL_FRAME) && llTime != RM_CTRL_NO_TIME;
  if (ranged)
    out += "Speed: " + RM_FormatFixed6(s.fSpeed) + "\r\nRange: " + ClockRange(llTime, s.llEndTime) +
           "\r\n";
  out += AgentEnd();
  AddBackChannel(s, out);
  return RM_OK;
}

uint32_t RM_BuildSimple(const RM_SESSION_INFO_S& s, const char* pcMethod, std::string& out) {
  out = StartLine(pcMethod, s.szStreamUrl, s.ulAwaitCSeq) + SessionLine(s) + AgentEnd();
  return RM_OK;
}

uint32_t RM_BuildKeepStream(const RM_SESSION_INFO_S& s, std::string& out) {
  out = StartLine("ANNOUNCE", s.szStreamUrl, s.ulAwaitCSeq) + SessionLine(s) +
        "Content-Length: 24\r\nContent-Type: text/parameters\r\n\r\nANNOUNCE_KEEP_STREAM\r\n\r\n";
  return RM_OK;
}

std::string RM_DigestResponse(int32_t enAuthType, const char* pcUser, const char* pcRealm,
                              const char* pcPassword, const char* pcMethod, const char* pcUri,
                              const char* pcNonce) {
  auto hash = [enAuthType](const std::string& text) {
    char hex[65] = {};
    if (enAuthType == RM_AUTH_DIGEST_SHA256) {
      uint8_t d[32];
      Sha256_Digest(d, text.data(), text.size());
      Digest_ToHex(d, sizeof d, hex);
    } else {
      Md5_HexDigest(text.data(), hex, text.size());
    }
    return std::string(hex);
  };
  std::string ha1 = hash(std::string(pcUser) + ":" + pcRealm + ":" + pcPassword);
  std::string ha2 = hash(std::string(pcMethod) + ":" + pcUri);
  return hash(ha1 + ":" + pcNonce + ":" + ha2);
}

uint32_t RM_AddAuthorization(const RM_SESSION_INFO_S& s, const char* pcMethod, std::string& req) {
  std::string header;
  if (s.bAuthNeeded) {
    if (s.bCallerMode && (IsDigestType(s.enAuthType) || s.enAuthType == RM_AUTH_BASIC)) {
      header = CallerHeader(s, pcMethod);
    } else if (IsDigestType(s.enAuthType)) {
      header = DigestHeader(s, pcMethod);
    } else if (s.enAuthType == RM_AUTH_BASIC) {
      header = BasicHeader(s);
    } else {
      RM_LOG(2, "Session[S%03d] Invalid Authenticate Type:[%d].", s.lSessionNo, s.enAuthType);
      return RM_ERR_AUTH_TYPE;
    }
  } else if (s.bChallengePreset && IsPresetMethod(pcMethod)) {
    if (IsDigestType(s.enAuthType))
      header = DigestHeader(s, pcMethod);
    else
      RM_LOG(3, "Session[S%03d] Invalid Preset Authenticate Type:[%d].", s.lSessionNo,
             s.enAuthType);
  }
  if (!header.empty()) InsertAfterCSeq(req, header);
  return RM_OK;
}

std::string RM_MaskAuthorization(std::string_view req) {
  std::string out;
  size_t pos = 0;
  while (pos < req.size()) {
    size_t eol = req.find('\n', pos);
    size_t next = eol == std::string_view::npos ? req.size() : eol + 1;
    std::string_view line = req.substr(pos, next - pos);
    if (RM_StartsWithNoCase(line, "Authorization:")) {
      size_t cr = line.find('\r');
      out += "Authorization: ******";
      out += line.substr(cr == std::string_view::npos ? line.size() : cr);
    } else {
      out += line;
    }
    pos = next;
  }
  return out;
}

bool RM_AddFastplaySuffix(RM_SESSION_INFO_S& s) {
  std::string url(s.szStreamUrl);
  auto insertBeforeQuery = [&url](const char* plain, const char* slashed) {
    size_t q = url.find('?');
    if (q == std::string::npos)
      url += slashed;
    else
      url.insert(q, plain);
  };
  if (s.lStreamType == RM_STREAM_BACKCHANNEL)
    url += "/audiobackchl";
  else if (s.lStreamMode == RM_STREAM_MODE_AUDIO_ONLY)
    url += "/audio";
  else if (s.lStreamMode == RM_STREAM_MODE_VIDEO_ONLY)
    insertBeforeQuery("video", "/video");
  else
    insertBeforeQuery("videoaudio", "/videoaudio");
  return RM_CopyField(s.szStreamUrl, url);
}

uint32_t RM_MsgDescribe(RM_SESSION_S* p) {
  return SendRequest(p, "MsgDescribe", "DESCRIBE", [](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildDescribe(s, out);
  });
}

uint32_t RM_MsgFastplay(RM_SESSION_S* p) {
  return SendRequest(p, "MsgFastplay", "FASTPLAY", [](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildFastplay(s, out);
  });
}

uint32_t RM_MsgSetup(RM_SESSION_S* p, int32_t lTrack) {
  return SendRequest(p, "MsgSetup", "SETUP", [lTrack](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildSetup(s, lTrack, out);
  });
}

uint32_t RM_MsgPlay(RM_SESSION_S* p, float fScale) {
  return SendRequest(p, "MsgPlay", "PLAY", [fScale](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildPlay(s, fScale, out);
  });
}

uint32_t RM_MsgPause(RM_SESSION_S* p) {
  return SendRequest(p, "MsgPause", "PAUSE", [](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildSimple(s, "PAUSE", out);
  });
}

uint32_t RM_MsgTeardown(RM_SESSION_S* p) {
  return SendRequest(p, "MsgTeardown", "TEARDOWN", [](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildSimple(s, "TEARDOWN", out);
  });
}

uint32_t RM_MsgOption(RM_SESSION_S* p) {
  return SendRequest(p, "MsgOption", "OPTIONS", [](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildSimple(s, "OPTIONS", out);
  });
}

uint32_t RM_MsgKeepStream(RM_SESSION_S* p) {
  return SendRequest(p, "MsgKeepStream", "ANNOUNCE", [](RM_SESSION_INFO_S& s, std::string& out) {
    return RM_BuildKeepStream(s, out);
  });
}

uint32_t RM_StreamControl(RM_SESSION_S* p, int32_t lMode, int64_t llTime) {
  plat::LockGuard lock(p->oLock);
  uint32_t rc = RM_ControlState(p);
  if (rc != RM_OK) return rc;
  RM_SESSION_INFO_S& s = p->stInfo;
  rc = SendRequest(p, "MsgStreamControl", "PLAY", [lMode, llTime](RM_SESSION_INFO_S& si, std::string& out) {
    return RM_BuildControlPlay(si, lMode, llTime, out);
  });
  if (rc != RM_OK) {
    p->stLink.lState.store(SESSION_MSG_ERROR);
    RM_WakeMain();
    return rc;
  }
  // A PLAY sent again after a 401 starts from the position asked for here.
  if ((lMode == RM_CTRL_SEEK || lMode == RM_CTRL_FRAME) && llTime != RM_CTRL_NO_TIME)
    s.llPlayTime = llTime;
  s.lOptionResends = 0;
  p->stLink.lState.store(SESSION_PLAY_SEND);
  RM_LOG(4, "Session[S%03d] CSeq[%u] Control Msg Send, Wait Reply.", s.lSessionNo, s.ulAwaitCSeq);
  return RM_OK;
}

uint32_t RM_SetRsaKey(const RSA_INFO_S& stKey) {
  if (!IsHexField(stKey.szN, sizeof stKey.szN)) {
    RM_LOG(2, "Failed, Invalid RSA Modulus.");
    return RM_ERR_INVALID_VALUE;
  }
  RM_RSA_KEY_S& key = RsaKey();
  std::lock_guard<std::mutex> lk(key.oLock);
  key.stKey = stKey;
  key.bSet = true;
  return RM_OK;
}

void RM_GetRsaKey(RSA_INFO_S& stOut) {
  RM_RSA_KEY_S& key = RsaKey();
  std::lock_guard<std::mutex> lk(key.oLock);
  stOut = key.stKey;
}

uint32_t RM_GetAuthenticateInfo(std::string_view reply, RM_SESSION_INFO_S* pstInfo) {
  std::string_view head = RM_HeaderBlock(reply);
  std::string_view value;
  std::string_view digest;
  std::string_view basic;
  size_t from = 0;
  while (RM_GetHeader(head, "WWW-Authenticate", value, &from)) {
    if (digest.empty() && RM_StartsWithNoCase(value, "Digest")) digest = value.substr(6);
    if (basic.empty() && RM_StartsWithNoCase(value, "Basic")) basic = value.substr(5);
  }
  RM_SESSION_INFO_S& s = *pstInfo;
  if (digest.empty() && basic.empty()) {
    RM_LOG(2, "Failed, Authenticate Type is NONE.");
    return RM_ERR_AUTH_INFO;
  }
  std::string_view realm;
  std::string_view nonce;
  if (digest.empty()) {
    s.enAuthType = RM_AUTH_BASIC;
    GetAuthParam(basic, "realm", realm);
    return RM_CopyField(s.szRealm, realm) ? RM_OK : RM_ERR_TOO_LONG;
  }
  if (!GetAuthParam(digest, "realm", realm) || !GetAuthParam(digest, "nonce", nonce)) {
    RM_LOG(2, "Session[S%03d] Digest Challenge Without Realm or Nonce.", s.lSessionNo);
    return RM_ERR_NOT_FOUND;
  }
  std::string_view algorithm;
  std::string_view opaque;
  GetAuthParam(digest, "algorithm", algorithm);
  GetAuthParam(digest, "opaque", opaque);
  if (!RM_CopyField(s.szRealm, realm) || !RM_CopyField(s.szNonce, nonce) ||
      !RM_CopyField(s.szAlgorithm, algorithm) || !RM_CopyField(s.szOpaque, opaque)) {
    RM_LOG(2, "Session[S%03d] Digest Challenge Value Too Long.", s.lSessionNo);
    return RM_ERR_TOO_LONG;
  }
  s.enAuthType = RM_EqualNoCase(algorithm, "SHA-256") ? RM_AUTH_DIGEST_SHA256 : RM_AUTH_DIGEST_MD5;
  return RM_OK;
}

uint32_t RM_GetCurAuthenticateInfo(uint32_t ulSession, char* pcBuf, uint32_t ulSize) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  if (!pcBuf) return RM_ERR_NULL_PARAM;
  plat::LockGuard lock(p->oLock);
  const RM_SESSION_INFO_S& s = p->stInfo;
  if (p->stLink.lState.load() == SESSION_CLOSE) return RM_ERR_SESSION_CLOSED;
  std::string text;
  uint32_t need = 0;
  switch (s.enAuthType) {
    case RM_AUTH_DIGEST_MD5:
      text = RM_Format("%s:%s", s.szRealm, s.szNonce);
      need = 129;
      break;
    case RM_AUTH_DIGEST_SHA256:
      text = RM_Format("%s:%s:%s", s.szRealm, s.szNonce, s.szAlgorithm);
      need = 161;
      break;
    case RM_AUTH_BASIC:
      text = s.szRealm;
      need = 64;
      break;
    default:
      RM_LOG(2, "Not Find Authenticate Type.");
      return RM_ERR_AUTH_INFO;
  }
  if (ulSize <= need) return RM_ERR_TOO_LONG;
  RM_CopyField(pcBuf, ulSize, text);
  return RM_OK;
}

uint32_t RM_SetAuthenticateInfo(uint32_t ulSession, const char* pcText) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  if (!pcText) return RM_ERR_NULL_PARAM;
  plat::LockGuard lock(p->oLock);
  RM_SESSION_INFO_S& s = p->stInfo;
  if (p->stLink.lState.load() == SESSION_CLOSE) return RM_ERR_SESSION_CLOSED;
  // Only a session that waits for the caller's answer to a challenge may resume.
  if (!s.bCallerMode || s.lResumeState == SESSION_CLOSE) return RM_ERR_BUSY;
  std::string_view text(pcText);
  if (s.enAuthType == RM_AUTH_BASIC) {
    size_t pos = text.find("Basic");
    if (pos == std::string_view::npos) return RM_ERR_NOT_FOUND;
    std::string_view cred = text.substr(std::min(text.size(), pos + 6));
    if (!RM_CopyField(s.aszCallerResp[RM_RESP_SETUP], cred)) return RM_ERR_AUTH_TEXT;
  } else if (IsDigestType(s.enAuthType)) {
    struct Target {
      const char* name;
      char* field;
      size_t cap;
    };
    const Target targets[] = {
        {"realm", s.szRealm, sizeof s.szRealm},
        {"nonce", s.szNonce, sizeof s.szNonce},
        {"username", s.szUser, sizeof s.szUser},
        {"uri", s.szCallerUri, sizeof s.szCallerUri},
        {"OptionResponse", s.aszCallerResp[RM_RESP_OPTIONS], 36},
        {"SetupResponse", s.aszCallerResp[RM_RESP_SETUP], 36},
        {"DescribeResponse", s.aszCallerResp[RM_RESP_DESCRIBE], 36},
        {"PlayResponse", s.aszCallerResp[RM_RESP_PLAY], 36},
        {"TeardownResponse", s.aszCallerResp[RM_RESP_TEARDOWN], 36},
        {"KeepStreamResponse", s.aszCallerResp[RM_RESP_KEEPSTREAM], 36},
        {"algorithm", s.szAlgorithm, sizeof s.szAlgorithm},
    };
    size_t count = s.enAuthType == RM_AUTH_DIGEST_SHA256 ? 11 : 10;
    for (size_t i = 0; i < count; ++i) {
      std::string_view value;
      if (!GetQuoted(text, targets[i].name, value) ||
          !RM_CopyField(targets[i].field, targets[i].cap, value)) {
        RM_LOG(2, "Session[S%03d] Not Find StartTarget:%s", s.lSessionNo, targets[i].name);
        return RM_ERR_AUTH_TEXT;
      }
    }
  } else {
    return RM_ERR_AUTH_INFO;
  }
  p->stLink.lState.store(s.lResumeState);
  s.lResumeState = SESSION_CLOSE;
  RM_WakeMain();
  return RM_OK;
}
