/*
 * Opens ports on the local internet gateway by UPnP: a multicast search finds it, its XML
 * description gives the control and SCPD URLs, and SOAP posts read the external address and query,
 * add or delete mappings. Each HTTP exchange has its own connection and feeds an incremental
 * reader until the body is complete. The ZOKA_ calls keep the mappings they added in a list under
 * one recursive lock, with a local address looked up once. When the gateway's table is full,
 * listed mappings whose local port is free again are deleted and the search is repeated.
 * RM_UpnpCleanup empties the list.
 */
#include "upnp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ZQRM_Module.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "rm_util.h"
#include "ywr_rm.h"

namespace {

constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
constexpr const char* kSearch =
    "M-SEARCH * HTTP/1.1 \r\nHOST: 239.255.255.250:1900\r\nST: upnp:rootdevice\r\nMX: 3\r\n"
    "MAN: \"ssdp:discover\"\r\n\r\n";
// Gateways delay their answer by up to MX seconds: answers are read for MX + 1 s.
constexpr int kSsdpWindowMs = (3 + 1) * 1000;
constexpr size_t kSsdpAnswerLen = 1024;
constexpr size_t kHttpChunkLen = 2048;
constexpr int kHttpRecvMs = 3000;
constexpr int kConnectMs = 3000;
// A whole HTTP response, however the gateway trickles it.
constexpr int kHttpTotalMs = 10000;
// Bounds on what a gateway may make this process hold. A response that exceeds either one is
// dropped whole, not cut.
constexpr size_t kMaxHttpHeader = 16 * 1024;
constexpr size_t kMaxHttpContent = 1024 * 1024;
constexpr size_t kMaxSoapHeader = 511;
constexpr size_t kMaxEnvelope = 2048;
constexpr uint32_t kMinPort = 20000;
constexpr uint32_t kMaxPort = 40000;
// External ports tried upward from the local port: each try costs the gateway two requests.
constexpr uint32_t kPortTries = 32;
constexpr const char* kServiceV1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kServicePrefix = "urn:schemas-upnp-org:service:WANIPConnection:";

const char* const kTypeNames[UPNP_TYPE_COUNT] = {
    "RemoteHost",     "ExternalPort",       "PortMappingProtocol",    "InternalPort",
    "InternalClient", "PortMappingEnabled", "PortMappingDescription", "PortMappingLeaseDuration"};
const char* const kTypeDefaults[UPNP_TYPE_COUNT] = {"string", "ui2",    "string", "ui2",
                                                    "string", "boolean", "string", "ui4"};
// Indexes into both tables above and into aszType; all of them must keep this order, or an
// argument is sent with another one's type.
enum { T_REMOTE_HOST, T_EXTERNAL_PORT, T_PROTOCOL, T_INTERNAL_PORT, T_CLIENT, T_ENABLED, T_DESC,
       T_LEASE };

plat::CallbackSlot<UPNP_LOG_CALLBACK_PF> g_stUpnpLog;

void UPNP_WriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                   const char* pcFmt, ...) __attribute__((format(printf, 5, 6)));
void UPNP_WriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                   const char* pcFmt, ...) {
  va_list ap;
  va_start(ap, pcFmt);
  plat::CallSlot(&g_stUpnpLog, [&](const plat::CallbackEntry<UPNP_LOG_CALLBACK_PF>& e) {
    RM_EmitLog(e.pfnCallBack, lLevel, pcFile, lLine, pcFunc, pcFmt, ap);
  });
  va_end(ap);
}
#define UPNP_LOG(level, ...) UPNP_WriteLog(level, __FILE__, __LINE__, __func__, __VA_ARGS__)

// A dotted IPv4 text as a host-order number; 0.0.0.0 for anything else.
uint32_t Quad(const char* text) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// At most n characters of a text, for the comparisons the gateway's fields get.
std::string_view Head(std::string_view text, size_t n) { return text.substr(0, n); }

// ---- Adapters ----

std::string UPNP_GetNetMask(const char* pcLocal) {
  ifaddrs* list = nullptr;
  std::string mask;
  if (!pcLocal || getifaddrs(&list) != 0) return mask;
  for (ifaddrs* i = list; i && mask.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, addr, sizeof addr);
    if (Head(addr, 15) != Head(pcLocal, 15)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, text,
              sizeof text);
    mask = text;
  }
  freeifaddrs(list);
  return mask;
}

int32_t UPNP_IsSameSegment(const char* pcLocal, const char* pcOther) {
  uint32_t mask = Quad(UPNP_GetNetMask(pcLocal).c_str());
  // Both addresses keep only their network bits: under a 24-bit mask, hosts 5 and 200 of one
  // network reduce to the same number and give 1.
  return (Quad(pcLocal) & mask) == (Quad(pcOther) & mask) ? 1 : 0;
}

// ---- Sockets ----

