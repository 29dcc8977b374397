// SDP bodies of DESCRIBE and FASTPLAY replies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ywr_rm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RM_RTSP_MSG_INFO_S msg{};
  RM_ParseSdp(std::string_view(reinterpret_cast<const char*>(data), size), &msg);
  return 0;
}
