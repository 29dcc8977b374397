/*
 * Takes RTSP URLs apart into login part, host and port, and wraps socket addresses, connecting and
 * name lookup. RetrieveIPandPort hands the text after the scheme to the IPv4, IPv6 and domain
 * parsers in turn until one returns 0. They do not know a login part and would read the user name
 * as the host, so RetrieveUserAndPass has to run first. Lookups go through Net_ResolveHost to the
 * function held in g_pfnResolver, the one piece of state shared here. Where a whole URL is logged,
 * it passes through MaskUrlCredentials.
 */
#include "base/net_util.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/common_resources.h"
#include "base/log.h"
#include "platform/net.h"
#include "url_userinfo.h"

namespace {

constexpr size_t kMinUrlLen = 20;
// One less than the 64 bytes of RtspServerAddr::szHost, which leaves room for the NUL.
constexpr size_t kHostMax = 63;
const char kRtspHead[] = "rtsp://";
constexpr size_t kRtspHeadLen = sizeof kRtspHead - 1;

bool SystemResolve(const char* pszName, std::vector<std::string>& vecAddrs) {
  addrinfo stHints{};
  stHints.ai_family = AF_INET;
  // One socket type, so that getaddrinfo lists an address once and not once per type.
  stHints.ai_socktype = SOCK_STREAM;
  addrinfo* pList = nullptr;
  if (getaddrinfo(pszName, nullptr, &stHints, &pList) != 0) return false;
  for (addrinfo* p = pList; p; p = p->ai_next) {
    char szText[INET_ADDRSTRLEN];
    const auto* pIn = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    if (inet_ntop(AF_INET, &pIn->sin_addr, szText, sizeof szText)) vecAddrs.push_back(szText);
  }
  freeaddrinfo(pList);
  return !vecAddrs.empty();
}

// Atomic, so it can be swapped while other threads resolve names. Net_SetHostResolver turns null
// into SystemResolve, so a loaded pointer can be called without a test.
std::atomic<HostResolver> g_pfnResolver{SystemResolve};

// Both lie below 0, so no port number can be mistaken for them.
enum PortScan { PORT_NONE = -1, PORT_BAD = -2 };

// The port after the given lead-in (":" or "]:"): the number, PORT_NONE when there is no
// number (the default port applies), PORT_BAD when it lies outside 1-65535.
int ScanPort(const char* p, const char* pszLead) {
  size_t n = std::strlen(pszLead);
  if (std::strncmp(p, pszLead, n) != 0) return PORT_NONE;
  p += n;
  long lPort = 0;
  int lDigits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // At most six digits are taken, so the number stays below 1000000 and cannot overflow. "65536"
    // gets as far as the range check below, while a lead-in without digits, as in ":/ch1", means
    // the default port.
    if (++lDigits > 6) return PORT_BAD;
    lPort = lPort * 10 + (*p - '0');
  }
  if (lDigits == 0) return PORT_NONE;
  return lPort >= 1 && lPort <= 65535 ? int(lPort) : PORT_BAD;
}

// Called by the parsers after their last check, which is what keeps the record unchanged on
// failure.
void FillAddr(RtspServerAddr* pstAddr, int lKind, int lPort, const char* pszHost) {
  pstAddr->lKind = lKind;
  pstAddr->lPort = lPort;
  std::snprintf(pstAddr->szHost, sizeof pstAddr->szHost, "%s", pszHost);
}

bool IsHex(char c, int* plValue) {
  if (c >= '0' && c <= '9')
    *plValue = c - '0';
  else if (c >= 'a' && c <= 'f')
    *plValue = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    *plValue = c - 'A' + 10;
  else
    return false;
  return true;
}

// The end of the user-and-password part, found as the RTSP library finds it, or npos.
size_t CredentialsEnd(const std::string& strUrl) {
  size_t ulColon = 0;
  size_t ulAt = 0;
  return Url_FindUserInfo(strUrl, kRtspHeadLen, ulColon, ulAt) ? ulAt : std::string::npos;
}

}  // namespace