// Receives once into buf (size + 1 bytes, NUL-terminated): the bytes received, or -1 after
// the attempts failed or timed out.
int32_t UPNP_ReceiveData(int fd, size_t size, int timeoutMs, char* buf, int attempts = 2) {
  // Timeouts and errors each use up an attempt, so with the default of two and a 3000 ms timeout a
  // silent peer holds the caller for about 6 s.
  for (int i = 0; i < attempts; ++i) {
    int w = plat::WaitReadable(fd, timeoutMs);
    if (w == 0) {
      UPNP_LOG(2, "Select Timeout.");
      continue;
    }
    if (w < 0) {
      UPNP_LOG(2, "Select Error.");
      continue;
    }
    ssize_t n = recv(fd, buf, size, 0);
    if (n < 0) {
      UPNP_LOG(2, "Recv Error.");
      continue;
    }
    // Index n is at most size, which is why the buffer needs its extra byte. On a TCP connection a
    // return of 0 means that the peer has closed it.
    buf[n] = '\0';
    return int32_t(n);
  }
  return -1;
}

// No name lookup takes place: the address must be dotted IPv4 text. The descriptor returned on
// success belongs to the caller, who has to close it.
int UPNP_ConnectHost(const char* pcAddr, uint16_t usPort) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(usPort);
  if (!pcAddr || inet_pton(AF_INET, pcAddr, &sin.sin_addr) != 1) {
    UPNP_LOG(2, "Connect Failed, Errno[%d].", EINVAL);
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    UPNP_LOG(2, "Socket Failed.");
    return -1;
  }
  int err = plat::ConnectWithin(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin, kConnectMs);
  if (err != 0) {
    UPNP_LOG(2, "Connect Failed, Errno[%d].", err);
    close(fd);
    return -1;
  }
  return fd;
}

// The content of the response on fd; empty when there is none or it outgrew its bounds.
std::string UPNP_GetHttpResponse(int fd) {
  UPNP_HTTP_READER_S r;
  char buf[kHttpChunkLen + 1];
  uint64_t deadline = plat::MonoMs() + kHttpTotalMs;
  bool done = false;
  // The deadline is tested between receives only, so one that starts just before it can still run
  // through its own timeouts.
  while (!done && plat::MonoMs() < deadline) {
    int32_t n = UPNP_ReceiveData(fd, kHttpChunkLen, kHttpRecvMs, buf);
    // Without a Content-Length the peer's close ends the response, so 0 bytes is a normal end here
    // and the content gathered so far is returned.
    if (n <= 0) break;
    done = UPNP_HttpFeed(r, std::string_view(buf, size_t(n)));
  }
  if (r.bFailed) return {};
  return r.strContent;
}

std::string Miniwget(const char* pcHost, const char* pcPath, uint16_t usPort) {
  if (!pcHost || !*pcHost) {
    UPNP_LOG(2, "Host Is Empty.");
    return {};
  }
  int fd = UPNP_ConnectHost(pcHost, usPort);
  if (fd < 0) return {};
  std::string req = RM_Format(
      "GET /%s HTTP/1.1\r\nHost: %s:%d\r\nConnection: Close\r\nUser-Agent: MSWindows/6.1.7601, "
      "UPnP/1.1\r\n\r\n",
      pcPath, pcHost, int(usPort));
  std::string body;
  if (plat::SendAll(fd, req.data(), req.size(), kHttpRecvMs) == 0) body = UPNP_GetHttpResponse(fd);
  plat::CloseSocket(fd);
  return body;
}

// ---- SOAP ----

int32_t SoapPostSubmit(int fd, const char* pcControlUrl, const char* pcHost, uint16_t usPort,
                       const char* pcAction, const std::string& envelope) {
  std::string port = usPort == 80 ? std::string() : RM_Format(":%d", int(usPort));
  std::string head = RM_Format(
      "POST %s HTTP/1.1\r\nHost: %s%s\r\nUser-Agent: MSWindows/6.1.7601, UPnP/1.0\r\n"
      "Content-Length: %d\r\nContent-Type: text/xml\r\nSOAPAction: \"%s#%s\"\r\n"
      "Connection: Close\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n",
      pcControlUrl, pcHost, port.c_str(), int(envelope.size()), kServiceV1, pcAction);
  if (head.size() > kMaxSoapHeader) return -1;
  std::string all = head + envelope;
  if (plat::SendAll(fd, all.data(), all.size(), kHttpRecvMs) != 0) return -1;
  return int32_t(all.size());
}

std::string UPNP_Envelope(const char* pcAction, const std::string* args) {
  std::string env = RM_Format(
      "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>"
      "<m:%s xmlns:m=\"%s\">%s</m:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>",
      pcAction, kServiceV1, args ? args->c_str() : "", pcAction);
  // An action without arguments gets a closing line break. It belongs to the envelope, so
  // Content-Length, computed later from its size, counts it.
  if (!args) env += "\r\n";
  return env;
}

std::string UPNP_Arg(const char* pcName, const char* pcType, const std::string& value) {
  return RM_Format("<%s xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"%s\">%s</%s>",
                   pcName, pcType, value.c_str(), pcName);
}

// The body of the gateway's reply to one action; empty when there is none.
std::string UPNP_SoapCommand(const std::string* args, const UPNP_GATEWAY_S& gw,
                             const char* pcAction) {
  std::string env = UPNP_Envelope(pcAction, args);
  if (env.size() > kMaxEnvelope) return {};
  int fd = UPNP_ConnectHost(gw.szAddr, gw.usPort);
  if (fd < 0) {
    UPNP_LOG(2, "UPNP_ConnectHost Failed.");
    return {};
  }
  std::string body;
  if (SoapPostSubmit(fd, gw.szControlUrl, gw.szAddr, gw.usPort, pcAction, env) < 0)
    UPNP_LOG(2, "SoapPostSubmit Failed.");
  else
    body = UPNP_GetHttpResponse(fd);
  plat::CloseSocket(fd);
  return body;
}

