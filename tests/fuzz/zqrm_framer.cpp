// The receive path's cutter over arbitrary bytes arriving in arbitrary chunks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ywr_rm.h"

namespace {
// The bytes behind the two settings bytes are appended to the receive buffer chunk by chunk and
// cut after each append, and the media and message callbacks read what they are handed. Storing
// into a volatile keeps those reads from being optimised away, so a sanitizer sees them.
volatile uint8_t g_sink;
void Touch(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) g_sink = g_sink ^ p[i];
}
void OnMedia(void*, const uint8_t* p, size_t n) { Touch(p, n); }
void OnRtcp(void*) {}
void OnMessage(void*, const char* p, size_t n) { Touch(reinterpret_cast<const uint8_t*>(p), n); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static std::unique_ptr<uint8_t[]> buf(new uint8_t[RM_RECV_BUF_LEN + 1]);
  RM_RECV_S r{};
  r.pucBuf = buf.get();
  r.bTsStream = data[0] & 1;
  size_t chunk = size_t(data[0]) * 64 + data[1] + 1;
  if (chunk > RM_RECV_ONCE_LEN) chunk = RM_RECV_ONCE_LEN;
  data += 2;
  size -= 2;
  RM_FRAME_SINK_S sink{nullptr, OnMedia, OnRtcp, OnMessage};
  for (size_t off = 0; off < size; off += chunk) {
    size_t n = size - off < chunk ? size - off : chunk;
    RM_TrimFullRecvBuf(r, 0);
    memcpy(r.pucBuf + r.ulCurRcvLen, data + off, n);
    r.ulCurRcvLen += n;
    // The allocation is one byte longer than RM_RECV_BUF_LEN, so this zero fits even behind a full
    // buffer.
    r.pucBuf[r.ulCurRcvLen] = 0;
    RM_CutRecvBuf(r, 0, sink);
  }
  return 0;
}
