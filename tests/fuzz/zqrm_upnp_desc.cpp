// Gateway descriptions and service descriptions: the service URLs and the data types.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upnp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  UPNP_GATEWAY_S gw{};
  UPNP_ParseServiceUrls(text, gw);
  UPNP_DATA_TYPES_S types{};
  UPNP_ParseDataTypes(text, types);
  return 0;
}
