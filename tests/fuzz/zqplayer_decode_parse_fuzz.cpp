// Packets from the network become frames in the decode thread's parser: RTP through the
// depacketiser, the recorder's frame header and its body, single-packet JPEG and Annex-B
// frames; key frames then give their SPS size and rate. The input is cut into packets,
// each after a 16-bit little-endian length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/com_public_fun.h"
#include "decode/player_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool heap = YWP_HeapCreate() == 0;
  static std::vector<uint8_t> video(PLAYER_VIDEO_FRAME_BUF), audio(PLAYER_AUDIO_FRAME_BUF);
  if (!heap) return 0;
  auto* rec = new PLAYER_PORT_S;
  rec->pucVideoFrameBuf = video.data();
  rec->ulVideoFrameBufSize = uint32_t(video.size());
  rec->pucAudioFrameBuf = audio.data();
  rec->ulAudioFrameBufSize = uint32_t(audio.size());
  for (size_t i = 0; i + 2 <= size;) {
    size_t len = std::min<size_t>(size_t(data[i] | data[i + 1] << 8), size - i - 2);
    std::vector<uint8_t> packet(data + i + 2, data + i + 2 + len);  // exact size: over-reads show
    if (Player_ParseStream(rec, packet.data(), uint32_t(packet.size())) == 0 &&
        RTP_IsVideoType(rec->ulFramePayloadType))
      Player_StatisticsTimestamp(rec);
    i += 2 + len;
  }
  delete rec;
  return 0;
}