// ---- Gateway description ----

int32_t UPNP_GetServiceUrls(UPNP_GATEWAY_S& gw) {
  // Needs the address, port and path that UPNP_ParseSsdpAnswer left in gw, and adds the control
  // and SCPD URLs to the same record.
  std::string desc = Miniwget(gw.szAddr, gw.szDescPath, gw.usPort);
  if (desc.empty()) {
    UPNP_LOG(2, "Miniwget Failed, Xmlbuf Is Empty.");
    return -1;
  }
  return UPNP_ParseServiceUrls(desc, gw);
}

void UPNP_GetPortMappingDataTypes(const UPNP_GATEWAY_S& gw, UPNP_DATA_TYPES_S& types) {
  types = {};
  std::string scpd = Miniwget(gw.szAddr, gw.szScpdUrl, gw.usPort);
  if (!scpd.empty()) UPNP_ParseDataTypes(scpd, types);
}

// Sends the search from the local address: the socket the answers come to, or -1.
int UPNP_SendSearch(const char* pcLocal) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    UPNP_LOG(2, "Socket Failed, Error[%d].", errno);
    return -1;
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    UPNP_LOG(2, "Setsockopt Failed, Error[%d].", errno);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(Quad(pcLocal));
  // Binding does not choose the interface of multicast: the search leaves by the local one.
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr) != 0)
    UPNP_LOG(2, "Setsockopt Failed, Error[%d].", errno);
  // The port is left 0, so the system picks one; gateways send their answers back to it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    UPNP_LOG(2, "Bind Failed, Error[%d].", errno);
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSsdpPort);
  inet_pton(AF_INET, kSsdpGroup, &to.sin_addr);
  if (sendto(fd, kSearch, strlen(kSearch), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
             sizeof to) < 0) {
    UPNP_LOG(2, "Send Data Failed, Error[%d].", errno);
    close(fd);
    return -1;
  }
  return fd;
}

// One SSDP answer: 0 for a gateway in the local subnet whose description has the service
// (gw filled), 1 for an unusable answer, 2 when the description lacks the service.
int32_t UPNP_TryAnswer(const char* pcLocal, const char* pcAnswer, UPNP_GATEWAY_S& gw) {
  if (UPNP_ParseSsdpAnswer(pcAnswer, gw) != 0) return 1;
  // Tested before the description is fetched, so no HTTP request goes to an address outside the
  // local subnet.
  if (!UPNP_IsSameSegment(pcLocal, gw.szAddr)) {
    UPNP_LOG(2, "Gateway[%s] Not In Local Segment.", gw.szAddr);
    return 1;
  }
  return UPNP_GetServiceUrls(gw) == 0 ? 0 : 2;
}

// Discovery: the first answer within the window that leads to the service. 0 (gw filled),
// 1 only unusable answers, 2 a gateway answered without the service, -1 no answer or socket.
int32_t UPNP_SsdpDiscover(const char* pcLocal, UPNP_GATEWAY_S& gw) {
  int fd = UPNP_SendSearch(pcLocal);
  if (fd < 0) return -1;
  int32_t best = -1;
  char buf[kSsdpAnswerLen + 1];
  uint64_t deadline = plat::MonoMs() + kSsdpWindowMs;
  for (uint64_t now = plat::MonoMs(); best != 0 && now < deadline; now = plat::MonoMs()) {
    // One attempt with the rest of the window as its timeout keeps the listening inside the
    // window; only the description fetch for an answer already received can run past it.
    if (UPNP_ReceiveData(fd, kSsdpAnswerLen, int(deadline - now), buf, 1) < 0) break;
    int32_t rc = UPNP_TryAnswer(pcLocal, buf, gw);
    // The codes rank as -1, 1, 2, so the maximum keeps the most telling failure: answers rated 1,
    // 2, 1 end as 2. Success is 0 and would lose to 1 or 2, so it is set apart.
    best = rc == 0 ? 0 : std::max(best, rc);
  }
  if (best < 0) UPNP_LOG(2, "UPNP_ReceiveData Failed.");
  close(fd);
  return best;
}

// ---- Actions ----

int32_t GetExternalIPAddress(char* pcWanIP, const UPNP_GATEWAY_S& gw) {
  if (!pcWanIP) return 1;
  std::string reply = UPNP_SoapCommand(nullptr, gw, "GetExternalIPAddress");
  if (reply.empty()) {
    UPNP_LOG(2, "GetExternalIPAddress HttpResponse NULL.");
    return -1;
  }
  // Room for 16 means 15 characters and the terminator, the longest dotted address. pcWanIP must
  // have those 16 bytes.
  std::string ip = UPNP_GetTagValue(reply, "<NewExternalIPAddress>", "</NewExternalIPAddress>", 16);
  if (ip.empty() && reply.find("errorCode") != std::string::npos) return -1;
  RM_CopyField(pcWanIP, 16, ip);
  return 0;
}

