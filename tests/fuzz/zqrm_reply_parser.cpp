// RTSP replies and device announcements as the main thread parses them, with the challenge
// of a 401.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ywr_rm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RM_RTSP_MSG_INFO_S msg;
  RM_ParseRTSPMsg(text, &msg);
  RM_SESSION_INFO_S session{};
  RM_GetAuthenticateInfo(text, &session);
  return 0;
}
