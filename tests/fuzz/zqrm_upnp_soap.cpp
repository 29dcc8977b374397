// HTTP responses of the gateway, cut into chunks at the sizes the first byte gives, and the
// SOAP replies they carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upnp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = size_t(data[0]) + 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  UPNP_HTTP_READER_S r;
  for (size_t at = 0; at < text.size() && !UPNP_HttpFeed(r, text.substr(at, step)); at += step) {
  }
  UPNP_ENTRY_S entry;
  UPNP_ParseEntryReply(r.strContent, entry);
  UPNP_ParseAddReply(r.strContent);
  UPNP_GetTagValue(r.strContent, "<NewExternalIPAddress>", "</NewExternalIPAddress>", 16);
  return 0;
}