// The first three arguments of the entry, add and delete actions.
std::string MappingArgs(const UPNP_DATA_TYPES_S& t, const char* pcProtocol, uint32_t ulExPort) {
  // These three identify a mapping, so querying, adding and deleting must send the same values.
  // The empty remote host is the UPnP wildcard for any host.
  return UPNP_Arg("NewRemoteHost", t.aszType[T_REMOTE_HOST], "") +
         UPNP_Arg("NewExternalPort", t.aszType[T_EXTERNAL_PORT], std::to_string(ulExPort)) +
         UPNP_Arg("NewProtocol", t.aszType[T_PROTOCOL], pcProtocol);
}

// Sends a port-mapping action: the three mapping arguments and those more() gives, typed as
// the gateway's service description says. The reply; empty (and logged) when there is none.
template <typename More>
std::string MappingAction(const char* pcAction, const UPNP_GATEWAY_S& gw, const char* pcProtocol,
                          uint32_t ulExPort, More more) {
  UPNP_DATA_TYPES_S t;
  // The types are fetched for each action, so an action costs two connections: a GET for the
  // service description and the POST itself.
  UPNP_GetPortMappingDataTypes(gw, t);
  std::string args = MappingArgs(t, pcProtocol, ulExPort) + more(t);
  std::string reply = UPNP_SoapCommand(&args, gw, pcAction);
  if (reply.empty()) UPNP_LOG(2, "%s HttpResponse NULL.", pcAction);
  return reply;
}

std::string NoMoreArgs(const UPNP_DATA_TYPES_S&) { return {}; }

int32_t GetSpecificPortMappingEntry(const char* pcProtocol, uint32_t ulExPort,
                                    const UPNP_GATEWAY_S& gw, UPNP_ENTRY_S& out) {
  if (!pcProtocol) return 1;
  std::string reply =
      MappingAction("GetSpecificPortMappingEntry", gw, pcProtocol, ulExPort, NoMoreArgs);
  return reply.empty() ? -1 : UPNP_ParseEntryReply(reply, out);
}

int32_t AddPortMapping(uint32_t ulInPort, const UPNP_GATEWAY_S& gw, uint32_t ulExPort,
                       const char* pcClient, const char* pcProtocol) {
  if (!pcClient || !pcProtocol) return 1;
  std::string reply =
      MappingAction("AddPortMapping", gw, pcProtocol, ulExPort, [&](const UPNP_DATA_TYPES_S& t) {
        // The gateway forwards to this client and port. In WANIPConnection:1 a lease of 0 means no
        // expiry, so the mapping does not lapse by itself and has to be deleted.
        return UPNP_Arg("NewInternalPort", t.aszType[T_INTERNAL_PORT], std::to_string(ulInPort)) +
               UPNP_Arg("NewInternalClient", t.aszType[T_CLIENT], pcClient) +
               UPNP_Arg("NewEnabled", t.aszType[T_ENABLED], "1") +
               UPNP_Arg("NewPortMappingDescription", t.aszType[T_DESC], "picu") +
               UPNP_Arg("NewLeaseDuration", t.aszType[T_LEASE], "0");
      });
  // 0 is success, -1 no reply or an unreadable error, and a positive value the gateway's own error
  // code, which MapFirstFreePort tests for 501.
  return reply.empty() ? -1 : UPNP_ParseAddReply(reply);
}

int32_t DeletePortMapping(const UPNP_GATEWAY_S& gw, const char* pcProtocol, uint32_t ulExPort) {
  if (!pcProtocol) return 1;
  std::string reply = MappingAction("DeletePortMapping", gw, pcProtocol, ulExPort, NoMoreArgs);
  return reply.empty() || reply.find("errorCode") != std::string::npos ? -1 : 0;
}

// Compares the address and port as text and ignores the description, so a mapping that another
// program made for the same target counts as own too.
bool IsOwnEntry(const UPNP_ENTRY_S& e, const char* pcLocal, uint32_t ulInPort) {
  return Head(e.strClient, 16) == Head(pcLocal, 16) &&
         Head(e.strPort, 6) == Head(std::to_string(ulInPort), 6);
}

// Searches upward from the local port for an external port: the UPNP_RESULT_E of the search.
int32_t MapFirstFreePort(const char* pcProtocol, const char* pcLocal, uint32_t ulPort,
                         const UPNP_GATEWAY_S& gw, uint16_t* pusExPort) {
  // Port 20000 tries up to 20031; port 39990 is cut at 40000 and gets 11 tries.
  uint32_t last = std::min(kMaxPort, ulPort + kPortTries - 1);
  for (uint32_t ex = ulPort; ex <= last; ++ex) {
    UPNP_ENTRY_S entry;
    // A failed query, for whatever reason, is taken as a port without a mapping; the add that
    // follows shows whether the gateway agrees.
    if (GetSpecificPortMappingEntry(pcProtocol, ex, gw, entry) != 0) {
      int32_t rc = AddPortMapping(ulPort, gw, ex, pcLocal, pcProtocol);
      if (rc == 0) {
        UPNP_LOG(4, "Add Port[%s:%u->%u] Mapping Success.", pcLocal, ulPort, ex);
        *pusExPort = uint16_t(ex);
        return UPNP_RESULT_OK;
      }
      // Kept apart from other errors because ZOKA_RM_GetUpnpExIPAndExPort answers it by freeing
      // mappings and trying again. Other add errors end the search without a try at the next port.
      if (rc == 501) {
        UPNP_LOG(2, "Add Port[%u->%u] Mapping Failed, Mapping Full, Error[%d]", ulPort, ex, rc);
        return UPNP_RESULT_TABLE_FULL;
      }
      UPNP_LOG(2, "Add Port[%u->%u] Mapping Failed, Error[%d]", ulPort, ex, rc);
      return UPNP_RESULT_FAILED;
    }
    if (IsOwnEntry(entry, pcLocal, ulPort)) {
      UPNP_LOG(4, "GateWay Addr[%s].", gw.szAddr);
      UPNP_LOG(4, "Port[%s:%u->%u] Map Existing", pcLocal, ulPort, ex);
      *pusExPort = uint16_t(ex);
      return UPNP_RESULT_EXISTS;
    }
  }
  UPNP_LOG(2, "No Free External Port In [%u-%u].", ulPort, last);
  return UPNP_RESULT_FAILED;
}