// Cuts up to the last '@', so a password that holds one leaves no remainder: "u:p@w@host/1" after
// the scheme becomes "host/1". An '@' in the path makes it cut more, not less.
std::string MaskUrlCredentials(const std::string& strUrl) {
  size_t ulScheme = strUrl.find("://");
  size_t ulStart = ulScheme == std::string::npos ? 0 : ulScheme + 3;
  size_t ulAt = strUrl.rfind('@');
  if (ulAt == std::string::npos || ulAt < ulStart) return strUrl;
  return strUrl.substr(0, ulStart) + strUrl.substr(ulAt + 1);
}

int RetrieveUserAndPass(std::string& strUrl) {
  if (strUrl.size() < kMinUrlLen) {
    WRITE_LOG("Invalid URL, Len[%d] Less Than Min Size[%d].\n", int(strUrl.size()),
              int(kMinUrlLen));
    return 2;
  }
  if (strncasecmp(strUrl.c_str(), kRtspHead, kRtspHeadLen) != 0) {
    WRITE_LOG("Invalid URL, Not Standard Head:%s.\n", MaskUrlCredentials(strUrl).c_str());
    return 2;
  }
  size_t ulColon = strUrl.find(':', kRtspHeadLen);
  if (ulColon == std::string::npos) {
    WRITE_LOG("Invalid URL(%s), Wrong Format, Not Find : Mark.\n",
              MaskUrlCredentials(strUrl).c_str());
    return 2;
  }
  size_t ulAt = CredentialsEnd(strUrl);
  if (ulAt == std::string::npos) {
    WRITE_LOG("RetrieveUserAndPass Failed, Invalid Url, Can't Find User And Passwd.\n");
    return 2;
  }
  // ulAt is the index of '@' in the whole URL. With "ab:cd@" after the scheme it is 12, and 12 + 1
  // - 7 removes those six characters.
  strUrl.erase(kRtspHeadLen, ulAt + 1 - kRtspHeadLen);
  return 0;
}

int RetrieveIPandPort(const std::string& strUrl, RtspServerAddr& stAddr) {
  if (strUrl.size() < kMinUrlLen) {
    WRITE_LOG("Invalid URL(%s), Length Less Than Min Len.\n", MaskUrlCredentials(strUrl).c_str());
    return 2;
  }
  if (strUrl.compare(0, kRtspHeadLen, kRtspHead) != 0) {
    WRITE_LOG("Invalid URL(%s), Not Standard Head.\n", MaskUrlCredentials(strUrl).c_str());
    return 2;
  }
  const char* pszRest = strUrl.c_str() + kRtspHeadLen;
  // The order matters: the domain parser accepts nearly any text up to ':' or '/', so tried
  // earlier it would send an IPv4 address to the resolver and cut a bracketed IPv6 one at its
  // first colon.
  if (RetrieveIPandPortFromIPV4(pszRest, &stAddr) == 0) return 0;
  WRITE_LOG("RetrieveIPandPort, URL Not Find IPV4, Try IPV6.\n");
  if (RetrieveIPandPortFromIPV6(pszRest, &stAddr) == 0) return 0;
  WRITE_LOG("RetrieveIPandPort, URL Not Find IPV6, Try Domain.\n");
  if (RetrieveIPandPortFromDomain(pszRest, &stAddr) == 0) return 0;
  WRITE_LOG("RetrieveIPandPort, URL Not Find Domain, Invalid RTSP URL \n");
  return 1;
}

