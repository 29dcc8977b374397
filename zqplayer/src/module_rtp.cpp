/*
 * Decides from an RTP packet's payload number whether the packet ends a video frame. The number
 * goes through the port's own map first and the fixed table second, and the media type found is
 * then tested against the three video types.
 */
#include "module_rtp.h"

#include "ZQPlayer.h"
#include "player_log.h"

bool RTP_IsVideoType(uint32_t payloadType) {
  return payloadType == PLAYER_PT_H264 || payloadType == PLAYER_PT_JPEG || payloadType == PLAYER_PT_H265;
}

uint32_t RTP_RtpPayloadToType(uint32_t payload) {
  switch (payload) {
    case 0: case 127: return PLAYER_PT_G711U;
    case 8: case 126: return PLAYER_PT_G711A;
    case 26: return PLAYER_PT_JPEG;
    case 50: return PLAYER_PT_SIDE;
    case 104: case 120: return PLAYER_PT_AAC;
    case 108: return PLAYER_PT_H265;
    case 121: return PLAYER_PT_PCM;
    default: break;
  }
  // Numbers above 18 without a case of their own count as H.264: 96 does, while 18 is unknown.
  if (payload > 18) return PLAYER_PT_H264;
  PLAYER_LOG(PLAYER_LOG_WARNING, "Unknown Stream Type[%u].", payload);
  return PLAYER_ERR_UNKNOWN_STREAM;
}

uint32_t RTP_FindPayloadMap(const RTP_PAYLOAD_MAP_S* map, uint32_t payload) {
  if (!map) return PLAYER_ERR_UNKNOWN_PAYLOAD;
  for (uint32_t i = 0; i < RTP_PAYLOAD_MAP_NUM; ++i)
    if (map[i].ucPayload == payload) return map[i].ulPayloadType;
  return PLAYER_ERR_UNKNOWN_PAYLOAD;
}

uint32_t RTP_IsVideoFrameEnd(const uint8_t* packet, uint32_t len, const RTP_PAYLOAD_MAP_S* map) {
  if (!packet || len < 12 || (packet[0] >> 6) != 2 || !(packet[1] & 0x80)) return 0;
  uint32_t payload = packet[1] & 0x7F;
  uint32_t type = PLAYER_ERR_UNKNOWN_PAYLOAD;
  // A first entry with clock rate 0 leaves the map out; a zeroed map would otherwise match payload
  // 0.
  if (map && map[0].ulClockRate != 0) type = RTP_FindPayloadMap(map, payload);
  if (type == PLAYER_ERR_UNKNOWN_PAYLOAD) type = RTP_RtpPayloadToType(payload);
  return RTP_IsVideoType(type) ? 1 : 0;
}