// Gateway and service for a mapping call: 0, or the UPNP_RESULT_E that ends the call.
int32_t FindGateway(const char* pcLocal, UPNP_GATEWAY_S& gw) {
  int32_t rc = UPNP_SsdpDiscover(pcLocal, gw);
  // 2 means a gateway answered but gave no usable description of the service; unusable answers (1)
  // and silence (-1) are both reported as no SSDP.
  if (rc == 2) {
    UPNP_LOG(2, "Get Upnp Devices Options Failed.");
    return UPNP_RESULT_NO_GATEWAY;
  }
  if (rc != 0) {
    UPNP_LOG(4, "No SSDP Device Response, Not Support Auto PortMapping.");
    return UPNP_RESULT_NO_SSDP;
  }
  return 0;
}

// ---- The library's list of mappings ----

struct UPNP_MAPPING_NODE_S {
  UPNP_MAPPING_NODE_S* pstNext;
  const char* pcProtocol;  // "UDP" or "TCP", the library's own text
  uint16_t usExPort;
  uint16_t usLocalPort;
  // The client address the mapping was made for. Cleanup passes it to the delete call, which
  // removes a mapping only when the gateway names the same client.
  char szLocalIP[64];
};

// Held for each whole library call on the list, re-entered by the table-full retry.
plat::RecursiveLock g_oMappingLock;
UPNP_MAPPING_NODE_S* g_pstHead = nullptr;
// Must be null whenever the list is empty; otherwise AddNode would link the new node behind a
// deleted one and the head would stay empty.
UPNP_MAPPING_NODE_S* g_pstTail = nullptr;
// The local address facing the devices, found on the first call that succeeds.
char* gpcLocalIP = nullptr;

const char* ProtocolText(const char* pcProtocol) {
  // Every text but TCP counts as UDP. Nodes keep a pointer to one of these literals, so nothing
  // has to be copied or freed, and IsTcp can go by the first letter.
  return RM_EqualNoCase(pcProtocol, "TCP") ? "TCP" : "UDP";
}

bool IsTcp(const UPNP_MAPPING_NODE_S* n) { return n->pcProtocol[0] == 'T'; }

// The caller holds g_oMappingLock and has gpcLocalIP set, because the node takes its copy of that
// address here.
uint32_t AddNode(const char* pcProtocol, uint16_t usExPort, uint16_t usLocalPort) {
  auto* n = new (std::nothrow) UPNP_MAPPING_NODE_S{};
  if (!n) return RM_ERR_NO_MEMORY;
  n->pcProtocol = ProtocolText(pcProtocol);
  n->usExPort = usExPort;
  n->usLocalPort = usLocalPort;
  RM_CopyField(n->szLocalIP, gpcLocalIP);
  if (g_pstTail)
    g_pstTail->pstNext = n;
  else
    g_pstHead = n;
  g_pstTail = n;
  return RM_OK;
}

void DeleteOnGateway(const UPNP_MAPPING_NODE_S* n, const char* pcLocalIP) {
  // The delete call reports through the port array, but nothing reads it here: the node is dropped
  // whatever the gateway did. Each call runs a discovery of its own, so it can block for seconds.
  int32_t port = n->usExPort;
  UPNP_PortMappingDelete(n->pcProtocol, pcLocalIP, &port, 1);
}

// The local address toward the remote on the first call; a failed lookup is not kept.
uint32_t EnsureLocalIP(const char* pcRemoteIP) {
  if (gpcLocalIP) return RM_OK;
  UPNP_LogInit(RM_LibraryLogFn());
  gpcLocalIP = new (std::nothrow) char[64]();
  if (!gpcLocalIP) return RM_ERR_NO_MEMORY;
  uint32_t rc = RM_GetLocalIPForRemote(pcRemoteIP, gpcLocalIP);
  if (rc != RM_OK) {
    RM_LOG(2, "GetLocalIP Failed, Error[%u].", rc);
    // Left in place, the blank buffer would pass for a found address at the next call's first
    // test.
    delete[] gpcLocalIP;
    gpcLocalIP = nullptr;
    return rc;
  }
  RM_LOG(4, "Get LocalIP[%s] OK.", gpcLocalIP);
  return RM_OK;
}

}  // namespace

// ---- Readers of gateway bytes ----

const char* Strstri(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  size_t n = strlen(pattern);
  for (const char* p = text; *p; ++p) {
    if (strncasecmp(p, pattern, n) == 0) return p;
  }
  return n == 0 ? text : nullptr;
}