int RetrieveIPandPortFromIPV4(const char* pszUrl, RtspServerAddr* pstAddr) {
  if (!pszUrl || !pstAddr) return 2;
  char szHost[kHostMax + 1];
  size_t n = 0;
  int lDots = 0, lGroup = -1;  // -1: no digit in the current group yet
  bool bBracket = false;
  const char* p = pszUrl;
  int lPort = kRtspDefaultPort;
  for (;; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      lGroup = (lGroup < 0 ? 0 : lGroup) * 10 + (c - '0');
      // Tested at each digit, so the group cannot overflow. An IPv6 text that begins with "2001:"
      // fails here on its fourth digit and is left to the next parser.
      if (lGroup > 255 || n >= kHostMax) return 1;
      szHost[n++] = c;
    } else if (c == '.') {
      if (lGroup < 0 || lDots >= 3 || n >= kHostMax) return 1;
      lDots++;
      lGroup = -1;
      szHost[n++] = c;
    } else if (c == '[') {
      bBracket = true;
    } else if (c == ']' || c == ':' || c == '/' || c == '\0') {
      if (lGroup < 0 || (c != ']' && lDots != 3)) return 1;
      if (c == ']' && !bBracket) WRITE_LOG("URL not find '[' \n");
      if (c == ']' || c == ':') lPort = ScanPort(p, c == ']' ? "]:" : ":");
      break;
    } else {
      return 1;
    }
  }
  szHost[n] = '\0';
  WRITE_LOG("RetrieveIPandPortFromIPV4 Get IPV4.\n");
  if (lPort == PORT_BAD) {
    WRITE_LOG("RetrieveIPandPortFromIPV4 Invalid Server Port.\n");
    return 1;
  }
  if (lPort == PORT_NONE) {
    WRITE_LOG("RetrieveIPandPortFromIPV4 Retrieve Server Port Failed, Use Default 554 Port.\n");
    lPort = kRtspDefaultPort;
  }
  FillAddr(pstAddr, NET_ADDR_IPV4, lPort, szHost);
  WRITE_LOG("RetrieveIPandPortFromIPV4 Retrieve IPV4&Port Success, Dest:[%s:%d].\n", szHost, lPort);
  return 0;
}

// A full address has eight groups and so seven colons; an eighth colon starts the port.
// "1:2:3:4:5:6:7:8:554" gives the host "1:2:3:4:5:6:7:8" and port 554. A shortened form such as
// "::1" has fewer colons and therefore has to end with ']'.
int RetrieveIPandPortFromIPV6(const char* pszUrl, RtspServerAddr* pstAddr) {
  if (!pszUrl || !pstAddr) return 2;
  char szHost[kHostMax + 1];
  size_t n = 0;
  int lSeps = 0, lDigits = 0, lValue;
  const char* p = pszUrl;
  int lPort = kRtspDefaultPort;
  const char* pszPortFailed = nullptr;
  for (;; ++p) {
    char c = *p;
    if (IsHex(c, &lValue)) {
      if (++lDigits > 4 || n >= kHostMax) return 1;  // a group holds at most 0xFFFF
      szHost[n++] = c;
    } else if (c == ':' && lSeps < 7) {
      if (n >= kHostMax) return 1;
      lSeps++;
      lDigits = 0;
      szHost[n++] = c;
    } else if (c == ':') {
      WRITE_LOG("RRetrieveIPandPortFromIPV6 Get IPV6.\n");
      lPort = ScanPort(p, ":");
      pszPortFailed =
          "RetrieveIPandPortFromIPV6 Retrieve Server Port Failed, Use Default 554 Port.\n";
      break;
    } else if (c == '[') {
      continue;
    } else if (c == ']') {
      WRITE_LOG("RetrieveIPandPortFromIPV6 Get IPV6. \n");
      lPort = ScanPort(p, "]:");
      pszPortFailed =
          "RetrieveIPandPortFromIPV6 Retrieve Server Port Failed, Use Default 554 Port \n";
      break;
    } else if ((c == '/' || c == '\0') && lSeps == 7) {
      WRITE_LOG("RetrieveIPandPortFromIPV6 Get IPV6.\n");
      break;
    } else {
      return 1;
    }
  }
  szHost[n] = '\0';
  if (lPort == PORT_BAD) {
    WRITE_LOG("RetrieveIPandPortFromIPV6 Invalid Server Port.\n");
    return 1;
  }
  if (lPort == PORT_NONE) {
    WRITE_LOG("%s", pszPortFailed);
    lPort = kRtspDefaultPort;
  }
  FillAddr(pstAddr, NET_ADDR_IPV6, lPort, szHost);
  WRITE_LOG("RetrieveIPandPortFromIPV6 Retrieve IPV6&Port Success, Dest:[%s:%d]. \n", szHost,
            lPort);
  return 0;
}

