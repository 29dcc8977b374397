// Frames from a page, cut into reads at places the input chooses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/websocket.h"

// Feeds the input to the frame decoder as two reads, carrying the decoder's state and its
// unconsumed tail from the first into the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Size 10 with a first byte of 23 gives cut 3: bytes 1-3, then 4-9.
  size_t cut = data[0] % (size);
  WsFrameState st;
  std::string buf;
  size_t messages = 0;
  auto handler = [&](uint8_t, std::string& payload) { messages += payload.size() + 1; };
  for (auto [from, to] : {std::pair<size_t, size_t>{1, 1 + cut}, {1 + cut, size}}) {
    if (from > to || to > size) break;
    buf.append(reinterpret_cast<const char*>(data + from), to - from);
    size_t unconsumed = 0;
    if (!DecodeWebSocketFrame(st, reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), handler, unconsumed))
      return 0;
    // The longest frame header takes 14 bytes: 2 fixed, 8 of extended length, 4 of mask.
    if (unconsumed > buf.size() || unconsumed > 14) __builtin_trap();
    buf = buf.substr(buf.size() - unconsumed);
  }
  return 0;
}