int32_t UPNP_ParseSsdpAnswer(std::string_view answer, UPNP_GATEWAY_S& gw) {
  gw = {};
  std::string text(answer.substr(0, strnlen(answer.data(), answer.size())));
  const char* loc = Strstri(text.c_str(), "Location:");
  if (!loc) {
    UPNP_LOG(2, "Location is NULL.");
    return 1;
  }
  loc += strlen("Location:");
  const char* xml = Strstri(loc, "xml");
  if (!xml) {
    UPNP_LOG(2, "Xml is NULL.");
    return 1;
  }
  // The URL ends with the first "xml" behind the header name, taken in by the + 3. A location
  // whose host is followed by ":5000/rootDesc.xml" gives port 5000 and the path "rootDesc.xml".
  std::string_view url(loc, size_t(xml + 3 - loc));
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    UPNP_LOG(2, "Get DeviceIP Failed.");
    return 1;
  }
  url.remove_prefix(scheme + 3);
  size_t slash = url.find('/');
  std::string_view hostPort = url.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : url.substr(slash + 1);
  size_t colon = hostPort.find(':');
  std::string_view host = hostPort.substr(0, colon);
  uint32_t port = 0;
  if (colon != std::string_view::npos &&
      (!RM_ParseUInt(hostPort.substr(colon + 1), port) || port > 65535))
    port = 0;
  if (!RM_CopyField(gw.szAddr, host) || Quad(gw.szAddr) == 0) {
    UPNP_LOG(2, "Get DeviceIP Failed.");
    return 1;
  }
  if (!RM_CopyField(gw.szDescPath, path)) return 1;
  gw.usPort = uint16_t(port);
  return 0;
}

namespace {

// The text between open and close found behind from; false when either is missing or it
// does not fit a 256-byte field.
bool CopyBetween(std::string_view text, size_t from, std::string_view open,
                 std::string_view close, char (&out)[256]) {
  size_t a = text.find(open, from);
  if (a == std::string_view::npos) return false;
  a += open.size();
  size_t b = text.find(close, a);
  return b != std::string_view::npos && RM_CopyField(out, text.substr(a, b - a));
}

}  // namespace

int32_t UPNP_ParseServiceUrls(std::string_view desc, UPNP_GATEWAY_S& gw) {
  // IGDv2 gateways describe WANIPConnection:2 and still take the v1 requests.
  size_t at = desc.find(kServicePrefix);
  while (at != std::string_view::npos) {
    // A prefix at the very end of the text gives 0 instead of a read past it; any character but 1
    // or 2 sends the search on behind this hit.
    char v = at + strlen(kServicePrefix) < desc.size() ? desc[at + strlen(kServicePrefix)] : 0;
    if (v == '1' || v == '2') break;
    at = desc.find(kServicePrefix, at + 1);
  }
  if (at == std::string_view::npos) {
    UPNP_LOG(2, "Read Xmlbuf Failed, ServerType Is Empty.");
    return -1;
  }
  // Searched from the service type onward, since a description may list several services and an
  // earlier one has a control URL of its own.
  if (!CopyBetween(desc, at, "<controlURL>", "</controlURL>", gw.szControlUrl)) {
    UPNP_LOG(2, "Read Xmlbuf Failed, <controlURL> Is Empty.");
    return -1;
  }
  if (!CopyBetween(desc, at, "<SCPDURL>", "</SCPDURL>", gw.szScpdUrl)) {
    UPNP_LOG(2, "Read Xmlbuf Failed, <SCPDURL> Is Empty.");
    return -1;
  }
  UPNP_LOG(2, "Get ControlURL[%s] OK.", gw.szControlUrl);
  UPNP_LOG(2, "Get ControlXML[%s] OK.", gw.szScpdUrl);
  return 0;
}

void UPNP_ParseDataTypes(std::string_view scpd, UPNP_DATA_TYPES_S& types) {
  bool table = scpd.find("<serviceStateTable>") != std::string_view::npos;
  for (int i = 0; i < UPNP_TYPE_COUNT; ++i) {
    std::string type;
    if (table) {
      std::string name = RM_Format("<name>%s</name>", kTypeNames[i]);
      // The name is searched with its tags, so InternalPort does not match inside a longer name,
      // and the first dataType behind it is taken.
      size_t at = scpd.find(name);
      if (at != std::string_view::npos)
        type = UPNP_GetTagValue(scpd.substr(at), "<dataType>", "</dataType>", 12);
      else
        UPNP_LOG(2, "Strstri Failed, %s Is Not Find In Xml.", kTypeNames[i]);
    }
    RM_CopyField(types.aszType[i], type.empty() ? kTypeDefaults[i] : type);
  }
}

std::string UPNP_GetTagValue(std::string_view reply, std::string_view open,
                             std::string_view close, size_t room) {
  size_t a = reply.find(open);
  // A room of 0 must leave here, since room - 1 below would wrap to a huge length.
  if (a == std::string_view::npos || room == 0) return {};
  a += open.size();
  size_t b = reply.find(close, a);
  if (b == std::string_view::npos) return {};
  // Longer values are cut to room - 1 characters, where CopyBetween would refuse them: room 6
  // keeps five digits of a port.
  return std::string(reply.substr(a, std::min(b - a, room - 1)));
}

