// Our own JPEG code over bytes from the network: the RTP/JPEG depacketiser, which rebuilds
// each picture's header from the packets' fields and tables, and the codec layer's bounds
// and picture buffer sized from the header it is given. The JPEG library itself is not
// instrumented, so the input drives our code around it:
//   byte 0 even: a run of RTP/JPEG payloads, each behind a 2-byte length and a flag byte
//     (marker, new timestamp, loss), depacketised, every finished picture decoded;
//   byte 0 odd: type, Q, 16-bit width and height, 16-bit restart interval, then scan data:
//     a header of any size made by MakeHeaders, the picture decoded.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/com_public_fun.h"
#include "fuzz_rtp_streams.h"
#include "decode/module_code.h"
#include "platform/bytes.h"
#include "platform/dl.h"
#include "receive/module_es.h"

namespace {

CODE_HANDLE_S* Decoder() {
  static CODE_HANDLE_S codec;
  static bool ready = [] {
    YWP_HeapCreate();
    // The fuzz programs sit in fuzz/, the libraries in lib/ beside it.
    std::string dir = plat::LibDirOf(reinterpret_cast<const void*>(&Decoder));
    return CODE_JPEG_LoadFrom(dir + "/../lib") == 0 && CODE_CreateCode(CODE_DECODER, PLAYER_PT_JPEG, nullptr, &codec) == 0;
  }();
  return ready ? &codec : nullptr;
}

// Pictures the player accepts cost the library's time in proportion to their size and add
// no paths of ours beyond a few megapixels; sizes it refuses are cheap and kept whole.
constexpr uint64_t kDecodePixelsMax = 4u << 20;
constexpr uint64_t kPlayerPixelsMax = 64ull << 20;

void DecodePicture(const uint8_t* data, uint32_t len, uint64_t pixels) {
  if (pixels > kDecodePixelsMax && pixels <= kPlayerPixelsMax) return;
  std::vector<uint8_t> jpeg(data, data + len);  // exact size: over-reads are caught
  DECODED_FRAME_S pic{};
  CODE_DECODED_S out{&pic, nullptr, {}};
  CODE_FRAME_S frame{jpeg.data(), uint32_t(jpeg.size()), 0};
  CODE_Decoder(Decoder(), &frame, 0, &out);
}

void RtpPackets(const uint8_t* data, size_t size) {
  FuzzRtpStreams port;
  uint16_t seq = 1;
  uint32_t ts = 0;
  for (size_t at = 0; at + 3 <= size;) {
    size_t len = size_t(data[at]) << 8 | data[at + 1];
    uint8_t flags = data[at + 2];  // 1 marker, 2 a new timestamp, 4 a packet lost before
    at += 3;
    if (len > size - at) len = size - at;
    std::vector<uint8_t> pkt(RTP_HEADER_LEN + len);
    pkt[0] = 0x80;
    pkt[1] = uint8_t((flags & 1 ? 0x80 : 0) | 26);
    seq = uint16_t(seq + (flags & 4 ? 2 : 1));
    ts += flags & 2 ? 3600 : 0;
    plat::StoreU16BE(&pkt[2], seq);
    plat::StoreU32BE(&pkt[4], ts);
    std::copy(data + at, data + at + len, pkt.begin() + RTP_HEADER_LEN);
    at += len;
    RTP_STREAM_INFO_S* done = nullptr;
    if (RTP_UnpacketRtpData(pkt.data(), uint32_t(pkt.size()), nullptr, nullptr, &port.video, &port.audio, &done) != 0) continue;
    do {
      DecodePicture(done->pucFrameBuf, done->ulFrameLen, 0);
    } while (RTP_TakeFrame(done) == 0);
  }
}

void MadeHeader(const uint8_t* data, size_t size) {
  if (size < 8) return;
  uint32_t type = data[0], q = data[1], w = plat::LoadU16BE(data + 2), h = plat::LoadU16BE(data + 4);
  uint16_t restart = plat::LoadU16BE(data + 6);
  uint8_t lum[64], chr[64];
  MakeQuantTables(q, lum, chr);
  std::vector<uint8_t> jpeg(JPEG_HEADER_MAX);
  jpeg.resize(MakeHeaders(jpeg.data(), type, w, h, lum, chr, restart));
  jpeg.insert(jpeg.end(), data + 8, data + size);
  DecodePicture(jpeg.data(), uint32_t(jpeg.size()), uint64_t(w) * h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Decoder()) __builtin_trap();
  if (size < 1) return 0;
  if (data[0] & 1)
    MadeHeader(data + 1, size - 1);
  else
    RtpPackets(data + 1, size - 1);
  return 0;
}
