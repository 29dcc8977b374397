// RTP depacketising: payload numbers, media types and the frame-end test.
#pragma once
#include <cstdint>

// Internal media types; 3, 4 and 8 are video, all others go the audio way.
enum PLAYER_PAYLOAD_TYPE_E : uint32_t {
  PLAYER_PT_G711U = 0,
  PLAYER_PT_MP2 = 1,
  PLAYER_PT_AAC = 2,
  PLAYER_PT_H264 = 3,
  PLAYER_PT_JPEG = 4,
  PLAYER_PT_G711A = 5,
  PLAYER_PT_SIDE = 6,  // the payload-50 side channel
  PLAYER_PT_PCM = 7,
  PLAYER_PT_H265 = 8,
  PLAYER_PT_NONE = 9,
};

// One entry of a port's payload map (a port keeps two).
struct RTP_PAYLOAD_MAP_S {
  uint8_t ucPayload;        // RTP payload number
  uint32_t ulPayloadType;   // PLAYER_PAYLOAD_TYPE_E
  uint32_t ulClockRate;     // Hz
  uint32_t ulSampleIndex;   // sampling-frequency index, 0 until the depacketiser fills it
};
constexpr uint32_t RTP_PAYLOAD_MAP_NUM = 2;

bool RTP_IsVideoType(uint32_t payloadType);
// Media type of an RTP payload number by the fixed table, or 524.
uint32_t RTP_RtpPayloadToType(uint32_t payload);
// Media type of the map entry with that payload number, or 34.
uint32_t RTP_FindPayloadMap(const RTP_PAYLOAD_MAP_S* map, uint32_t payload);
// 1 when the packet is RTP version 2 with the marker bit and of a video type, else 0.
uint32_t RTP_IsVideoFrameEnd(const uint8_t* packet, uint32_t len, const RTP_PAYLOAD_MAP_S* map);