// True only tells the caller to stop feeding, after a complete response or a failed one, so
// bFailed has to be tested afterwards. The status line is not examined: UPnP errors come with HTTP
// status 500, and their body has to reach the reply parsers.
bool UPNP_HttpFeed(UPNP_HTTP_READER_S& r, std::string_view chunk) {
  if (r.bFailed) return true;
  if (!r.bHeaderDone) {
    r.strHeader.append(chunk.data(), chunk.size());
    size_t crlf = r.strHeader.find("\r\n\r\n");
    size_t lf = r.strHeader.find("\n\n");
    // The header ends at whichever blank line closes first. npos is the largest value and must not
    // be added to: npos + 4 would wrap to 3 and win the minimum.
    size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 4,
                          lf == std::string::npos ? lf : lf + 2);
    if (end == std::string::npos) {
      r.bFailed = r.strHeader.size() > kMaxHttpHeader;
      return r.bFailed;
    }
    std::string rest = r.strHeader.substr(end);
    r.strHeader.resize(end);
    r.bHeaderDone = true;
    if (r.strHeader.size() > kMaxHttpHeader) r.bFailed = true;
    std::string_view value;
    uint32_t len = 0;
    if (RM_GetHeader(r.strHeader, "content-length", value) && RM_ParseUInt(value, len))
      r.llContentLength = len;
    if (r.llContentLength > int64_t(kMaxHttpContent)) r.bFailed = true;
    if (r.bFailed) return true;
    // The bytes behind the blank line already belong to the content. This also runs with an empty
    // rest, so a Content-Length of 0 completes at once.
    return UPNP_HttpFeed(r, rest);
  }
  // One byte above the limit is let in so that the size test below can notice the excess; with a
  // known length only the missing bytes are taken and surplus ones ignored.
  size_t room = kMaxHttpContent + 1 - r.strContent.size();
  if (r.llContentLength >= 0) room = size_t(r.llContentLength) - r.strContent.size();
  r.strContent.append(chunk.data(), std::min(room, chunk.size()));
  if (r.strContent.size() > kMaxHttpContent) r.bFailed = true;
  return r.bFailed || (r.llContentLength >= 0 && int64_t(r.strContent.size()) == r.llContentLength);
}

int32_t UPNP_ParseEntryReply(std::string_view reply, UPNP_ENTRY_S& out) {
  if (reply.find("errorCode") != std::string_view::npos) return -1;
  out.strClient = UPNP_GetTagValue(reply, "<NewInternalClient>", "</NewInternalClient>", 16);
  out.strPort = UPNP_GetTagValue(reply, "<NewInternalPort>", "</NewInternalPort>", 6);
  out.strDesc = UPNP_GetTagValue(reply, "<NewPortMappingDescription>",
                                 "</NewPortMappingDescription>", 80);
  out.strEnabled = UPNP_GetTagValue(reply, "<NewEnabled>", "</NewEnabled>", 4);
  out.strLease = UPNP_GetTagValue(reply, "<NewLeaseDuration>", "</NewLeaseDuration>", 16);
  return 0;
}

int32_t UPNP_ParseAddReply(std::string_view reply) {
  if (reply.find("errorCode") == std::string_view::npos) return 0;
  // Room 4 keeps three digits: an errorCode of 718 returns 718, while an empty or zero one returns
  // -1.
  uint32_t code = 0;
  std::string text = UPNP_GetTagValue(reply, "<errorCode>", "</errorCode>", 4);
  // An error without a readable code is still an error.
  return RM_ParseUInt(text, code) && code > 0 ? int32_t(code) : -1;
}

// ---- Exports ----

UPNP_LOG_CALLBACK_PF UPNP_LogInit(UPNP_LOG_CALLBACK_PF pfnLog) {
  // A line being written with the logger it replaces ends before the setter returns.
  if (pfnLog) plat::SetSlot(&g_stUpnpLog, pfnLog, 1u, 0);
  // Returns the argument, not the logger in place before; a null argument leaves that one active.
  return pfnLog;
}

int32_t UPNP_GetUpnpExIPAndExPort(const char* pcProtocol, const char* pcLocalIP,
                                  const char* pcRemoteIP, uint32_t ulPort, char* pcWanIP,
                                  uint16_t* pusExPort) {
  if (!pcProtocol || !pcLocalIP || !pcRemoteIP || !pcWanIP || !pusExPort)
    return UPNP_RESULT_PARAM;
  if (UPNP_IsSameSegment(pcLocalIP, pcRemoteIP)) {
    UPNP_LOG(4, "SameSegment Not Need Port Mapping.");
    return UPNP_RESULT_SAME_SEGMENT;
  }
  if (ulPort < kMinPort || ulPort > kMaxPort) return UPNP_RESULT_FAILED;
  UPNP_GATEWAY_S gw;
  int32_t rc = FindGateway(pcLocalIP, gw);
  if (rc != 0) return rc;
  // Asked before the mapping is made, so a failure here leaves nothing on the gateway to undo.
  if (GetExternalIPAddress(pcWanIP, gw) != 0) {
    UPNP_LOG(2, "Get Upnp Devices Options Failed.");
    return UPNP_RESULT_NO_GATEWAY;
  }
  return MapFirstFreePort(pcProtocol, pcLocalIP, ulPort, gw, pusExPort);
}