// The text up to the first ':' or '/' is the name. The port is settled before the lookup, so a bad
// one costs no resolver call, and the record receives the resolved address, not the name.
int RetrieveIPandPortFromDomain(const char* pszUrl, RtspServerAddr* pstAddr) {
  if (!pszUrl || !pstAddr) return 2;
  size_t n = std::strcspn(pszUrl, ":/");
  if (n == 0 || n > kHostMax) return 1;
  std::string strName(pszUrl, n);
  int lPort = kRtspDefaultPort;
  if (pszUrl[n] == ':') {
    lPort = ScanPort(pszUrl + n, ":");
    if (lPort == PORT_BAD) {
      WRITE_LOG("RetrieveIPandPortFromDomain Invalid Server Port.\n");
      return 1;
    }
    if (lPort == PORT_NONE) {
      WRITE_LOG("RetrieveIPandPortFromDomain Retrieve Server Port Failed, Use Default 554 Port.\n");
      lPort = kRtspDefaultPort;
    }
    WRITE_LOG("RetrieveIPandPortFromDomain Get Domain.\n");
  } else {
    WRITE_LOG("RetrieveIPandPortFromDomain Get it.\n");
  }
  std::vector<std::string> vecAddrs;
  if (!Net_ResolveHost(strName.c_str(), vecAddrs)) {
    WRITE_LOG("RetrieveIPandPortFromDomain Get It Failed.\n");
    return 1;
  }
  FillAddr(pstAddr, NET_ADDR_IPV4, lPort, vecAddrs[0].c_str());
  WRITE_LOG("RetrieveIPandPortFromDomain Retrieve IP&Port Success, Dest:[%s:%d].\n",
            pstAddr->szHost, lPort);
  return 0;
}

int Net_Inet_Ntop(int lFamily, const void* pAddr, char* pszOut, size_t ulSize) {
  if (!pAddr || !pszOut) return 1;
  return inet_ntop(lFamily, pAddr, pszOut, socklen_t(ulSize)) ? 0 : 1;
}

// Takes the text between the brackets, so "[::1]:80" reads as "::1". An unbracketed text is cut at
// 63 characters; an IPv6 text has at most 45, so inet_pton refuses a cut one.
int Net_Inet_Pton(const char* pszText, in6_addr* pstOut) {
  if (!pszText || !pstOut) return 1;
  char szAddr[kHostMax + 1];
  if (pszText[0] == '[') {
    size_t n = std::strcspn(pszText + 1, "]");
    if (n > kHostMax) return 1;
    std::snprintf(szAddr, sizeof szAddr, "%.*s", int(n), pszText + 1);
  } else {
    std::snprintf(szAddr, sizeof szAddr, "%s", pszText);
  }
  return inet_pton(AF_INET6, szAddr, pstOut) == 1 ? 0 : 1;
}

int Net_AddrType_Get(const char* pszText, int* plKind) {
  if (!pszText || !plKind) return 2;
  size_t n = std::strcspn(pszText, ".:");
  *plKind = pszText[n] == '.'   ? NET_ADDR_IPV4
            : pszText[n] == ':' ? NET_ADDR_IPV6
                                : NET_ADDR_UNKNOWN;
  return 0;
}

int Net_Socket_Create(int lKind, int lType, int lProtocol) {
  return lKind == NET_ADDR_IPV6 ? socket(AF_INET6, lType, lProtocol) : -1;
}

