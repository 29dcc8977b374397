// RTP packets come from the network: a run of packets (each behind a 2-byte length) goes
// through the depacketiser with a payload map and AAC configuration taken from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_rtp_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FuzzRtpStreams port;
  RTP_STREAM_INFO_S &video = port.video, &audio = port.audio;
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM] = {{data[0], uint32_t(data[1] % 10), 0, 0}, {255, PLAYER_PT_NONE, 0, 0}};
  uint8_t aac[3] = {uint8_t(data[2] & 3), uint8_t(data[2] >> 2 & 15), uint8_t(data[3] & 7)};
  bool useMap = data[3] & 0x80;
  RTP_FRAME_EDGE_S edge;
  size_t at = 4;
  while (at + 2 <= size) {
    size_t len = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    std::vector<uint8_t> pkt(data + at, data + at + len);  // exact size: over-reads are caught
    at += len;
    RTP_STREAM_INFO_S* done = nullptr;
    if (RTP_UnpacketRtpData(pkt.data(), uint32_t(pkt.size()), useMap ? map : nullptr, aac, &video, &audio, &done) == 0)
      while (RTP_TakeFrame(done) == 0) {
      }
    RTP_IsVideoFrameEnd(pkt.data(), uint32_t(pkt.size()), useMap ? map : nullptr);
    RTP_VideoFramesEnded(&edge, pkt.data(), uint32_t(pkt.size()), useMap ? map : nullptr);
  }
  return 0;
}
