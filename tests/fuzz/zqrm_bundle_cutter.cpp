// The picture bundle cutter over arbitrary bytes arriving in arbitrary chunks, with buffers
// and a spare of arbitrary small sizes: every bundle handed out is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "ywr_rm.h"

namespace {
void OnBundle(void*, const uint8_t* p, size_t n) {
  if (n < 28 || plat::LoadU32BE(p) != RM_BUNDLE_HEAD_MAGIC || plat::LoadU32BE(p + 4) + 12ull != n ||
      plat::LoadU32BE(p + n - 4) != RM_BUNDLE_TAIL_MAGIC)
    abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t chunk = size_t(data[0]) + 1;
  RM_JPEG_BUF_S buf{nullptr, size_t(data[1]) + 2, 0};
  buf.pucBuf = static_cast<uint8_t*>(malloc(buf.ulCap));
  RM_JPEG_BUF_S spare{nullptr, size_t(data[2]), 0};
  spare.pucBuf = spare.ulCap ? static_cast<uint8_t*>(malloc(spare.ulCap)) : nullptr;
  data += 3;
  size -= 3;
  RM_JPEG_SINK_S sink{nullptr, OnBundle};
  size_t off = 0;
  while (off < size) {
    if (buf.ulLen + 1 >= buf.ulCap && !RM_GrowJpegBuf(buf, spare)) break;
    size_t n = buf.ulCap - buf.ulLen - 1;
    if (n > chunk) n = chunk;
    if (n > size - off) n = size - off;
    memcpy(buf.pucBuf + buf.ulLen, data + off, n);
    buf.ulLen += n;
    off += n;
    RM_CutJpegBuf(buf, spare, sink);
    if (buf.ulLen >= buf.ulCap) abort();
  }
  free(buf.pucBuf);
  free(spare.pucBuf);
  return 0;
}
