// RTSP URLs of any bytes: credentials removed, then the server address found. Names are
// resolved by a stand-in, so nothing leaves the machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/net_util.h"

namespace {

bool NoResolve(const char*, std::vector<std::string>&) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  Net_SetHostResolver(NoResolve);
  std::string strUrl(reinterpret_cast<const char*>(pData), ulSize);
  strUrl = strUrl.c_str();  // the parsers read NUL-terminated texts
  (void)MaskUrlCredentials(strUrl);
  RetrieveUserAndPass(strUrl);
  RtspServerAddr stAddr;
  if (RetrieveIPandPort(strUrl, stAddr) == 0 && stAddr.szHost[sizeof stAddr.szHost - 1] != '\0')
    __builtin_trap();
  int lKind;
  Net_AddrType_Get(strUrl.c_str(), &lKind);
  in6_addr stIn6;
  Net_Inet_Pton(strUrl.c_str(), &stIn6);
  return 0;
}
