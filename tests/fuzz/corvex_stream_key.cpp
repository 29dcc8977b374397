// The stream key file's text of any bytes: read into the key record and, when it is a key,
// written out again and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/stream_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  std::string strText(reinterpret_cast<const char*>(pData), ulSize);
  RSA_INFO_S stKey{};
  if (!StreamKey_Parse(strText, stKey)) return 0;
  RSA_INFO_S stAgain{};
  if (!StreamKey_Parse(StreamKey_Format(stKey), stAgain) || std::memcmp(&stKey, &stAgain, sizeof stKey) != 0)
    std::abort();
  return 0;
}
