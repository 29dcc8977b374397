// The parts of a caller's RTSP URL: the Session id, the user and password, the address and
// the port. Host names are answered here without any lookup, so that nothing leaves the
// machine and every run gives the same result.
#include <netdb.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "rm_util.h"
#include "ywr_rm.h"

extern "C" int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** res) {
  // Names of an odd length do not resolve; the others give 127.0.0.1.
  if (!node || strlen(node) % 2) return EAI_NONAME;
  auto* sin = new sockaddr_in{};
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* ai = new addrinfo{};
  ai->ai_family = AF_INET;
  ai->ai_socktype = SOCK_STREAM;
  ai->ai_addrlen = sizeof *sin;
  ai->ai_addr = reinterpret_cast<sockaddr*>(sin);
  *res = ai;
  return 0;
}

extern "C" void freeaddrinfo(addrinfo* ai) {
  delete reinterpret_cast<sockaddr_in*>(ai->ai_addr);
  delete ai;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  url = url.substr(0, strnlen(url.c_str(), url.size()));  // a C text, as callers pass it
  size_t begin = 0;
  size_t at = 0;
  if (RM_FindUserInfo(url, begin, at) && (begin > at || at >= url.size())) __builtin_trap();
  RM_UrlForLog(url);
  RM_SESSION_INFO_S s{};
  std::string rest;
  RM_GetUrlSessionID(url.c_str(), &s, rest);
  if (s.szSessionId[sizeof s.szSessionId - 1] != '\0') __builtin_trap();
  if (RM_RetrieveUserAndPass(rest, &s) == RM_OK &&
      (strnlen(s.szUser, sizeof s.szUser) == sizeof s.szUser ||
       strnlen(s.szPassword, sizeof s.szPassword) == sizeof s.szPassword))
    __builtin_trap();
  if (RM_RetrieveIPandPort(rest, &s) == RM_OK &&
      (s.lAddrKind == RM_ADDR_NONE || s.usDevPort == 0 ||
       strnlen(s.szDevAddr, sizeof s.szDevAddr) == sizeof s.szDevAddr))
    __builtin_trap();
  return 0;
}