int Net_Sockaddr_Create(int lKind, const char* pszAddr, int lPort, sockaddr_storage& stAddr,
                        socklen_t& ulLen) {
  if (!pszAddr || lPort < 0 || lPort > 65535) return 2;
  // Zeroed so that fields not set below, such as the IPv6 flow information and scope, are 0. ulLen
  // is written on success alone.
  stAddr = sockaddr_storage{};
  if (lKind == NET_ADDR_IPV4) {
    auto* pIn = reinterpret_cast<sockaddr_in*>(&stAddr);
    pIn->sin_family = AF_INET;
    pIn->sin_port = htons(uint16_t(lPort));
    if (inet_pton(AF_INET, pszAddr, &pIn->sin_addr) != 1) return 1;
    ulLen = sizeof(sockaddr_in);
    return 0;
  }
  if (lKind == NET_ADDR_IPV6) {
    auto* pIn6 = reinterpret_cast<sockaddr_in6*>(&stAddr);
    pIn6->sin6_family = AF_INET6;
    pIn6->sin6_port = htons(uint16_t(lPort));
    int lRet = Net_Inet_Pton(pszAddr, &pIn6->sin6_addr);
    if (lRet != 0) {
      WRITE_LOG("INET_PTON_PF Failed, Not Get IPV6 Info, Err:%d.\n", lRet);
      return lRet;
    }
    ulLen = sizeof(sockaddr_in6);
    return 0;
  }
  return 2;
}

int Net_Socket_SetReuseAddr(int fd) {
  int lOn = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &lOn, sizeof lOn) == 0 ? 0 : -1;
}

int Net_Socket_Bind(int fd, const sockaddr* pstAddr, socklen_t ulLen) {
  return bind(fd, pstAddr, ulLen) == 0 ? 0 : -1;
}

int Net_Socket_Close(int& fd) { return plat::CloseSocket(fd) == 0 ? 0 : -1; }

// EINPROGRESS counts as success: on a non-blocking socket the connection may still be under way
// when 0 comes back, and the caller has to wait for it. A bad address returns before connect and
// leaves fd open; a failed connect closes it.
int CommonResources::SubSocketConnect(int& fd, const char* pszAddr, int lPort, int lKind) {
  sockaddr_storage stAddr;
  socklen_t ulLen = 0;
  int lRet = Net_Sockaddr_Create(lKind, pszAddr, lPort, stAddr, ulLen);
  if (lRet != 0) {
    WRITE_LOG("Net_Sockaddr_Create Failed: ulRet: %d. \n", lRet);
    return lRet;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&stAddr), ulLen) == 0 || errno == EINPROGRESS)
    return 0;
  // Logged before CloseSocket, which could change errno.
  WRITE_LOG("Connect Socket: Error[%ld] \n", long(errno));
  plat::CloseSocket(fd);
  return 1;
}

std::string SwitchDomainToIP(const std::string& strName) {
  std::vector<std::string> vecAddrs;
  // Several addresses: the first answers, so the reply stays one address.
  if (Net_ResolveHost(strName.c_str(), vecAddrs)) {
    WRITE_LOG("DomainName Is = %s, IP Is = %s. \n", strName.c_str(), vecAddrs[0].c_str());
    return vecAddrs[0];
  }
  // Reached when the lookup failed, so a resolved localhost wins over this fixed answer.
  if (strName == "localhost") {
    WRITE_LOG("DomainName Is LocalHost.\n");
    return "127.0.0.1";
  }
  WRITE_LOG("DomainName Is NULL Errno:[%3d].\n", errno);
  return "";
}

void Net_SetHostResolver(HostResolver pfnResolver) {
  g_pfnResolver = pfnResolver ? pfnResolver : SystemResolve;
}

// Clears the list first, since SystemResolve appends to it. True means at least one entry, which
// is why callers read vecAddrs[0] without a test.
bool Net_ResolveHost(const char* pszName, std::vector<std::string>& vecAddrs) {
  vecAddrs.clear();
  return pszName && g_pfnResolver.load()(pszName, vecAddrs) && !vecAddrs.empty();
}
