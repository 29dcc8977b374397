// SSDP answers: the Location of the gateway's description.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upnp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UPNP_GATEWAY_S gw;
  UPNP_ParseSsdpAnswer(std::string_view(reinterpret_cast<const char*>(data), size), gw);
  return 0;
}
