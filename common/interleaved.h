// The interleaved framing of RTP and RTCP inside an RTSP connection: '$', the channel, the
// payload's length (16 bits, big-endian), then the payload. Both RTSP receivers read it: the
// RTSP library among the replies on its connection, the player on a pure media connection.
#pragma once
#include <cstdint>

constexpr uint8_t INTERLEAVED_MAGIC = '$';
constexpr uint32_t INTERLEAVED_HEAD_LEN = 4;
// The longest frame: every payload length the 16-bit field can give is valid (servers with a
// large MTU send key-frame packets of tens of kilobytes).
constexpr uint32_t INTERLEAVED_FRAME_MAX = INTERLEAVED_HEAD_LEN + 0xFFFF;

struct INTERLEAVED_HEAD_S {
  uint8_t ucChannel;
  uint16_t usLen;  // of the payload
};

// Reads the frame header at p, where INTERLEAVED_HEAD_LEN bytes must be: false when p starts
// no frame.
inline bool Interleaved_ReadHead(const uint8_t* p, INTERLEAVED_HEAD_S* head) {
  if (p[0] != INTERLEAVED_MAGIC) return false;
  head->ucChannel = p[1];
  head->usLen = static_cast<uint16_t>(p[2] << 8 | p[3]);
  return true;
}