// Works through plExPorts in place: an entry set to 0 is no longer mapped, one that keeps its
// number was not deleted. The return value does not tell them apart, as it is 0 even when no
// gateway was found. At most 10 ports are taken.
int32_t UPNP_PortMappingDelete(const char* pcProtocol, const char* pcLocalIP, int32_t* plExPorts,
                               uint32_t ulCount) {
  if (!pcProtocol || !pcLocalIP || !plExPorts || ulCount > 10) {
    UPNP_LOG(2, "Invalid Parameter.");
    return 1;
  }
  if (ulCount == 0) return 0;
  UPNP_GATEWAY_S gw;
  if (UPNP_SsdpDiscover(pcLocalIP, gw) != 0) return 0;
  for (uint32_t i = 0; i < ulCount; ++i) {
    if (plExPorts[i] <= 0) continue;
    UPNP_ENTRY_S e;
    if (GetSpecificPortMappingEntry(pcProtocol, uint32_t(plExPorts[i]), gw, e) != 0) continue;
    // A reply without client and port counts as no mapping. Otherwise only a mapping to this local
    // address is deleted, so other hosts keep theirs.
    if (e.strClient.empty() && e.strPort.empty()) {
      plExPorts[i] = 0;
    } else if (Head(e.strClient, 16) == Head(pcLocalIP, 16) &&
               DeletePortMapping(gw, pcProtocol, uint32_t(plExPorts[i])) == 0) {
      plExPorts[i] = 0;
    }
  }
  return 0;
}

uint32_t ZOKA_RM_GetUpnpExIPAndExPort(const char* pcProtocol, const char* pcRemoteIP,
                                      uint16_t usLocalPort) {
  RM_LOG(4, "RemoteIP[%s].", pcRemoteIP ? pcRemoteIP : "");
  plat::LockGuard lock(g_oMappingLock);
  uint32_t rc = EnsureLocalIP(pcRemoteIP);
  if (rc != RM_OK) return rc;
  for (;;) {
    RM_LOG(4, "gpcLocalIP[%s:%u], pcRemoteIP[%s].", gpcLocalIP, usLocalPort,
           pcRemoteIP ? pcRemoteIP : "");
    char wan[16] = {};
    uint16_t exPort = 0;
    int32_t res = UPNP_GetUpnpExIPAndExPort(pcProtocol, gpcLocalIP, pcRemoteIP, usLocalPort, wan,
                                            &exPort);
    // No node is added: the mapping is either listed already or was made elsewhere, and in that
    // case cleanup leaves it on the gateway.
    if (res == UPNP_RESULT_EXISTS) return RM_OK;
    if (res == UPNP_RESULT_TABLE_FULL) {
      // Each round frees at least one listed mapping, so the retries end.
      if (ZOKA_FreeExternalPort(gpcLocalIP) != RM_OK) {
        RM_LOG(2, "Mapping Table Full, Use Local Port,ErrCode[%d].", res);
        return RM_ERR_UPNP_TABLE_FULL;
      }
      RM_LOG(3, "Unused Port Has Freed, Mapping Again.");
      continue;
    }
    if (res != UPNP_RESULT_OK) {
      RM_LOG(2, "Mapping Failed, ErrCode[%d].", res);
      return RM_ERR_UPNP_FAILED;
    }
    if (AddNode(pcProtocol, exPort, usLocalPort) != RM_OK) {
      RM_LOG(2, "Add List Failed, Malloc Failed.");
      return RM_ERR_NO_MEMORY;
    }
    RM_LOG(2, "Ex WAN IP[%s], ExPort[%u].", wan, exPort);
    return RM_OK;
  }
}

uint32_t ZOKA_FreeExternalPort(const char* pcLocalIP) {
  plat::LockGuard lock(g_oMappingLock);
  bool freed = false;
  // link is the address of the pointer that leads to n, so the head is unlinked like any other
  // node. The tail is rebuilt as the last node kept: of A, B, C with only B's port in use, B ends
  // as head and tail.
  UPNP_MAPPING_NODE_S** link = &g_pstHead;
  g_pstTail = nullptr;
  while (UPNP_MAPPING_NODE_S* n = *link) {
    // A TCP mapping's port is held by a listener, a UDP one's by the stream's socket.
    if (RM_IsPortFree(IsTcp(n), n->usLocalPort) != RM_OK) {
      g_pstTail = n;
      link = &n->pstNext;
      continue;
    }
    if (pcLocalIP) DeleteOnGateway(n, pcLocalIP);
    *link = n->pstNext;
    delete n;
    freed = true;
  }
  // The failure code for an unchanged list is what ends the retry loop of the mapping call.
  return freed ? RM_OK : RM_ERR_UPNP_NONE_FREED;
}

void RM_UpnpCleanup() {
  plat::LockGuard lock(g_oMappingLock);
  while (UPNP_MAPPING_NODE_S* n = g_pstHead) {
    // Runs whether or not the port is in use, unlike ZOKA_FreeExternalPort, and under the address
    // stored in the node.
    DeleteOnGateway(n, n->szLocalIP);
    g_pstHead = n->pstNext;
    delete n;
  }
  g_pstTail = nullptr;
  delete[] gpcLocalIP;
  // A null address lets a later mapping call look it up again.
  gpcLocalIP = nullptr;
}
