// Opening handshakes of any bytes, with their Origin checked against an allow-list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const COriginPolicy policy = [] {
    COriginPolicy p;
    p.AddOrigin("https://nvr.example.com:8443");
    p.AddOrigin("recorder.example.org");
    p.AddOrigin("null");
    return p;
  }();
  std::string request(reinterpret_cast<const char*>(data), size);
  bool accepted = false;
  std::string answer = AnswerHandshake(request, policy, accepted);
  if (accepted && answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) != 0) __builtin_trap();
  if (!accepted && !answer.empty() && answer.rfind("HTTP/1.1 403", 0) != 0) __builtin_trap();
  // The bytes as an Origin value by themselves.
  policy.IsAllowed(&request);
  return 0;
}
