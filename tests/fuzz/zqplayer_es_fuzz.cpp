// The elementary-stream parsers read access units from the network: the H.264 and H.265
// parameter-set readers, the ADTS header reader, and the JPEG header builder with fields from
// an RTP/JPEG header.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "receive/module_es.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  uint32_t len = uint32_t(size - 1);
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> au(body, body + len);
  switch (data[0] % 4) {
    case 0: {
      H264_STREAM_INFO_S info{};
      H264_ParseStreamInfo(au.data(), &info, len);
      break;
    }
    case 1: {
      H265_STREAM_INFO_S info{};
      H265_ParseStreamInfo(&info, au.data(), len);
      break;
    }
    case 3: {
      ADTS_HEADER_S hdr{};
      if (AAC_ParseAdts(au.data(), len, &hdr) && (hdr.ulFrameLen > len || hdr.ulHeaderLen >= hdr.ulFrameLen))
        __builtin_trap();  // a frame that does not lie within the data
      break;
    }
    default: {
      if (len < 6) return 0;
      uint8_t lum[64], chr[64], out[JPEG_HEADER_MAX];
      MakeQuantTables(body[0], lum, chr);
      MakeHeaders(out, body[1], body[2] * 8u, body[3] * 8u, lum, chr, uint16_t(body[4] << 8 | body[5]));
      break;
    }
  }
  return 0;
}
