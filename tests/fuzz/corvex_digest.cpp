// Digest challenges of any bytes: the Authorization header built from them stays bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/common_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  std::string strChallenge(reinterpret_cast<const char*>(pData), ulSize);
  std::string strHeader, strValue;
  if (CommonResources::MakeDigestAuthHeader("pw", strChallenge, "user", "GET", "/f", strHeader) &&
      (strHeader.size() > 1024 || strHeader.find_first_of("\r\n") != std::string::npos))
    __builtin_trap();
  CommonResources::GetQuotedValue("nonce", strChallenge, strValue);
  return 0;
}
