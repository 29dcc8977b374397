// URL and socket utilities: user and password out of an RTSP URL, the server address and port
// of an RTSP URL, address kinds, socket addresses, thin socket wrappers and name resolution.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Address kinds of the socket helpers.
enum NetAddrKind { NET_ADDR_UNKNOWN = 0, NET_ADDR_IPV4 = 1, NET_ADDR_IPV6 = 2 };

constexpr int kRtspDefaultPort = 554;

// The server address that the URL parsers fill in.
struct RtspServerAddr {
  int32_t lKind = 0;  // NET_ADDR_IPV4 or NET_ADDR_IPV6
  int32_t lPort = 0;
  char szHost[64] = {};
};

// Removes "user:password@" after "rtsp://": 0 when removed, 2 otherwise (no credentials too).
int RetrieveUserAndPass(std::string& strUrl);
// The server address of an RTSP URL: 0, 1 (no address found) or 2 (not an RTSP URL).
int RetrieveIPandPort(const std::string& strUrl, RtspServerAddr& stAddr);
// The forms tried on the text after "rtsp://": 0, or 1 when the text is not of this form
// (2 for null arguments). The record is changed only on success.
int RetrieveIPandPortFromIPV4(const char* pszUrl, RtspServerAddr* pstAddr);
int RetrieveIPandPortFromIPV6(const char* pszUrl, RtspServerAddr* pstAddr);
int RetrieveIPandPortFromDomain(const char* pszUrl, RtspServerAddr* pstAddr);
// The URL as it may be logged: "user:password@" after the scheme removed.
std::string MaskUrlCredentials(const std::string& strUrl);

// inet_ntop: 0, or 1 when the address cannot be written.
int Net_Inet_Ntop(int lFamily, const void* pAddr, char* pszOut, size_t ulSize);
// An IPv6 text, with or without brackets: 0, or 1 when it is no IPv6 address.
int Net_Inet_Pton(const char* pszText, in6_addr* pstOut);
// Kind 1 when a '.' comes before any ':', 2 when a ':' comes first, else 0; 2 for null text.
int Net_AddrType_Get(const char* pszText, int* plKind);
// An IPv6 socket for kind 2, else -1.
int Net_Socket_Create(int lKind, int lType, int lProtocol);
// The socket address of an address text and port: 0, 1 for a bad address text, 2 for an
// unknown kind or a port outside 0-65535.
int Net_Sockaddr_Create(int lKind, const char* pszAddr, int lPort, sockaddr_storage& stAddr,
                        socklen_t& ulLen);
int Net_Socket_SetReuseAddr(int fd);
int Net_Socket_Bind(int fd, const sockaddr* pstAddr, socklen_t ulLen);
int Net_Socket_Close(int& fd);

// The dotted IPv4 address of a host name for the page; "127.0.0.1" for "localhost" when the
// name cannot be resolved, else empty.
std::string SwitchDomainToIP(const std::string& strName);

// Name resolution (IPv4): true with the addresses as dotted texts. Tests replace it so that
// nothing leaves the machine; null restores the system resolver.
using HostResolver = bool (*)(const char* pszName, std::vector<std::string>& vecAddrs);
void Net_SetHostResolver(HostResolver pfnResolver);
bool Net_ResolveHost(const char* pszName, std::vector<std::string>& vecAddrs);
